#pragma once

#include "error/Error.h"

#include <cstddef>
#include <cstdint>
#include <string>

namespace sulmarix {

// An open, readable regular file: the one place that turns a path into a descriptor and the
// file-level faults (missing, a folder, a pipe or a device, empty, no permission) into
// messages. Never waits: what is not a regular file is refused without being read. Paths are
// passed to the system as they are, so any name opens (no shell, no protocol prefixes).
class InputFile
{
public:
    explicit InputFile(const std::string &path);
    ~InputFile();
    InputFile(const InputFile &) = delete;
    InputFile &operator=(const InputFile &) = delete;

    int descriptor() const { return fd_; }
    const std::string &path() const { return path_; }
    // The size now; the file may shrink while it is open.
    std::int64_t currentSize() const;

private:
    std::string path_;
    int fd_ = -1;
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
