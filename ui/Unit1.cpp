#include "ui/Unit1.h"

#include "exercise/PortErrors.h"
#include "player/SoundPlayer.h"
#include "resources/Resources.h"
#include "soundfile/SoundFile.h"
#include "ui/AccessibleLineEdit.h"
#include "ui/Announcement.h"
#include "ui/Colours.h"
#include "ui/ElidedLabel.h"
#include "ui/ErrorDisplay.h"
#include "ui/FileNames.h"
#include "ui/OpenFileDialog.h"
#include "ui/ProcessMemory.h"
#include "ui_Unit1.h"

#include <QAbstractButton>
#include <QAbstractItemView>
#include <QApplication>
#include <QChar>
#include <QCloseEvent>
#include <QCompleter>
#include <QDragEnterEvent>
#include <QDragMoveEvent>
#include <QDropEvent>
#include <QEvent>
#include <QFile>
#include <QFileDialog>
#include <QFont>
#include <QFontDatabase>
#include <QFontMetrics>
#include <QIcon>
#include <QKeyEvent>
#include <QLabel>
#include <QLayout>
#include <QLineEdit>
#include <QMimeData>
#include <QPalette>
#include <QPushButton>
#include <QScreen>
#include <QSizePolicy>
#include <QStatusBar>
#include <QTextEdit>
#include <QToolBar>
#include <QUrl>

#include <algorithm>
#include <array>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <string_view>
#include <utility>

namespace sulmarix {

namespace {

// The classic colour of an inactive window caption.
const QColor InactiveCaption(191, 205, 219);

// The largest size with the picture's proportions that fits the box, each side truncated to
// whole pixels.
QSize FitKeepingProportions(QSize picture, QSize box)
{
    if (picture.isEmpty())
        return {};
    const std::int64_t pw = picture.width();
    const std::int64_t ph = picture.height();
    const std::int64_t bw = box.width();
    const std::int64_t bh = box.height();
    if (ph * bw <= bh * pw) // the width is the tighter fit
        return {box.width(), static_cast<int>(ph * bw / pw)};
    return {static_cast<int>(pw * bh / ph), box.height()};
}

// The first local file among dropped data, or an empty string.
QString DroppedFile(const QMimeData *data)
{
    if (!data || !data->hasUrls())
        return {};
    for (const QUrl &url : data->urls()) {
        if (url.isLocalFile() && !url.toLocalFile().isEmpty())
            return url.toLocalFile();
    }
    return {};
}

void SetColour(QWidget *widget, QPalette::ColorRole role, const QColor &colour)
{
    QPalette palette = widget->palette();
    palette.setColor(role, colour);
    widget->setPalette(palette);
}

// A text colour for enabled widgets; disabled ones keep the palette's dimmed text.
void SetTextColour(QWidget *widget, QPalette::ColorRole role, const QColor &colour)
{
    QPalette palette = widget->palette();
    palette.setColor(QPalette::Active, role, colour);
    palette.setColor(QPalette::Inactive, role, colour);
    widget->setPalette(palette);
}

// The key in the place of O on the keyboard, as X11 and Wayland number keys (evdev's KEY_O + 8).
constexpr quint32 OKeyScanCode = 32;

// Ctrl and the key labelled O while a layout without Latin letters is in use (Russian gives
// Ctrl+Щ there, Greek Ctrl+Ο): Qt finds no Ctrl+O in it when no Latin layout is configured.
// A Latin letter is left to Qt's own shortcut matching, whichever key it comes from.
bool IsControlOOfNonLatinLayout(const QKeyEvent &key)
{
    if ((key.modifiers() & ~Qt::KeypadModifier) != Qt::ControlModifier)
        return false;
    if (key.nativeScanCode() != OKeyScanCode)
        return false;
    const auto code = static_cast<char32_t>(key.key());
    return code <= QChar::LastValidCodePoint && QChar::isLetter(code)
           && QChar::script(code) != QChar::Script_Latin;
}

// Where the window opens, in logical pixels of its screen, and its size with a usual frame.
constexpr QPoint WindowPosition(192, 114);
constexpr QSize OuterSize(500, 480);

// A tooltip that shows `text` as it stands: Qt would read a text with tags as rich text.
QString PlainToolTip(const QString &text)
{
    return QStringLiteral("<p style=\"white-space:pre-wrap\">%1</p>").arg(text.toHtmlEscaped());
}

// The widgets of a table's controls, by id. Each is named after its control with the kind's
// prefix ("Button" + "Start"); a form without one stops the program at once, so that a control
// added to the table and not to the form fails the first test that opens the window.
template<typename Widget, typename Id, std::size_t N>
std::array<Widget *, N> FindControls(const QWidget &form, const char *prefix,
                                     const std::array<ControlEntry<Id>, N> &table)
{
    std::array<Widget *, N> widgets{};
    for (std::size_t i = 0; i < N; ++i) {
        const std::string_view control = table[i].name;
        const QString name =
                QString::fromLatin1(prefix)
                + QString::fromUtf8(control.data(), static_cast<qsizetype>(control.size()));
        widgets[i] = form.findChild<Widget *>(name);
        if (widgets[i] == nullptr)
            qFatal("The window has no %s named %s", Widget::staticMetaObject.className(),
                   qPrintable(name));
    }
    return widgets;
}

QFont WindowFont()
{
    // "MS Sans Serif" at 8 points (11 pixels at 96 dpi). Where it is missing, Liberation Sans
    // comes closest to its widths, for which the layout is made; else the system's sans-serif.
    QFont font(QStringLiteral("MS Sans Serif"));
    font.setFamilies({QStringLiteral("MS Sans Serif"), QStringLiteral("Liberation Sans"),
                      QFontDatabase::systemFont(QFontDatabase::GeneralFont).family()});
    font.setStyleHint(QFont::SansSerif);
    font.setPixelSize(11);
    return font;
}

} // namespace

void Timer1Adapter::setEnabled(bool enabled)
{
    if (enabled == timer_.isActive())
        return;
    if (!enabled) {
        timer_.stop();
        return;
    }
    timer_.start();
    if (!timer_.isActive())
        throw NoTimerError();
}

void Timer1Adapter::setInterval(int milliseconds)
{
    if (milliseconds == timer_.interval())
        return;
    timer_.setInterval(milliseconds);
}

std::unique_ptr<BackgroundOpenPlayer> MakeWindowPlayer(const QString &launchFile)
{
    auto player = std::make_unique<BackgroundOpenPlayer>(std::make_unique<SoundPlayer>());
    if (launchFile.isEmpty())
        return player;
    try {
        player->setFileName(NativePathToOpen(launchFile));
    } catch (const Error &) {
        return player; // the open OpenFile() asks for says why
    }
    // As the open of a chosen file sets it.
    player->setAutoDeviceType();
    player->openAhead();
    return player;
}

TForm1::TForm1(QWidget *parent)
    : TForm1(MakeWindowPlayer(), parent)
{ }

TForm1::TForm1(std::unique_ptr<MediaPlayer> player, QWidget *parent)
    : TForm1(std::make_unique<BackgroundOpenPlayer>(std::move(player)), parent)
{
    hasSoundDevice_ = nullptr; // until a test sets its own
}

TForm1::TForm1(std::unique_ptr<BackgroundOpenPlayer> player, QWidget *parent)
    : QMainWindow(parent)
    , ui(std::make_unique<Ui::TForm1>())
    , player_(std::move(player))
    , MediaPlayer1(*player_)
    , timer1Adapter_(Timer1)
    , exercise_(*this, timer1Adapter_, MediaPlayer1)
{
    if (const auto *sound = dynamic_cast<const SoundPlayer *>(&MediaPlayer1.player())) {
        hasSoundDevice_ = [sound] {
            return sound->hasSoundDevice();
        };
    }
    MediaPlayer1.setOpenEndedHandler([this] { openEnded(); });
    // Before the first edit is made: a screen reader's word query must not freeze the window.
    InstallAccessibleLineEdits();
    InitResources();
    // Set before the widgets are made, so that they are laid out in it from the first.
    setFont(WindowFont());
    ui->setupUi(this);
    placeOnScreen();
    findControls();

    fitFontToLabels();
    setWindowIcon(QIcon(WindowIconPath));
    applyColours();
    ui->RichEditHelp->raise(); // it lies over the panel
    createStatusBar();
    scoreAnnouncement_ = new Announcement(ui->Panel1);
    createActions();
    createTimer();
    acceptFileDrops();
    connectHandlers();
}

QRect PlaceWithin(const QRect &wanted, const QRect &available)
{
    if (available.isEmpty())
        return wanted;
    QRect placed(wanted.topLeft(), wanted.size().boundedTo(available.size()));
    placed.moveLeft(std::clamp(placed.left(), available.left(),
                               available.left() + available.width() - placed.width()));
    placed.moveTop(std::clamp(placed.top(), available.top(),
                              available.top() + available.height() - placed.height()));
    return placed;
}

void TForm1::placeOnScreen()
{
    // The fixed position, unless the window would run off its screen there (a small screen, a
    // large scale): then as near to it as the screen's free area allows, and no larger. The
    // frame is not there yet: room is kept for a usual one (the layout's outer size less its
    // client area).
    const QSize frame = OuterSize - size();
    const QScreen *shown = screen();
    const QRect available = shown ? shown->availableGeometry() : QRect();
    const QRect placed = PlaceWithin(QRect(WindowPosition, size() + frame), available);
    move(placed.topLeft());
    resize(placed.size() - frame);
}

void TForm1::findControls()
{
    buttons_ = FindControls<QPushButton>(*this, "Button", ButtonControls);
    edits_ = FindControls<QLineEdit>(*this, "Edit", EditControls);
}

void TForm1::fitFontToLabels()
{
    // The labels' sizes fit that face's widths: a wider substitute is narrowed until they fit.
    const QList<QLabel *> labels{ui->LabelSoundFileDuration,  ui->LabelLongSoundDuration,
                                 ui->LabelShortSoundDuration, ui->LabelNumberOfTrials,
                                 ui->LabelRightScore,         ui->LabelWrongScore};
    const auto labelsFit = [&labels](const QFont &face) {
        const QFontMetrics metrics(face);
        return std::all_of(labels.begin(), labels.end(), [&metrics](const QLabel *label) {
            return metrics.horizontalAdvance(label->text()) <= label->width();
        });
    };
    QFont font = this->font();
    if (labelsFit(font))
        return;
    for (int stretch = 99; !labelsFit(font) && stretch >= 75; --stretch)
        font.setStretch(stretch);
    setFont(font);
}

void TForm1::createStatusBar()
{
    StatusPanel = new ElidedLabel(QStringLiteral("Откройте звуковой файл!"), ui->StatusBar1);
    StatusPanel->setObjectName(QStringLiteral("StatusPanel"));
    // A path is shown as it stands, and one too long for the window is cut in its middle, so
    // that the file's name stays in sight: the panel's text never sets the window's width.
    StatusPanel->setSizePolicy(QSizePolicy::Ignored, QSizePolicy::Preferred);
    StatusPanel->setAccessibleDescription(StatusPanel->text());
    ui->StatusBar1->addWidget(StatusPanel, 1);
}

void TForm1::createActions()
{
    ImageList1 = LoadImageList();
    ui->FileOpen1->setIcon(ImageList1.value(OpenImageIndex));
    ui->FileExit1->setIcon(ImageList1.value(ExitImageIndex));
    ui->ActionToolBar1->layout()->setSpacing(0);
    ui->ActionToolBar1->toggleViewAction()->setVisible(false);
    // The tool bar's buttons are reached with Tab after FOUND, and pressed with Space or Enter.
    QWidget *previous = ui->ButtonFound;
    for (QAction *action : {ui->FileOpen1, ui->FileExit1}) {
        QWidget *item = ui->ActionToolBar1->widgetForAction(action);
        item->setObjectName(action->objectName() + QStringLiteral("Button"));
        item->setFocusPolicy(Qt::TabFocus);
        setTabOrder(previous, item);
        previous = item;
    }
    addAction(ui->FileOpen1); // Ctrl+O wherever the focus is in the window
    addAction(ui->FileExit1);
    // The same with the key labelled O under a layout without Latin letters; also the
    // picture's repaints and files dropped on any widget (eventFilter).
    qApp->installEventFilter(this);
}

void TForm1::createTimer()
{
    Timer1.setTimerType(Qt::PreciseTimer);
    Timer1.setInterval(1000);
}

void TForm1::connectHandlers()
{
    connect(ui->ButtonStart, &QPushButton::clicked, this, &TForm1::ButtonStartClick);
    connect(ui->ButtonStop, &QPushButton::clicked, this, &TForm1::ButtonStopClick);
    connect(ui->ButtonFound, &QPushButton::clicked, this, &TForm1::ButtonFoundClick);
    connect(&Timer1, &QTimer::timeout, this, &TForm1::Timer1Timer);
    connect(ui->FileOpen1, &QAction::triggered, this, &TForm1::FileOpen1Execute);
    connect(ui->FileExit1, &QAction::triggered, this, &QWidget::close);
}

TForm1::~TForm1() = default;

void TForm1::setSoundDeviceCheck(std::function<bool()> hasSoundDevice)
{
    hasSoundDevice_ = std::move(hasSoundDevice);
}

bool TForm1::event(QEvent *event)
{
    switch (event->type()) {
    case QEvent::StatusTip:
        // The status bar's one panel shows the prompt and then the path, never the actions'
        // long hints; their short hints stay as tooltips.
        return true;
    case QEvent::ApplicationPaletteChange: {
        const bool handled = QMainWindow::event(event);
        applyColours();
        return handled;
    }
    default:
        return QMainWindow::event(event);
    }
}

bool TForm1::eventFilter(QObject *watched, QEvent *event)
{
    // The window watches every event of the program: the type is looked at first, and only the
    // window's own widgets are its concern.
    const auto ours = [this, watched] {
        const auto *widget = qobject_cast<const QWidget *>(watched);
        return widget != nullptr && widget->window() == this;
    };
    switch (event->type()) {
    case QEvent::Paint:
        // Whatever changed the pixel ratio (another screen, a new scale), the picture is drawn
        // afresh for it before it is painted.
        if (watched == ui->ImageOrlund)
            updateCuePicture();
        break;
    case QEvent::KeyPress:
        // Ctrl+O with the key labelled O under a layout without Latin letters.
        if (IsControlOOfNonLatinLayout(*static_cast<QKeyEvent *>(event)) && ours()) {
            ui->FileOpen1->trigger();
            return true;
        }
        if (ours() && pressKey(watched, *static_cast<QKeyEvent *>(event)))
            return true;
        break;
    case QEvent::KeyRelease:
        if (ours() && pressKey(watched, *static_cast<QKeyEvent *>(event)))
            return true;
        break;
    case QEvent::DragEnter:
    case QEvent::DragMove:
    case QEvent::Drop: {
        // A file, over whatever widget of the window; text goes to the edit as usual.
        auto *drop = static_cast<QDropEvent *>(event);
        if (!ours() || DroppedFile(drop->mimeData()).isEmpty())
            break;
        if (event->type() == QEvent::Drop)
            dropEvent(drop);
        else
            drop->acceptProposedAction();
        return true;
    }
    default:
        break;
    }
    return QMainWindow::eventFilter(watched, event);
}

bool TForm1::pressKey(QObject *watched, const QKeyEvent &key)
{
    const bool press = key.type() == QEvent::KeyPress;
    const Qt::KeyboardModifiers modifiers = key.modifiers() & ~Qt::KeypadModifier;
    if (modifiers != Qt::NoModifier)
        return false;
    if (key.key() == Qt::Key_Space) {
        if (!press) {
            const bool taken = spaceTaken_;
            spaceTaken_ = false;
            return taken;
        }
        // FOUND answers the run from wherever the focus is, so that a learner who has moved it
        // is not left pressing nothing; the help text, which the learner may type in, keeps
        // its blanks, and FOUND itself takes its key as any button does.
        const QWidget *focused = focusWidget();
        if (!ui->ButtonFound->isEnabled() || focused == ui->RichEditHelp
            || focused == ui->ButtonFound)
            return false;
        spaceTaken_ = true;
        if (!key.isAutoRepeat()) // a key held down is one press
            ui->ButtonFound->click();
        return true;
    }
    if ((key.key() == Qt::Key_Return || key.key() == Qt::Key_Enter) && press) {
        // A focused button is pressed with Enter, as in a dialog.
        auto *pressed = qobject_cast<QAbstractButton *>(watched);
        if (pressed == nullptr || !pressed->hasFocus() || !pressed->isEnabled())
            return false;
        if (!key.isAutoRepeat())
            pressed->click();
        return true;
    }
    return false;
}

void TForm1::applyColours()
{
    // The window's face is the palette's button face; the panel and the help keep the classic
    // inactive-caption colour, and the read-only edits the button face. Every text on them
    // takes the palette's own colour where that is readable, else black or white.
    const QPalette desktop = QApplication::palette(this);
    const QColor buttonFace = desktop.color(QPalette::Button);
    const auto readable = [&desktop](const QColor &background, QPalette::ColorRole text) {
        return ReadableTextColour(background, desktop.color(QPalette::Active, text));
    };
    SetColour(this, QPalette::Window, buttonFace);
    SetTextColour(this, QPalette::WindowText, readable(buttonFace, QPalette::WindowText));
    SetTextColour(this, QPalette::ButtonText, readable(buttonFace, QPalette::ButtonText));
    SetColour(ui->Panel1, QPalette::Window, InactiveCaption);
    SetTextColour(ui->Panel1, QPalette::WindowText,
                  readable(InactiveCaption, QPalette::WindowText));
    SetColour(ui->RichEditHelp, QPalette::Base, InactiveCaption);
    SetColour(ui->RichEditHelp, QPalette::Window, InactiveCaption);
    SetTextColour(ui->RichEditHelp, QPalette::Text, readable(InactiveCaption, QPalette::Text));
    for (QLineEdit *readOnly :
         {ui->EditSoundFileDuration, ui->EditRightScore, ui->EditWrongScore}) {
        SetColour(readOnly, QPalette::Base, buttonFace);
        SetTextColour(readOnly, QPalette::Text, readable(buttonFace, QPalette::Text));
    }
}

void TForm1::updateCuePicture()
{
    const qreal ratio = ui->ImageOrlund->devicePixelRatioF();
    if (ratio == cuePixelRatio_)
        return;
    // Hidden until a trial's cue, the picture is decoded when it is first painted: the window's
    // start waits neither for the decoding nor for the image plugins it loads.
    if (!cuePictureLoaded_) {
        cuePicture_ = QPixmap(CuePicturePath);
        cuePictureLoaded_ = true;
    }
    if (cuePicture_.isNull())
        return;
    cuePixelRatio_ = ratio;
    // 80 x 122 logical pixels at the box's top-left, drawn with every pixel the screen has.
    const QSize logical = FitKeepingProportions(cuePicture_.size(), ui->ImageOrlund->size());
    QPixmap drawn =
            cuePicture_.scaled(logical * ratio, Qt::IgnoreAspectRatio, Qt::SmoothTransformation);
    drawn.setDevicePixelRatio(ratio);
    ui->ImageOrlund->setPixmap(drawn);
}

void TForm1::noticeMissingSoundDevice()
{
    if (noSoundDeviceNoticed_ || !hasSoundDevice_ || hasSoundDevice_())
        return;
    noSoundDeviceNoticed_ = true;
    // No device, or no sound server to reach one: the player tries again at each play, so the
    // sound comes back by itself. A notice, not an error: the exercise goes on. Where the
    // address space is what failed, the learner is told that instead of a missing device.
    ShowWarningBox(this,
                   AddressSpaceTooSmallForSound() ? SoundMemoryNotice : SoundUnavailableNotice);
}

void TForm1::ButtonStartClick()
{
    if (MediaPlayer1.isOpening())
        return;
    ShowingErrors(this, [this] { exercise_.ButtonStartClick(); });
    // Space then presses FOUND.
    if (ui->ButtonFound->isEnabled())
        ui->ButtonFound->setFocus(Qt::OtherFocusReason);
}

void TForm1::ButtonStopClick()
{
    if (MediaPlayer1.isOpening())
        return;
    ShowingErrors(this, [this] { exercise_.ButtonStopClick(); });
}

void TForm1::ButtonFoundClick()
{
    if (MediaPlayer1.isOpening())
        return;
    ShowingErrors(this, [this] { exercise_.ButtonFoundClick(); });
}

void TForm1::Timer1Timer()
{
    if (MediaPlayer1.isOpening()) {
        tickHeld_ = true;
        return;
    }
    ShowingErrors(this, [this] { exercise_.Timer1Timer(); });
}

QFileDialog &TForm1::openDialog()
{
    // Made at its first use: the window comes up sooner without it.
    if (!OpenDialog) {
        OpenDialog = new OpenFileDialog(this);
        // Shown beside an open in flight, the dialog ends here; the name is opened from the
        // event loop, once the dialog's own handling of the confirm is done.
        connect(OpenDialog, &QDialog::finished, this, [this](int result) {
            if (!std::exchange(dialogBesideOpen_, false))
                return;
            QMetaObject::invokeMethod(
                    this, [this, result] { dialogClosed(result); }, Qt::QueuedConnection);
        });
    }
    return *OpenDialog;
}

void TForm1::FileOpen1Execute()
{
    openDialog();
    if (OpenDialog->isVisible())
        return;
    if (!lastFileName_.isEmpty())
        OpenDialog->selectFile(lastFileName_);
    if (MediaPlayer1.isOpening()) {
        // An open is in flight, waited for further down this thread's stack: a loop of the
        // dialog's own would hold the open's end until the dialog closed. Shown without one, the
        // open goes on and ends while the learner chooses; a confirmed name abandons it.
        dialogBesideOpen_ = true;
        OpenDialog->open();
        return;
    }
    dialogBesideOpen_ = false;
    dialogClosed(OpenDialog->exec());
}

void TForm1::dialogClosed(int result)
{
    // A completion list the name field opened while the learner typed goes with the dialog.
    for (QCompleter *completer : OpenDialog->findChildren<QCompleter *>())
        completer->popup()->hide();
    if (result != QDialog::Accepted || OpenDialog->chosenFile().isEmpty())
        return;
    OpenFile(OpenDialog->chosenFile());
}

void TForm1::OpenFile(const QString &path)
{
    lastFileName_ = path;
    FileOpen1Accept(path);
}

void TForm1::FileOpen1Accept(const QString &path)
{
    if (MediaPlayer1.isOpening()) {
        // Another file chosen while one opens: the open in flight is abandoned (its reads end),
        // and this one is opened as soon as the player is free, from the frame that waits for
        // the open in flight. The last one chosen wins.
        nextFile_ = path;
        MediaPlayer1.abandonOpen();
        return;
    }
    std::optional<QString> next = path;
    while (next && !closeHeld_) {
        const QString opening = *std::exchange(next, std::nullopt);
        ShowingErrors(this, [this, &opening] {
            try {
                sulmarix::FileOpen1Accept(exercise_, MediaPlayer1, NativePathToOpen(opening));
                noticeMissingSoundDevice();
            } catch (const OpenAbandoned &) {
                // For a file chosen since, or a close: nothing to tell of this one.
            }
        });
        next = std::exchange(nextFile_, std::nullopt);
    }
    nextFile_.reset();
    // A close asked for during the open comes once the handler, with any error box, is done.
    if (closeHeld_) {
        closeHeld_ = false;
        QMetaObject::invokeMethod(this, &QWidget::close, Qt::QueuedConnection);
    }
}

void TForm1::openEnded()
{
    // Handed on from the event loop, not from inside the open's handler; a timer that was
    // switched off meanwhile (a failed open halts the run) ticks no more.
    if (tickHeld_) {
        tickHeld_ = false;
        QMetaObject::invokeMethod(
                this,
                [this] {
                    if (Timer1.isActive())
                        Timer1Timer();
                },
                Qt::QueuedConnection);
    }
}

void TForm1::acceptFileDrops()
{
    // The edits and the help text take drops themselves; the window's event filter, which
    // sees every event of the program, takes files from them first.
    setAcceptDrops(true);
}

void TForm1::dragEnterEvent(QDragEnterEvent *event)
{
    if (!DroppedFile(event->mimeData()).isEmpty())
        event->acceptProposedAction();
}

void TForm1::dragMoveEvent(QDragMoveEvent *event)
{
    if (!DroppedFile(event->mimeData()).isEmpty())
        event->acceptProposedAction();
}

void TForm1::dropEvent(QDropEvent *event)
{
    const QString path = DroppedFile(event->mimeData());
    if (path.isEmpty())
        return;
    event->acceptProposedAction();
    // Opened from the event loop: the program that the file came from is not kept waiting
    // for the open or its error box.
    QMetaObject::invokeMethod(
            this, [this, path] { OpenFile(path); }, Qt::QueuedConnection);
}

void TForm1::closeEvent(QCloseEvent *event)
{
    if (MediaPlayer1.isOpening()) {
        // The open is abandoned; the window closes as soon as it has let go of the player.
        closeHeld_ = true;
        MediaPlayer1.abandonOpen();
        event->ignore();
        return;
    }
    QMainWindow::closeEvent(event);
}

QPushButton *TForm1::button(ButtonId id) const
{
    return buttons_.at(ControlIndex(id));
}

QLineEdit *TForm1::edit(EditId id) const
{
    return edits_.at(ControlIndex(id));
}

void TForm1::setButtonEnabled(ButtonId id, bool enabled)
{
    button(id)->setEnabled(enabled);
}

void TForm1::setEditEnabled(EditId id, bool enabled)
{
    edit(id)->setEnabled(enabled);
}

std::string TForm1::editText(EditId id) const
{
    return edit(id)->text().toStdString();
}

void TForm1::setEditText(EditId id, const std::string &text)
{
    QLineEdit *shown = edit(id);
    const QString value = QString::fromStdString(text);
    const bool changed = value != shown->text();
    shown->setText(value);
    // A score that went up (a reset to 0 at an open is not news).
    if (changed && (id == EditId::RightScore || id == EditId::WrongScore)
        && value != QStringLiteral("0"))
        announceScore(id);
}

void TForm1::announceScore(EditId id)
{
    // Spoken without moving the focus, which stays where the learner put it.
    const QLabel *label = id == EditId::RightScore ? ui->LabelRightScore : ui->LabelWrongScore;
    scoreAnnouncement_->announce(label->text() + u' ' + edit(id)->text());
}

void TForm1::setPictureVisible(bool visible)
{
    ui->ImageOrlund->setVisible(visible);
}

void TForm1::setStatusText(const std::string &text)
{
    const QString shown = QString::fromStdString(text);
    StatusPanel->setText(shown);
    StatusPanel->setToolTip(PlainToolTip(shown)); // the whole path, however narrow the window
    StatusPanel->setAccessibleDescription(shown); // not the tooltip's markup
}

} // namespace sulmarix
