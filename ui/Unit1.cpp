#include "ui/Unit1.h"

#include "exercise/Error.h"
#include "player/SoundPlayer.h"
#include "resources/Resources.h"
#include "soundfile/SoundFile.h"
#include "ui/ErrorDisplay.h"
#include "ui/FileNames.h"
#include "ui/OpenFileDialog.h"
#include "ui_Unit1.h"

#include <QAbstractItemView>
#include <QCloseEvent>
#include <QCompleter>
#include <QDragEnterEvent>
#include <QDragMoveEvent>
#include <QDropEvent>
#include <QFile>
#include <QFileDialog>
#include <QFont>
#include <QFontDatabase>
#include <QFontMetrics>
#include <QIcon>
#include <QLabel>
#include <QLayout>
#include <QLineEdit>
#include <QMimeData>
#include <QPalette>
#include <QPushButton>
#include <QStatusBar>
#include <QTextEdit>
#include <QToolBar>
#include <QUrl>

#include <algorithm>
#include <cstdint>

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

void setColour(QWidget *widget, QPalette::ColorRole role, const QColor &colour)
{
    QPalette palette = widget->palette();
    palette.setColor(role, colour);
    widget->setPalette(palette);
}

} // namespace

void Timer1Adapter::setEnabled(bool enabled)
{
    if (enabled == m_timer.isActive())
        return;
    if (!enabled) {
        m_timer.stop();
        return;
    }
    m_timer.start();
    if (!m_timer.isActive())
        throw NoTimerError();
}

void Timer1Adapter::setInterval(int milliseconds)
{
    if (milliseconds == m_timer.interval())
        return;
    m_timer.setInterval(milliseconds);
}

TForm1::TForm1(QWidget *parent)
    : TForm1(std::make_unique<SoundPlayer>(), parent)
{ }

TForm1::TForm1(std::unique_ptr<MediaPlayer> player, QWidget *parent)
    : QMainWindow(parent)
    , ui(std::make_unique<Ui::TForm1>())
    , MediaPlayer1(std::move(player))
    , m_timer1Adapter(Timer1)
    , m_exercise(*this, m_timer1Adapter, MediaPlayer1)
{
    MediaPlayer1.setOpenEndedHandler([this] { openEnded(); });
    InitResources();
    ui->setupUi(this);
    move(192, 114);

    // "MS Sans Serif" at 8 points (11 pixels at 96 dpi). Where it is missing, Liberation Sans
    // comes closest to its widths, for which the layout is made; else the system's sans-serif.
    QFont font(QStringLiteral("MS Sans Serif"));
    font.setFamilies({QStringLiteral("MS Sans Serif"), QStringLiteral("Liberation Sans"),
                      QFontDatabase::systemFont(QFontDatabase::GeneralFont).family()});
    font.setStyleHint(QFont::SansSerif);
    font.setPixelSize(11);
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
    for (int stretch = 99; !labelsFit(font) && stretch >= 75; --stretch)
        font.setStretch(stretch);
    setFont(font);
    setWindowIcon(QIcon(WindowIconPath));

    const QColor buttonFace = palette().color(QPalette::Button);
    setColour(this, QPalette::Window, buttonFace);
    setColour(ui->Panel1, QPalette::Window, InactiveCaption);
    setColour(ui->RichEditHelp, QPalette::Base, InactiveCaption);
    setColour(ui->RichEditHelp, QPalette::Window, InactiveCaption);
    for (QLineEdit *readOnly : {ui->EditSoundFileDuration, ui->EditRightScore, ui->EditWrongScore})
        setColour(readOnly, QPalette::Base, buttonFace);
    ui->RichEditHelp->raise(); // it lies over the panel

    StatusPanel = new QLabel(QStringLiteral("Откройте звуковой файл!"), ui->StatusBar1);
    StatusPanel->setObjectName(QStringLiteral("StatusPanel"));
    ui->StatusBar1->addWidget(StatusPanel, 1);

    ImageList1 = LoadImageList();
    ui->FileOpen1->setIcon(ImageList1.value(OpenImageIndex));
    ui->FileExit1->setIcon(ImageList1.value(ExitImageIndex));
    ui->ActionToolBar1->layout()->setSpacing(0);
    ui->ActionToolBar1->toggleViewAction()->setVisible(false);
    addAction(ui->FileOpen1); // Ctrl+O wherever the focus is in the window
    addAction(ui->FileExit1);

    const QPixmap cue(CuePicturePath);
    ui->ImageOrlund->setPixmap(
            cue.scaled(FitKeepingProportions(cue.size(), ui->ImageOrlund->size()),
                       Qt::IgnoreAspectRatio, Qt::SmoothTransformation));

    Timer1.setTimerType(Qt::PreciseTimer);
    Timer1.setInterval(1000);

    acceptFileDrops();

    connect(ui->ButtonStart, &QPushButton::clicked, this, &TForm1::ButtonStartClick);
    connect(ui->ButtonStop, &QPushButton::clicked, this, &TForm1::ButtonStopClick);
    connect(ui->ButtonFound, &QPushButton::clicked, this, &TForm1::ButtonFoundClick);
    connect(&Timer1, &QTimer::timeout, this, &TForm1::Timer1Timer);
    connect(ui->FileOpen1, &QAction::triggered, this, &TForm1::FileOpen1Execute);
    connect(ui->FileExit1, &QAction::triggered, this, &QWidget::close);
}

TForm1::~TForm1() = default;

void TForm1::ButtonStartClick()
{
    if (MediaPlayer1.isOpening())
        return;
    ShowingErrors(this, [this] { m_exercise.ButtonStartClick(); });
    // Space then presses FOUND.
    if (ui->ButtonFound->isEnabled())
        ui->ButtonFound->setFocus(Qt::OtherFocusReason);
}

void TForm1::ButtonStopClick()
{
    if (MediaPlayer1.isOpening())
        return;
    ShowingErrors(this, [this] { m_exercise.ButtonStopClick(); });
}

void TForm1::ButtonFoundClick()
{
    if (MediaPlayer1.isOpening())
        return;
    ShowingErrors(this, [this] { m_exercise.ButtonFoundClick(); });
}

void TForm1::Timer1Timer()
{
    if (MediaPlayer1.isOpening()) {
        m_tickHeld = true;
        return;
    }
    ShowingErrors(this, [this] { m_exercise.Timer1Timer(); });
}

QFileDialog &TForm1::openDialog()
{
    // Made at its first use: the window comes up sooner without it.
    if (!OpenDialog)
        OpenDialog = new OpenFileDialog(this);
    return *OpenDialog;
}

void TForm1::FileOpen1Execute()
{
    if (MediaPlayer1.isOpening())
        return;
    openDialog();
    if (!m_lastFileName.isEmpty())
        OpenDialog->selectFile(m_lastFileName);
    const int result = OpenDialog->exec();
    // A completion list the name field opened while the learner typed goes with the dialog.
    for (QCompleter *completer : OpenDialog->findChildren<QCompleter *>())
        completer->popup()->hide();
    if (result != QDialog::Accepted || OpenDialog->chosenFile().isEmpty())
        return;
    OpenFile(OpenDialog->chosenFile());
}

void TForm1::OpenFile(const QString &path)
{
    if (MediaPlayer1.isOpening())
        return;
    m_lastFileName = path;
    FileOpen1Accept(path);
}

void TForm1::FileOpen1Accept(const QString &path)
{
    if (MediaPlayer1.isOpening())
        return;
    ShowingErrors(this, [this, &path] {
        sulmarix::FileOpen1Accept(m_exercise, MediaPlayer1, NativePathToOpen(path));
    });
    // A close asked for during the open comes once the handler, with any error box, is done.
    if (m_closeHeld) {
        m_closeHeld = false;
        QMetaObject::invokeMethod(this, &QWidget::close, Qt::QueuedConnection);
    }
}

void TForm1::openEnded()
{
    // Handed on from the event loop, not from inside the open's handler; a timer that was
    // switched off meanwhile (a failed open halts the run) ticks no more.
    if (m_tickHeld) {
        m_tickHeld = false;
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
    setAcceptDrops(true);
    for (QWidget *child : findChildren<QWidget *>()) {
        if (child->acceptDrops())
            child->installEventFilter(this);
    }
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

bool TForm1::eventFilter(QObject *watched, QEvent *event)
{
    switch (event->type()) {
    case QEvent::DragEnter:
    case QEvent::DragMove:
    case QEvent::Drop: {
        auto *drop = static_cast<QDropEvent *>(event);
        if (DroppedFile(drop->mimeData()).isEmpty())
            break; // text for the edit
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

void TForm1::closeEvent(QCloseEvent *event)
{
    if (MediaPlayer1.isOpening()) {
        m_closeHeld = true;
        event->ignore();
        return;
    }
    QMainWindow::closeEvent(event);
}

QPushButton *TForm1::button(ButtonId id) const
{
    switch (id) {
    case ButtonId::Start:
        return ui->ButtonStart;
    case ButtonId::Stop:
        return ui->ButtonStop;
    case ButtonId::Found:
        return ui->ButtonFound;
    }
    return ui->ButtonStart;
}

QLineEdit *TForm1::edit(EditId id) const
{
    switch (id) {
    case EditId::LongSoundDuration:
        return ui->EditLongSoundDuration;
    case EditId::ShortSoundDuration:
        return ui->EditShortSoundDuration;
    case EditId::NumberOfTrials:
        return ui->EditNumberOfTrials;
    case EditId::RightScore:
        return ui->EditRightScore;
    case EditId::WrongScore:
        return ui->EditWrongScore;
    case EditId::SoundFileDuration:
        return ui->EditSoundFileDuration;
    }
    return ui->EditSoundFileDuration;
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
    edit(id)->setText(QString::fromStdString(text));
}

void TForm1::setPictureVisible(bool visible)
{
    ui->ImageOrlund->setVisible(visible);
}

void TForm1::setStatusText(const std::string &text)
{
    StatusPanel->setText(QString::fromStdString(text));
}

} // namespace sulmarix
