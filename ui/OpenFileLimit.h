#pragma once

#include <sys/resource.h>

namespace sulmarix {

// The fewest descriptors the program starts and plays with, with room to spare: Qt, GLib's
// event loop, the display's and the sound server's connections and their threads take about
// two dozen, an open file and the open dialog's listing a few more.
inline constexpr rlim_t FewestOpenFiles = 64;
// The usual soft limit. Descriptors past it break select(), which libraries may still use, and
// the programs that the libraries start inherit the limit.
inline constexpr rlim_t UsualOpenFiles = 1024;

// Raises the soft limit of open descriptors towards the hard one, up to UsualOpenFiles, where it
// is set below that (`ulimit -Sn 16`): GLib aborts the program when it cannot make the pipes of
// its event loop. Returns the soft limit now.
rlim_t RaiseOpenFileLimit();

} // namespace sulmarix
