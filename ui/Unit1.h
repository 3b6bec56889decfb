#pragma once

#include "exercise/Exercise.h"
#include "exercise/Ports.h"
#include "ui/BackgroundOpenPlayer.h"

#include <QList>
#include <QMainWindow>
#include <QPixmap>
#include <QRect>
#include <QString>
#include <QTimer>

#include <array>
#include <functional>
#include <memory>
#include <optional>
#include <string>

class QCloseEvent;
class QDragEnterEvent;
class QDragMoveEvent;
class QDropEvent;
class QFileDialog;
class QKeyEvent;
class QLabel;
class QLineEdit;
class QPushButton;

namespace Ui {
class TForm1;
}

namespace sulmarix {

class Announcement;
class OpenFileDialog;

// What the learner is told once when the open file cannot be heard: no sound device, or no
// sound server to reach one.
inline constexpr const char *SoundUnavailableNotice =
        "Звук недоступен: нет звукового устройства или звуковой сервер не запущен. Упражнение "
        "пойдёт без звука; звук появится сам, как только устройство или сервер станут доступны";

// The same where the address space left to the program (`ulimit -v`) is too small for a sound
// output: memory is what is missing.
inline constexpr const char *SoundMemoryNotice =
        "Звук недоступен: программе не хватает памяти для звукового вывода (её адресное "
        "пространство ограничено, ulimit -v). Упражнение пойдёт без звука";

// The window's real sound player, made before the window. With `launchFile` (a file named at
// start, as OpenFile() is to be given it) it has begun to open that file, which then opens while
// the window is made, and OpenFile() takes the open up.
std::unique_ptr<BackgroundOpenPlayer> MakeWindowPlayer(const QString &launchFile = {});

// A window's outer rectangle `wanted`, moved, and shrunk where it is larger, so that it lies
// within `available`; as it is when `available` is empty (no screen known).
QRect PlaceWithin(const QRect &wanted, const QRect &available);

// The one-second timer as the exercise sees it. A running QTimer restarts when start() or
// setInterval() is called, even with nothing to change; so neither is called then, and a
// Start during a run keeps the ticks' rhythm.
class Timer1Adapter final : public Timer
{
public:
    explicit Timer1Adapter(QTimer &timer)
        : timer_(timer)
    { }

    void setEnabled(bool enabled) override;
    void setInterval(int milliseconds) override;

private:
    QTimer &timer_;
};

// The main window: the settings, the scores, the cue picture, the help text, the Open and
// Exit commands, the timer and the player. Every event is handed to the exercise core; an
// error that leaves a handler is shown in the error box and the window carries on.
//
// While the player opens a file the event loop keeps the window painted and takes the learner's
// input, but nothing touches the player before the open has ended: the buttons are dropped and
// the ticks held. The Open command shows the dialog at once; a file chosen then (or dropped, or
// a close) abandons the open in flight, and a cancelled dialog leaves it going.
class TForm1 final : public QMainWindow, public Controls
{
    Q_OBJECT

public:
    // With the real sound player.
    explicit TForm1(QWidget *parent = nullptr);
    // With the player MakeWindowPlayer() made, which may have begun to open a file already.
    explicit TForm1(std::unique_ptr<BackgroundOpenPlayer> player, QWidget *parent = nullptr);
    // With another player (e.g. a test's fake).
    explicit TForm1(std::unique_ptr<MediaPlayer> player, QWidget *parent = nullptr);
    ~TForm1() override;

    Exercise &exercise() { return exercise_; }
    QTimer &timer() { return Timer1; }
    // The open-file dialog, made at its first use.
    QFileDialog &openDialog();
    const QList<QPixmap> &imageList() const { return ImageList1; }

    // How the window learns whether the open file plays through a real sound device. The
    // constructor with the real player asks that player; with another player there is no
    // check until one is set here (e.g. a test's fake answer).
    void setSoundDeviceCheck(std::function<bool()> hasSoundDevice);

    // Controls
    void setButtonEnabled(ButtonId button, bool enabled) override;
    void setEditEnabled(EditId edit, bool enabled) override;
    std::string editText(EditId edit) const override;
    void setEditText(EditId edit, const std::string &text) override;
    void setPictureVisible(bool visible) override;
    void setStatusText(const std::string &text) override;

public slots:
    void ButtonStartClick();
    void ButtonStopClick();
    void ButtonFoundClick();
    void Timer1Timer();
    // Shows the open-file dialog; a confirmed name goes to FileOpen1Accept.
    void FileOpen1Execute();
    void FileOpen1Accept(const QString &path);
    // Opens `path` as a confirm in the dialog does: the dialog then starts with that name.
    // Used for a file named on the command line and a file dropped onto the window.
    void OpenFile(const QString &path);

protected:
    // A close that comes while a file is being opened abandons the open, and comes once it has
    // ended.
    void closeEvent(QCloseEvent *event) override;
    // A file dropped anywhere on the window is opened as if confirmed in the dialog.
    void dragEnterEvent(QDragEnterEvent *event) override;
    void dragMoveEvent(QDragMoveEvent *event) override;
    void dropEvent(QDropEvent *event) override;
    // Drops over the edits and the help text, the picture's repaints and Ctrl+O under a
    // layout without Latin letters.
    bool eventFilter(QObject *watched, QEvent *event) override;
    // Keeps the actions' long hints off the status bar; new colours for a new palette.
    bool event(QEvent *event) override;

private:
    // The constructor's steps, in their order.

    // At its fixed position, kept within the screen's available area.
    void placeOnScreen();
    // The widgets of the controls, looked up by their names; a form without one is fatal.
    void findControls();
    // The face the layout is made for, narrowed where a wider one stands in.
    void fitFontToLabels();
    // The status bar's single panel with the opening prompt.
    void createStatusBar();
    // The Open and Exit actions: icons, the tool bar, their shortcuts anywhere in the window.
    void createActions();
    // The one-second tick.
    void createTimer();
    // The buttons, the tick and the actions to their handlers.
    void connectHandlers();

    // Colours of the fixed backgrounds, and text colours readable on them in the current palette.
    void applyColours();
    // Draws the cue picture from the full-size one at the screen's current pixel ratio; the
    // full-size one is decoded the first time.
    void updateCuePicture();
    // Tells the learner once, after a successful open, that there is no sound device.
    void noticeMissingSoundDevice();
    // Lets the window take dropped files, also over the edits and the help text, which would
    // otherwise take a file's name as text (see eventFilter).
    void acceptFileDrops();
    // While the player opens, a tick is held, and at most one is handed on once it has ended.
    void openEnded();
    // Tells a screen reader a score's new value.
    void announceScore(EditId id);
    // Space presses FOUND during a run wherever the focus is but in the help text; Enter
    // presses a focused button. True when the key was taken.
    bool pressKey(QObject *watched, const QKeyEvent &key);
    // The open dialog has closed with `result`: a confirmed name is opened.
    void dialogClosed(int result);

    QPushButton *button(ButtonId id) const;
    QLineEdit *edit(EditId id) const;

    std::unique_ptr<Ui::TForm1> ui;
    // By id.
    std::array<QPushButton *, ButtonControls.size()> buttons_{};
    std::array<QLineEdit *, EditControls.size()> edits_{};
    QLabel *StatusPanel = nullptr;
    QList<QPixmap> ImageList1;
    QPixmap cuePicture_; // full size
    bool cuePictureLoaded_ = false; // whether cuePicture_ has been decoded (it may fail)
    qreal cuePixelRatio_ = 0; // the ratio ImageOrlund's pixmap was drawn for
    std::unique_ptr<BackgroundOpenPlayer> player_;
    BackgroundOpenPlayer &MediaPlayer1;
    QTimer Timer1;
    Timer1Adapter timer1Adapter_;
    Exercise exercise_;
    OpenFileDialog *OpenDialog = nullptr;
    QString lastFileName_;
    std::function<bool()> hasSoundDevice_;
    bool noSoundDeviceNoticed_ = false;
    bool tickHeld_ = false;
    bool closeHeld_ = false;
    Announcement *scoreAnnouncement_ = nullptr;
    // A Space press taken for FOUND: its release is taken too.
    bool spaceTaken_ = false;
    // The dialog was shown beside an open in flight, without a loop of its own.
    bool dialogBesideOpen_ = false;
    // Chosen while another file was opening: opened once that open has been abandoned.
    std::optional<QString> nextFile_;
};

} // namespace sulmarix
