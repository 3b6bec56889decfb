#include "ui/BackgroundOpenPlayer.h"

#include "decoder/InputFile.h"

#include <QApplication>
#include <QCursor>
#include <QEventLoop>
#include <QThread>
#include <QTimer>

#include <exception>
#include <memory>
#include <utility>

namespace sulmarix {

struct BackgroundOpenPlayer::InFlight
{
    std::string fileName;
    // The open's reads, ended by abandonOpen().
    ReadCancel cancel;
    // Written by the worker, read once it has ended.
    std::exception_ptr failure;
    // A thread of Qt's own, so that what Qt keeps for the thread that signals the end goes with
    // it.
    std::unique_ptr<QThread> worker;
};

BackgroundOpenPlayer::BackgroundOpenPlayer(std::unique_ptr<MediaPlayer> player)
    : player_(std::move(player))
{ }

BackgroundOpenPlayer::~BackgroundOpenPlayer()
{
    if (inFlight_) {
        inFlight_->cancel.cancel();
        inFlight_->worker->wait();
    }
}

void BackgroundOpenPlayer::abandonOpen()
{
    if (!opening_)
        return;
    abandoned_ = true;
    if (inFlight_)
        inFlight_->cancel.cancel();
}

void BackgroundOpenPlayer::openAhead()
{
    if (!inFlight_)
        start();
}

void BackgroundOpenPlayer::start()
{
    player_->setFileName(fileName_);
    if (std::exchange(autoDeviceType_, false))
        player_->setAutoDeviceType();
    auto flight = std::make_unique<InFlight>();
    flight->fileName = fileName_;
    // The worker only opens, its reads under the open's cancel.
    flight->worker.reset(QThread::create([player = player_.get(), flight = flight.get()] {
        const ReadCancelScope scope(&flight->cancel);
        try {
            player->open();
        } catch (...) {
            flight->failure = std::current_exception();
        }
    }));
    flight->worker->start();
    inFlight_ = std::move(flight);
}

std::exception_ptr BackgroundOpenPlayer::finish()
{
    QThread *worker = inFlight_->worker.get();
    QEventLoop loop;
    QObject::connect(worker, &QThread::finished, &loop, &QEventLoop::quit, Qt::QueuedConnection);
    if (!worker->isFinished())
        loop.exec();
    worker->wait();
    std::exception_ptr failure = inFlight_->failure;
    inFlight_.reset();
    return failure;
}

void BackgroundOpenPlayer::open()
{
    opening_ = true;
    abandoned_ = false;
    bool busyCursor = false;
    QTimer busy;
    busy.setSingleShot(true);
    QObject::connect(&busy, &QTimer::timeout, &busy, [&busyCursor] {
        QApplication::setOverrideCursor(Qt::WaitCursor);
        busyCursor = true;
    });
    busy.start(BusyCursorDelayMs);

    if (inFlight_ && inFlight_->fileName != fileName_) {
        // Begun ahead for another file, which is no longer wanted.
        inFlight_->cancel.cancel();
        if (!finish())
            player_->close();
    }
    std::exception_ptr failure;
    bool ran = false;
    if (!abandoned_) {
        if (inFlight_)
            autoDeviceType_ = false; // the open begun ahead took it
        else
            start();
        failure = finish();
        ran = true;
    }
    busy.stop();
    if (busyCursor)
        QApplication::restoreOverrideCursor();

    // What an abandoned open came to is dropped: a file it opened after all is closed again.
    if (abandoned_ && ran && !failure)
        player_->close();
    opening_ = false;
    if (openEnded_)
        openEnded_();
    if (abandoned_)
        throw OpenAbandoned();
    if (failure)
        std::rethrow_exception(failure);
}

} // namespace sulmarix
