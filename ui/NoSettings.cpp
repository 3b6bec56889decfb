/*
 * Redirects every pairing of the two formats and two scopes; QSettings objects made before the
 * call keep their paths.
 */
#include "ui/NoSettings.h"

#include <QSettings>

namespace sulmarix {

void KeepNothingBetweenRuns()
{
    for (const QSettings::Format format : {QSettings::NativeFormat, QSettings::IniFormat}) {
        for (const QSettings::Scope scope : {QSettings::UserScope, QSettings::SystemScope})
            QSettings::setPath(format, scope, QStringLiteral("/dev/null"));
    }
}

} // namespace sulmarix
