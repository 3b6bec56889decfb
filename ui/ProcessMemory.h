#pragma once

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

} // namespace sulmarix
