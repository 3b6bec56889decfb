#pragma once

#include <string>

namespace sulmarix::bench {

// The option with which decoder_bench runs itself to measure one open in a fresh process.
inline constexpr const char *OpenedMemoryOption = "--opened-memory";

// Prints the memory table of decoder_bench: files of one to thirty hours of each kind, made
// once into the bench-data folder.
// Only the kinds named `only` (all where it is empty).
void PrintMemoryTable(const std::string &only = {});

// What a fresh process of decoder_bench run with OpenedMemoryOption does: opens `path` (nothing
// for an empty one) and prints its peak and resident memory, in MiB.
int PrintOpenedMemory(const std::string &path);

} // namespace sulmarix::bench
