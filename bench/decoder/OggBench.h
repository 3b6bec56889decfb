#pragma once

namespace sulmarix::bench {

// Prints the Ogg table of decoder_bench; `quick` leaves out the three-hour file.
void PrintOggTable(bool quick);

} // namespace sulmarix::bench
