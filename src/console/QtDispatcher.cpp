#include "console/QtDispatcher.h"

#include <QEventLoop>
#include <QMetaObject>
#include <QObject>
#include <QThread>

namespace kelvora {

QtDispatcher::QtDispatcher(QObject& uiContext) : receiver_(std::make_unique<QObject>()) {
    // The receiver belongs to the UI thread, like the context.
    receiver_->moveToThread(uiContext.thread());
}

QtDispatcher::~QtDispatcher() = default;

void QtDispatcher::CallOnUiThread(const std::function<void()>& call) {
    if (QThread::currentThread() == receiver_->thread()) {
        call();
        return;
    }
    QMetaObject::invokeMethod(receiver_.get(), call, Qt::BlockingQueuedConnection);
}

void QtDispatcher::RunUntil(const std::function<bool()>& done) {
    while (!done()) {
        QEventLoop loop;
        loops_.push_back(&loop);
        // A wake is queued after its condition came to hold: tested here, once the loop is
        // registered, it cannot be missed.
        if (!done()) {
            loop.exec(QEventLoop::ExcludeUserInputEvents);
        }
        loops_.pop_back();
    }
}

void QtDispatcher::Wake() {
    // Queued, never blocking. Every loop waiting ends; those of a condition that does not
    // hold yet wait again. An outer loop ends once the inner ones have returned.
    QMetaObject::invokeMethod(
        receiver_.get(),
        [this] {
            for (QEventLoop* loop : loops_) {
                loop->quit();
            }
        },
        Qt::QueuedConnection);
}

} // namespace kelvora
