#pragma once

#include "error/Error.h"

#include <cstddef>
#include <cstdint>
#include <string>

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

private:
    int descriptor_ = -1;
};

// An open, readable regular file: the one place that turns a path into a descriptor and the
// file-level faults (missing, a folder, a pipe or a device, empty, no permission) into
// messages. Never waits: what is not a regular file is refused without being read. Paths are
// passed to the system as they are, so any name opens (no shell, no protocol prefixes).
class InputFile
{
public:
    explicit InputFile(const std::string &path);
    InputFile(const InputFile &) = delete;
    InputFile &operator=(const InputFile &) = delete;

    int descriptor() const { return fd_.get(); }
    const std::string &path() const { return path_; }
    // The size now; the file may shrink while it is open.
    std::int64_t currentSize() const;

private:
    std::string path_;
    FileDescriptor fd_;
};

// Up to `size` bytes at `offset` of an open file; fewer at its end or where it cannot be read.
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
