#pragma once

namespace sulmarix {

// Has the C library read the system's time zone once for the run, where the environment names
// none, once the program starts, before any thread of its own.
//
// Without TZ, glibc looks at /etc/localtime again at every conversion to local time, a system
// call each: the open dialog's model converts two dates for every file it lists, and on a folder
// of 100,000 files those calls held the window for half a second. TZ=":/etc/localtime" names
// the same zone (Qt reads it as the system's zone too), read at the first conversion. A change
// of the system's zone during the run is then seen at the next start.
void ReadTimeZoneOnce();

} // namespace sulmarix
