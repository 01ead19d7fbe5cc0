#include "console/SessionWorker.h"

#include <QEventLoop>
#include <QMetaObject>
#include <QThread>
#include <exception>
#include <utility>

namespace kelvora {

THebra::THebra(QObject& uiContext, std::function<void()> body)
    : console_(uiContext), body_(std::move(body)), endedReceiver_(std::make_unique<QObject>()) {
    // The receiver of the "ended" post belongs to the UI thread, like the console.
    endedReceiver_->moveToThread(uiContext.thread());
}

THebra::~THebra() {
    WaitUntilEnded();
}

void THebra::StartWorker(std::function<void()> completion) {
    if (Started()) {
        return;
    }
    completion_ = std::move(completion);
    thread_ = std::thread([this] { Execute(); });
}

void THebra::Execute() {
    bool returned = false;
    try {
        body_();
        returned = true;
    } catch (const std::exception& failure) {
        failed_ = true;
        failure_ = failure.what();
    } catch (...) {
        failed_ = true;
        failure_ = "excepcion desconocida";
    }
    // A session that stopped on an exception does not report its end: the console stays
    // open until the user cancels it.
    if (returned && completion_) {
        CallOnUiThread(console_, completion_);
    }
    ended_.store(true);
    // Wakes a UI thread that waits in WaitUntilEnded. Queued, never blocking: from here on
    // the worker needs nothing from the UI thread, so joining it cannot deadlock.
    QMetaObject::invokeMethod(
        endedReceiver_.get(),
        [this] {
            if (waitLoop_ != nullptr) {
                waitLoop_->quit();
            }
        },
        Qt::QueuedConnection);
}

void THebra::WaitUntilEnded() {
    if (!thread_.joinable()) {
        return;
    }
    if (!ended_.load()) {
        QEventLoop loop;
        QEventLoop* const outer = waitLoop_;
        waitLoop_ = &loop;
        // The "ended" post is queued after ended_ is set: checked here, it cannot be missed.
        if (!ended_.load()) {
            loop.exec(QEventLoop::ExcludeUserInputEvents);
        }
        waitLoop_ = outer;
        // A wait nested in another (a console operation's own loop) ends that one too.
        if (outer != nullptr) {
            outer->quit();
        }
    }
    thread_.join();
}

void THebra::CallOnUiThread(QObject& context, const std::function<void()>& call) {
    if (QThread::currentThread() == context.thread()) {
        call();
        return;
    }
    QMetaObject::invokeMethod(&context, call, Qt::BlockingQueuedConnection);
}

} // namespace kelvora
