#pragma once

#include "tests/ui/WindowPlayer.h"
#include "ui/Unit1.h"

#include <QApplication>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QString>
#include <QWidget>

#include <memory>

namespace sulmarix::test {

// The window over a WindowPlayer, which the test keeps a pointer to: shown and active, unless
// it is made hidden.
struct FakePlayerWindow
{
    enum class Shown { No, Yes };

    WindowPlayer *player = nullptr;
    std::unique_ptr<TForm1> form;

    // Nothing made yet: a test that builds the window over a player of its own.
    struct Unmade
    { };
    explicit FakePlayerWindow(Unmade) { }

    explicit FakePlayerWindow(Shown shown = Shown::Yes)
    {
        auto fake = std::make_unique<WindowPlayer>();
        player = fake.get();
        form = std::make_unique<TForm1>(std::move(fake));
        if (shown == Shown::Yes) {
            form->show();
            form->activateWindow();
        }
    }

    template<typename W = QWidget>
    W *child(const QString &name) const
    {
        return form->findChild<W *>(name);
    }
    QLineEdit *edit(const QString &name) const { return child<QLineEdit>(name); }
    QPushButton *button(const QString &name) const { return child<QPushButton>(name); }
    const ExerciseState &state() const { return form->exercise().state(); }
    // What the status bar shows.
    QString status() const { return child<QLabel>(QStringLiteral("StatusPanel"))->text(); }
    // Gives the widget named `name` the focus: the widget, once it has it; else null.
    QWidget *focus(const QString &name) const
    {
        QWidget *widget = child(name);
        if (widget == nullptr)
            return nullptr;
        widget->setFocus();
        return QApplication::focusWidget() == widget ? widget : nullptr;
    }
};

} // namespace sulmarix::test
