#pragma once

namespace sulmarix::bench {

// Prints the ADTS table of decoder_bench; `quick` leaves out the long files.
void PrintAdtsTable(bool quick);

} // namespace sulmarix::bench
