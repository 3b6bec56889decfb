#pragma once

namespace sulmarix {

// Has Qt keep nothing on disk for this process: no settings read at the start, none written at
// the end. Called once the program starts, before the application object.
//
// Qt's open dialog reads its last folder, view, columns, sort order and history from the
// user's QtProject.conf, which every Qt program shares, and writes them back when it goes: a
// sort clicked in another program, or in the last run, would order this run's listing, and the
// program would leave a file behind. The settings' folders are set to a path that cannot be a
// folder (below a device file), so reads find nothing and writes fail, quietly.
void KeepNothingBetweenRuns();

} // namespace sulmarix
