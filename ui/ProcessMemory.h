#pragma once

#include <cstddef>

namespace sulmarix {

// Has the heap give blocks of 256 KiB and more (a long recording's frame index, decode and
// output buffers) back to the system as soon as they are freed, once the program starts, before
// any thread of its own.
//
// Every open runs on a thread of its own and every output brings threads of its own, each with
// a heap arena of glibc's. By default glibc raises the size it maps blocks from each time one
// is freed, after which such blocks are cut from those arenas and the memory stays with them:
// resident memory then grew by about a half over 250 opens in a row. A fixed size keeps it.
void KeepLargeBlocksMapped();

// What a sound output maps into the process: the sound server's shared memory pool (64 MiB by
// default), the stacks of its threads and their heap arenas (up to 64 MiB each). Measured through
// PulseAudio, a limit that left less than about half a GiB beside the window failed the output.
inline constexpr std::size_t SoundOutputAddressSpace = std::size_t{512} << 20;

// Whether the process's address space is limited (`ulimit -v`) so closely that a sound output
// no longer fits into what is left: then memory, not the sound system, is what a missing sound
// device is for want of.
bool AddressSpaceTooSmallForSound();

} // namespace sulmarix
