#include "decoder/InputFile.h"

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <linux/magic.h>
#include <sys/stat.h>
#include <sys/vfs.h>
#include <unistd.h>

namespace sulmarix {

namespace {

// The bytes of a file kept to tell a file written over from one only truncated: its first ones,
// enough to hold the headers and the first sound of every format, and as many from its middle
// and its end, where another recording of the same size that begins as this one (a header and
// silence) differs.
constexpr std::size_t KeptBytes = 4096;

// The same times.
bool operator==(const timespec &a, const timespec &b)
{
    return a.tv_sec == b.tv_sec && a.tv_nsec == b.tv_nsec;
}

thread_local const ReadCancel *ThreadReadCancel = nullptr;

} // namespace

ReadCancelScope::ReadCancelScope(const ReadCancel *cancel)
    : previous_(ThreadReadCancel)
{
    ThreadReadCancel = cancel;
}

ReadCancelScope::~ReadCancelScope()
{
    ThreadReadCancel = previous_;
}

const ReadCancel *CurrentReadCancel()
{
    return ThreadReadCancel;
}

bool ReadsCancelled()
{
    return ThreadReadCancel != nullptr && ThreadReadCancel->cancelled();
}

std::string CannotOpenMessage(const std::string &path, const std::string &fault)
{
    return "Файл «" + path + "» не открыт: " + fault + ".";
}

namespace {

std::string FaultOfErrno(int error)
{
    switch (error) {
    case ENOENT:
        return "такого файла нет";
    case ENOTDIR:
        return "часть его пути — не папка";
    case EACCES:
    case EPERM:
        return "нет прав на его чтение";
    case EISDIR:
        return "это папка, а не файл";
    case ENAMETOOLONG:
        return "слишком длинное имя";
    case ELOOP:
        return "в пути слишком много символических ссылок";
    case EIO:
        return "ошибка чтения с диска";
    case EMFILE:
    case ENFILE:
        return "открыто слишком много файлов";
    case ENOMEM:
        return "не хватает памяти";
    default:
        return "система не даёт его открыть (код ошибки " + std::to_string(error) + ")";
    }
}

// Why a file of this kind is not opened, or "" for a regular file.
std::string FaultOfKind(const struct stat &info)
{
    if (S_ISREG(info.st_mode))
        return {};
    if (S_ISDIR(info.st_mode))
        return "это папка, а не файл";
    if (S_ISFIFO(info.st_mode))
        return "это не обычный файл, а именованный канал";
    if (S_ISCHR(info.st_mode) || S_ISBLK(info.st_mode))
        return "это не обычный файл, а устройство";
    if (S_ISSOCK(info.st_mode))
        return "это не обычный файл, а сокет";
    return "это не обычный файл";
}

// Whether the open file lies on a file system the kernel makes up as it is read (/proc, /sys and
// the like), where a file's size says nothing of what reading it gives, and reading may wait.
bool OnKernelFileSystem(int descriptor)
{
    struct statfs info
    { };
    if (::fstatfs(descriptor, &info) != 0)
        return false;
    switch (info.f_type) {
    case PROC_SUPER_MAGIC:
    case SYSFS_MAGIC:
    case DEBUGFS_MAGIC:
    case TRACEFS_MAGIC:
    case SECURITYFS_MAGIC:
    case CGROUP_SUPER_MAGIC:
    case CGROUP2_SUPER_MAGIC:
    case BPF_FS_MAGIC:
    case EFIVARFS_MAGIC:
    case PSTOREFS_MAGIC:
        return true;
    default:
        return false;
    }
}

} // namespace

InputFile::InputFile(const std::string &path)
    : path_(path)
{
    if (path.empty())
        throw Error(CannotOpenMessage(path, "не задано имя файла"));
    if (ReadsCancelled())
        throw Error(CannotOpenMessage(path, "открытие прервано"));
    // A pipe, a device or a socket is refused by its kind before it is opened: opening one can
    // wait for a writer or act on the device.
    struct stat info
    { };
    if (::stat(path.c_str(), &info) != 0)
        throw Error(CannotOpenMessage(path, FaultOfErrno(errno)));
    if (const std::string fault = FaultOfKind(info); !fault.empty())
        throw Error(CannotOpenMessage(path, fault));

    // Non-blocking, so that a file swapped for a pipe since the check above cannot hang the open
    // either; the check is repeated on what was opened.
    int opened = -1;
    do {
        opened = ::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NOCTTY | O_NONBLOCK);
    } while (opened < 0 && errno == EINTR);
    if (opened < 0)
        throw Error(CannotOpenMessage(path, FaultOfErrno(errno)));
    // Closed by its owner from here on, also when this constructor throws.
    fd_.reset(opened);
    checkOpened();
}

InputFile::InputFile(const std::string &path, int descriptor)
    : path_(path)
{
    fd_.reset(descriptor);
    checkOpened();
}

int InputFile::releaseDescriptor()
{
    return fd_.release();
}

void InputFile::checkOpened()
{
    struct stat info
    { };
    std::string fault;
    if (::fstat(fd_.get(), &info) != 0)
        fault = FaultOfErrno(errno);
    else
        fault = FaultOfKind(info);
    // A file of the kernel's is refused before anything is read of it (/proc/kmsg waits).
    if (fault.empty() && OnKernelFileSystem(fd_.get()))
        fault = "это не обычный файл, а особый файл системы, размер которого неизвестен";
    if (fault.empty() && info.st_size == 0)
        fault = "файл пуст";
    if (fault.empty()) {
        const int flags = ::fcntl(fd_.get(), F_GETFL);
        if (flags < 0 || ::fcntl(fd_.get(), F_SETFL, flags & ~O_NONBLOCK) != 0)
            fault = FaultOfErrno(errno);
    }
    if (!fault.empty())
        throw Error(CannotOpenMessage(path_, fault));

    openSize_ = info.st_size;
    openModified_ = info.st_mtim;
    openStatusChanged_ = info.st_ctim;
    openBytes_.clear();
    const auto kept = static_cast<std::int64_t>(KeptBytes);
    for (const std::int64_t at : {std::int64_t{0}, (openSize_ - kept) / 2, openSize_ - kept}) {
        if (at < 0 || (!openBytes_.empty() && at < openBytes_.back().first + kept))
            continue;
        std::vector<unsigned char> bytes(KeptBytes);
        bytes.resize(ReadAt(fd_.get(), at, bytes.data(), bytes.size()));
        openBytes_.emplace_back(at, std::move(bytes));
    }
}

FileDescriptor::~FileDescriptor()
{
    reset(-1);
}

void FileDescriptor::reset(int descriptor)
{
    if (descriptor_ >= 0)
        ::close(descriptor_);
    descriptor_ = descriptor;
}

int FileDescriptor::release()
{
    const int descriptor = descriptor_;
    descriptor_ = -1;
    return descriptor;
}

std::int64_t InputFile::currentSize() const
{
    struct stat info
    { };
    if (::fstat(fd_.get(), &info) != 0)
        return 0;
    return info.st_size;
}

FileChange InputFile::change() const
{
    struct stat info
    { };
    if (::fstat(fd_.get(), &info) != 0)
        return FileChange::Rewritten;
    if (info.st_size == openSize_ && info.st_mtim == openModified_
        && info.st_ctim == openStatusChanged_)
        return FileChange::None;
    // What is left of the bytes kept must be what it was.
    std::vector<unsigned char> now(KeptBytes);
    for (const auto &[at, bytes] : openBytes_) {
        const auto kept = static_cast<std::size_t>(std::clamp<std::int64_t>(
                info.st_size - at, 0, static_cast<std::int64_t>(bytes.size())));
        if (kept > 0
            && (ReadAt(fd_.get(), at, now.data(), kept) != kept
                || std::memcmp(now.data(), bytes.data(), kept) != 0))
            return FileChange::Rewritten;
    }
    return info.st_size < openSize_ ? FileChange::Shrunk : FileChange::None;
}

std::size_t ReadAt(int descriptor, std::int64_t offset, unsigned char *out, std::size_t size)
{
    std::size_t done = 0;
    while (done < size && !ReadsCancelled()) {
        const ssize_t got =
                ::pread(descriptor, out + done, size - done, offset + static_cast<off_t>(done));
        if (got < 0 && errno == EINTR)
            continue;
        if (got <= 0)
            break;
        done += static_cast<std::size_t>(got);
    }
    return done;
}

} // namespace sulmarix
