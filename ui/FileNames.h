#pragma once

#include <QString>

#include <optional>
#include <string>

namespace sulmarix {

// A file name as Qt shows it turned back into the bytes the file system holds. Qt reads names
// as UTF-8 and replaces bytes that are not (U+FFFD), so such a name no longer leads to its
// file; the folder's entries are then compared as Qt reads them.

// The bytes of the existing file or folder that `path` names, when there is exactly one;
// folders on the way are resolved the same way.
std::optional<std::string> ExistingNativePath(const QString &path);

// The bytes to open for `path`: those of the existing entry it names, else its own encoding
// (for a name that does not exist, which the player reports). Throws Error when the name holds
// bytes that could not be read and no single existing file matches it.
std::string NativePathToOpen(const QString &path);

} // namespace sulmarix
