#include "ui/TimeZone.h"

#include <cstdlib>

namespace sulmarix {

void ReadTimeZoneOnce()
{
    // Not overwritten: a zone the environment names, even an empty one (UTC), is the learner's
    // own.
    setenv("TZ", ":/etc/localtime", 0);
}

} // namespace sulmarix
