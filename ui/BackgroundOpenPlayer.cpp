#include "ui/BackgroundOpenPlayer.h"

#include <QApplication>
#include <QCursor>
#include <QEventLoop>
#include <QTimer>

#include <atomic>
#include <exception>
#include <thread>

namespace sulmarix {

BackgroundOpenPlayer::BackgroundOpenPlayer(std::unique_ptr<MediaPlayer> player)
    : player_(std::move(player))
{ }

BackgroundOpenPlayer::~BackgroundOpenPlayer() = default;

void BackgroundOpenPlayer::open()
{
    opening_ = true;
    QEventLoop loop;
    std::atomic<bool> done{false};
    std::exception_ptr failure;
    // The worker only opens and reports; the window thread reads `failure` after joining it.
    std::thread worker([this, &loop, &done, &failure] {
        try {
            player_->open();
        } catch (...) {
            failure = std::current_exception();
        }
        done.store(true, std::memory_order_release);
        QMetaObject::invokeMethod(&loop, &QEventLoop::quit, Qt::QueuedConnection);
    });

    bool busyCursor = false;
    QTimer busy;
    busy.setSingleShot(true);
    QObject::connect(&busy, &QTimer::timeout, &busy, [&busyCursor] {
        QApplication::setOverrideCursor(Qt::WaitCursor);
        busyCursor = true;
    });
    busy.start(BusyCursorDelayMs);
    if (!done.load(std::memory_order_acquire))
        loop.exec(QEventLoop::ExcludeUserInputEvents);
    worker.join();
    busy.stop();
    if (busyCursor)
        QApplication::restoreOverrideCursor();

    opening_ = false;
    if (openEnded_)
        openEnded_();
    if (failure)
        std::rethrow_exception(failure);
}

} // namespace sulmarix
