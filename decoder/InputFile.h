#pragma once

#include "decoder/FileChange.h"
#include "error/Error.h"

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <ctime>
#include <string>
#include <utility>
#include <vector>

namespace sulmarix {

// A descriptor of an open file, closed when its owner ends.
class FileDescriptor
{
public:
    FileDescriptor() = default;
    ~FileDescriptor();
    FileDescriptor(const FileDescriptor &) = delete;
    FileDescriptor &operator=(const FileDescriptor &) = delete;

    int get() const { return descriptor_; }
    // Closes the one held, if any, and holds this one.
    void reset(int descriptor);
    // No longer holds the one held, and returns it.
    int release();

private:
    int descriptor_ = -1;
};

// An open, readable regular file: the one place that turns a path into a descriptor and the
// file-level faults (missing, a folder, a pipe or a device, a file of the kernel's, empty, no
// permission) into messages. Never waits: what is not a regular file is refused without being
// read. Paths are passed to the system as they are, so any name opens (no shell, no protocol
// prefixes).
class InputFile
{
public:
    explicit InputFile(const std::string &path);
    // Takes over `descriptor`, opened from `path` by another InputFile (released from it), and
    // checks it as an open does.
    InputFile(const std::string &path, int descriptor);
    InputFile(const InputFile &) = delete;
    InputFile &operator=(const InputFile &) = delete;

    int descriptor() const { return fd_.get(); }
    // Hands the descriptor over to its next owner (an InputFile in the FFmpeg module); this one
    // holds none after.
    int releaseDescriptor();
    const std::string &path() const { return path_; }
    // The size now; the file may shrink while it is open.
    std::int64_t currentSize() const;
    // Whether the file was changed on disk since it was opened: truncated, or written over in
    // place, as a sync tool or a new download does. Looks at the file's size and times of change
    // (the status change too, which a copy that keeps times cannot set back), and reads a few
    // stretches of it again only when they tell of a change: its start, middle and end, so that
    // another recording of the same size that begins with the same header and silence is told.
    // A file that another one replaced under its name (a rename) is not changed: this one still
    // reads as it did.
    FileChange change() const;

private:
    // Refuses what was opened when it is no readable regular file with something in it.
    void checkOpened();

    std::string path_;
    FileDescriptor fd_;
    // As it was when it was opened, or taken over.
    std::int64_t openSize_ = 0;
    timespec openModified_{};
    timespec openStatusChanged_{};
    // Stretches of its bytes, by their offsets.
    std::vector<std::pair<std::int64_t, std::vector<unsigned char>>> openBytes_;
};

// A request, from any thread, that the reads of an open end: the open then fails soon, after the
// read that waits now, instead of reading on through slow storage for a result nobody wants.
class ReadCancel
{
public:
    void cancel() { cancelled_.store(true, std::memory_order_relaxed); }
    bool cancelled() const { return cancelled_.load(std::memory_order_relaxed); }

private:
    std::atomic<bool> cancelled_{false};
};

// While one lives, the files of this thread read nothing more once `cancel` is cancelled: ReadAt
// gives no byte, the read-ahead fails, and a file is not opened. Scopes nest; a null `cancel`
// (none) is allowed. The caller keeps `cancel` alive for as long as the scope.
class ReadCancelScope
{
public:
    explicit ReadCancelScope(const ReadCancel *cancel);
    ~ReadCancelScope();
    ReadCancelScope(const ReadCancelScope &) = delete;
    ReadCancelScope &operator=(const ReadCancelScope &) = delete;

private:
    const ReadCancel *previous_;
};

// The cancel of this thread's reads, or none: handed on to a thread or module that reads for it.
const ReadCancel *CurrentReadCancel();
// Whether this thread's reads were asked to end.
bool ReadsCancelled();

// Up to `size` bytes at `offset` of an open file; fewer at its end or where it cannot be read,
// none once this thread's reads were cancelled.
std::size_t ReadAt(int descriptor, std::int64_t offset, unsigned char *out, std::size_t size);

// The message for a file that cannot be opened: names the file and says what is wrong, as a
// whole sentence.
std::string CannotOpenMessage(const std::string &path, const std::string &fault);

// Why a decoder refused a file; OpenDecoder keeps the most telling reason.
class DecoderRefusal : public Error
{
public:
    enum class Reason { NotRecognized, NoSoundStream, NoDecodableSound, DamagedHeader };
    DecoderRefusal(Reason reason, const std::string &message)
        : Error(message)
        , reason_(reason)
    { }
    Reason reason() const { return reason_; }

private:
    Reason reason_;
};

} // namespace sulmarix
