#pragma once

namespace sulmarix {

// How an open file stands against what it was when it was opened.
enum class FileChange {
    None, // as it was; or grown at its end, or written again with the same start
    Shrunk, // shorter, its start unchanged: what is left reads as it did
    Rewritten, // its start holds other bytes: nothing in it reads as it did
};

} // namespace sulmarix
