#pragma once

#include <QString>

#include <exception>

class QWidget;

// The application's error display: a modal box with an error icon and an OK button; and the
// same box with a warning icon for a notice.

namespace sulmarix {

// The application title made from the executable's file name: the name up to its first full
// stop, every character after the first in lower case ("SULMARIX.EXE" gives "Sulmarix").
QString ApplicationTitle(const QString &executableFileName);

// The text the box shows for an error message: a full stop is appended when the message is not
// empty and its last character comes after "." in character-code order.
QString ErrorBoxText(const QString &message);

// Shows `message` (UTF-8) in the error box, titled with the running program's title, and
// returns when the learner has closed it.
void ShowErrorBox(QWidget *parent, const char *message);

// The same box with a warning icon: something the learner should know, after which everything
// goes on (the exercise without sound, say).
void ShowWarningBox(QWidget *parent, const char *message);

// Runs `step`; an exception that leaves it is shown in the error box instead of going on.
template<typename Step>
void ShowingErrors(QWidget *parent, Step &&step)
{
    try {
        step();
    } catch (const std::exception &error) {
        ShowErrorBox(parent, error.what());
    } catch (...) {
        ShowErrorBox(parent, "");
    }
}

} // namespace sulmarix
