#include "ui/FileNames.h"

#include "exercise/Error.h"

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

    const QFileInfo info(path);
    const QString name = info.fileName();
    std::string folder;
    if (path.contains(u'/')) {
        const qsizetype slash = path.lastIndexOf(u'/');
        const QString parent = slash == 0 ? QStringLiteral("/") : path.left(slash);
        const std::optional<std::string> resolved = ExistingNativePath(parent);
        if (!resolved)
            return std::nullopt;
        folder = *resolved;
    } else {
        folder = ".";
    }
    if (name.isEmpty())
        return std::nullopt;

    std::optional<std::string> match;
    std::error_code error;
    for (std::filesystem::directory_iterator entry(folder, error), end; !error && entry != end;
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
