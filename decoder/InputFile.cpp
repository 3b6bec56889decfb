#include "decoder/InputFile.h"

#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace sulmarix {

std::string CannotOpenMessage(const std::string &path, const std::string &fault)
{
    return "Cannot open the sound file \"" + path + "\": " + fault;
}

namespace {

std::string FaultOfErrno(int error)
{
    switch (error) {
    case ENOENT:
        return "the file does not exist";
    case ENOTDIR:
        return "a folder in its path does not exist";
    case EACCES:
    case EPERM:
        return "permission denied, the file cannot be read";
    case EISDIR:
        return "it is a folder, not a file";
    case ENAMETOOLONG:
        return "the name is too long";
    case ELOOP:
        return "the path has too many symbolic links";
    default:
        return std::strerror(error);
    }
}

} // namespace

InputFile::InputFile(const std::string &path)
    : path_(path)
{
    if (path.empty())
        throw Error(CannotOpenMessage(path, "no file name was given"));
    do {
        fd_ = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
    } while (fd_ < 0 && errno == EINTR);
    if (fd_ < 0)
        throw Error(CannotOpenMessage(path, FaultOfErrno(errno)));

    struct stat info
    { };
    if (::fstat(fd_, &info) != 0) {
        const int error = errno;
        ::close(fd_);
        throw Error(CannotOpenMessage(path, FaultOfErrno(error)));
    }
    std::string fault;
    if (S_ISDIR(info.st_mode))
        fault = "it is a folder, not a file";
    else if (!S_ISREG(info.st_mode))
        fault = "it is not a regular file";
    else if (info.st_size == 0)
        fault = "the file is empty";
    if (!fault.empty()) {
        ::close(fd_);
        throw Error(CannotOpenMessage(path, fault));
    }
}

InputFile::~InputFile()
{
    ::close(fd_);
}

std::int64_t InputFile::currentSize() const
{
    struct stat info
    { };
    if (::fstat(fd_, &info) != 0)
        return 0;
    return info.st_size;
}

} // namespace sulmarix
