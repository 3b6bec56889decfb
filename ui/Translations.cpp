/*
 * Loads Qt's Russian catalogue by locale and installs it for the whole application.
 */
#include "ui/Translations.h"

#include <QApplication>
#include <QLibraryInfo>
#include <QLocale>
#include <QString>
#include <QTranslator>

namespace sulmarix {

bool InstallTranslations(QApplication &application)
{
    // The application is the parent because installing a translator does not take ownership of it.
    auto *translator = new QTranslator(&application);
    if (!translator->load(QLocale(QLocale::Russian, QLocale::Russia), QStringLiteral("qtbase"),
                          QStringLiteral("_"),
                          QLibraryInfo::path(QLibraryInfo::TranslationsPath))) {
        delete translator;
        return false;
    }
    return QApplication::installTranslator(translator);
}

} // namespace sulmarix
