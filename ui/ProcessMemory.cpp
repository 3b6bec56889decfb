#include "ui/ProcessMemory.h"

#include <malloc.h>
#include <sys/mman.h>
#include <sys/resource.h>

namespace sulmarix {

void KeepLargeBlocksMapped()
{
    // Setting the size also ends glibc's raising of it.
    constexpr int MappedFrom = 256 * 1024;
    mallopt(M_MMAP_THRESHOLD, MappedFrom);
}

} // namespace sulmarix

namespace sulmarix {

bool AddressSpaceTooSmallForSound()
{
    rlimit limit{};
    if (::getrlimit(RLIMIT_AS, &limit) != 0 || limit.rlim_cur == RLIM_INFINITY)
        return false;
    // Reserved, neither touched nor accessible: it costs nothing but the address space it asks
    // for, which is what the limit counts.
    void *room = ::mmap(nullptr, SoundOutputAddressSpace, PROT_NONE,
                        MAP_PRIVATE | MAP_ANONYMOUS | MAP_NORESERVE, -1, 0);
    if (room == MAP_FAILED)
        return true;
    ::munmap(room, SoundOutputAddressSpace);
    return false;
}

} // namespace sulmarix
