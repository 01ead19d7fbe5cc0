#include "console/SessionWorker.h"

#include <exception>
#include <utility>

namespace kelvora {

THebra::THebra(UiDispatcher& ui, std::function<void()> body) : ui_(ui), body_(std::move(body)) {}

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
        ui_.CallOnUiThread(completion_);
    }
    ended_.store(true);
    // Wakes a UI thread that waits in WaitUntilEnded. Never blocking: from here on the
    // worker needs nothing from the UI thread, so joining it cannot deadlock.
    ui_.Wake();
}

void THebra::WaitUntilEnded() {
    if (!thread_.joinable()) {
        return;
    }
    // The wake comes after ended_ is set: tested here first, it cannot be missed.
    ui_.RunUntil([this] { return ended_.load(); });
    // A wait nested in this one (begun by a call it carried out) may have joined already.
    if (thread_.joinable()) {
        thread_.join();
    }
}

} // namespace kelvora
