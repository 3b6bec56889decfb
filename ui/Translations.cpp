/*
 * Loads Qt's Russian catalogue into a translator that the application owns, so it stays alive
 * while installed.
 */
#include "ui/Translations.h"

#include <QCoreApplication>
#include <QLibraryInfo>
#include <QLocale>
#include <QString>
#include <QTranslator>

namespace sulmarix {

bool InstallTranslations(QCoreApplication &application)
{
    auto *translator = new QTranslator(&application);
    // The locale may also be matched by a less specific name, such as qtbase_ru.
    if (!translator->load(QLocale(QLocale::Russian, QLocale::Russia), QStringLiteral("qtbase"),
                          QStringLiteral("_"),
                          QLibraryInfo::path(QLibraryInfo::TranslationsPath))) {
        delete translator;
        return false;
    }
    return QCoreApplication::installTranslator(translator);
}

} // namespace sulmarix
