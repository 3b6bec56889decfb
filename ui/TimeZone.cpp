#include "ui/TimeZone.h"

#include <cstdlib>

namespace sulmarix {

void ReadTimeZoneOnce()
{
    // A zone the environment names, even an empty one (UTC), is the learner's own.
    if (std::getenv("TZ") == nullptr)
        setenv("TZ", ":/etc/localtime", 0);
}

} // namespace sulmarix
