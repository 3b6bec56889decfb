/*
 * Reads the process's descriptor limits and lifts the soft one alone, never lowering it, then
 * reports the value in force, unchanged if the raise fails.
 */
#include "ui/OpenFileLimit.h"

#include <algorithm>

namespace sulmarix {

rlim_t RaiseOpenFileLimit()
{
    rlimit limit{};
    if (::getrlimit(RLIMIT_NOFILE, &limit) != 0)
        return RLIM_INFINITY; // nothing known: nothing to raise
    if (limit.rlim_cur != RLIM_INFINITY && limit.rlim_cur < UsualOpenFiles) {
        // A soft limit of 16 becomes 512 under a hard limit of 512, but 1024 under 4096.
        const rlim_t raised = limit.rlim_max == RLIM_INFINITY
                                      ? UsualOpenFiles
                                      : std::min(limit.rlim_max, UsualOpenFiles);
        if (raised > limit.rlim_cur) {
            rlimit wanted = limit;
            wanted.rlim_cur = raised;
            if (::setrlimit(RLIMIT_NOFILE, &wanted) == 0)
                limit.rlim_cur = raised;
        }
    }
    return limit.rlim_cur;
}

} // namespace sulmarix
