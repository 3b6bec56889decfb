#include "ui/FileNames.h"

#include "exercise/PortErrors.h"

#include <QFile>
#include <QFileInfo>

#include <filesystem>
#include <system_error>

namespace sulmarix {

namespace {

constexpr QChar Unreadable = QChar::ReplacementCharacter;

bool Exists(const std::string &native)
{
    std::error_code error;
    return std::filesystem::exists(std::filesystem::path(native), error);
}

// The folder that holds the last entry of `path`, as the file system names it. Built whole rather
// than assigned: GCC 12 at -O3 takes an assignment of "." here for an overlapping copy.
std::optional<std::string> NativeFolderOf(const QString &path)
{
    const qsizetype slash = path.lastIndexOf(u'/');
    if (slash < 0)
        return std::string(".");
    return ExistingNativePath(slash == 0 ? QStringLiteral("/") : path.left(slash));
}

} // namespace

std::optional<std::string> ExistingNativePath(const QString &path)
{
    if (path.isEmpty())
        return std::nullopt;
    const std::string encoded = QFile::encodeName(path).toStdString();
    if (Exists(encoded))
        return encoded;
    if (!path.contains(Unreadable))
        return std::nullopt;

    const QString name = QFileInfo(path).fileName();
    const std::optional<std::string> folder = NativeFolderOf(path);
    if (!folder || name.isEmpty())
        return std::nullopt;

    std::optional<std::string> match;
    std::error_code error;
    for (std::filesystem::directory_iterator entry(*folder, error), end; !error && entry != end;
         entry.increment(error)) {
        const std::string entryName = entry->path().filename().native();
        if (QFile::decodeName(QByteArray::fromStdString(entryName)) != name)
            continue;
        if (match) // two names read the same: neither can be told apart
            return std::nullopt;
        match = path.contains(u'/') ? (entry->path().native()) : entryName;
    }
    return match;
}

std::string NativePathToOpen(const QString &path)
{
    if (std::optional<std::string> existing = ExistingNativePath(path))
        return *existing;
    if (path.contains(Unreadable))
        throw Error("Файл «" + path.toStdString()
                    + "» не открыт: его имя не удаётся прочитать (в нём есть байты не в "
                      "кодировке UTF-8).");
    return QFile::encodeName(path).toStdString();
}

} // namespace sulmarix
