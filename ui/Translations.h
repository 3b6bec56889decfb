#pragma once

class QCoreApplication;

namespace sulmarix {

// Puts Qt's own texts (the open dialog, the message box's buttons, the edits' menus, the
// command line's help) into
// Russian, the program's language, whatever the desktop's. Returns false when Qt's Russian
// translations are not installed; Qt's texts then stay English.
bool InstallTranslations(QCoreApplication &application);

} // namespace sulmarix
