#include "ui/BackgroundOpenPlayer.h"

#include "decoder/InputFile.h"

#include <QApplication>
#include <QCursor>
#include <QEventLoop>
#include <QThread>
#include <QTimer>

#include <exception>
#include <memory>

namespace sulmarix {

BackgroundOpenPlayer::BackgroundOpenPlayer(std::unique_ptr<MediaPlayer> player)
    : player_(std::move(player))
{ }

BackgroundOpenPlayer::~BackgroundOpenPlayer() = default;

void BackgroundOpenPlayer::abandonOpen()
{
    if (cancel_)
        cancel_->cancel();
}

void BackgroundOpenPlayer::open()
{
    opening_ = true;
    cancel_ = std::make_shared<ReadCancel>();
    QEventLoop loop;
    std::exception_ptr failure;
    // The worker only opens, its reads under the open's cancel; the window thread reads
    // `failure` after waiting for it. A thread of Qt's own, so that what Qt keeps for the thread
    // that signals the end goes with it.
    const std::unique_ptr<QThread> worker(QThread::create([this, &failure, cancel = cancel_] {
        const ReadCancelScope scope(cancel.get());
        try {
            player_->open();
        } catch (...) {
            failure = std::current_exception();
        }
    }));
    QObject::connect(worker.get(), &QThread::finished, &loop, &QEventLoop::quit,
                     Qt::QueuedConnection);
    worker->start();

    bool busyCursor = false;
    QTimer busy;
    busy.setSingleShot(true);
    QObject::connect(&busy, &QTimer::timeout, &busy, [&busyCursor] {
        QApplication::setOverrideCursor(Qt::WaitCursor);
        busyCursor = true;
    });
    busy.start(BusyCursorDelayMs);
    if (!worker->isFinished())
        loop.exec();
    worker->wait();
    busy.stop();
    if (busyCursor)
        QApplication::restoreOverrideCursor();

    const bool abandoned = cancel_->cancelled();
    cancel_.reset();
    // What an abandoned open came to is dropped: a file it opened after all is closed again.
    if (abandoned && !failure)
        player_->close();
    opening_ = false;
    if (openEnded_)
        openEnded_();
    if (abandoned)
        throw OpenAbandoned();
    if (failure)
        std::rethrow_exception(failure);
}

} // namespace sulmarix
