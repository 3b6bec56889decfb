#include "ui/ProcessMemory.h"

#include <malloc.h>

namespace sulmarix {

void KeepLargeBlocksMapped()
{
    // Setting the size also ends glibc's raising of it.
    constexpr int MappedFrom = 256 * 1024;
    mallopt(M_MMAP_THRESHOLD, MappedFrom);
}

} // namespace sulmarix
