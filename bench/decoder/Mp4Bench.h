#pragma once

namespace sulmarix::bench {

// Prints the m4b table of decoder_bench; `quick` leaves it out (its files are hours long).
void PrintMp4Table(bool quick);

} // namespace sulmarix::bench
