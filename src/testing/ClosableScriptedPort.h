// A ScriptedPort that behaves like the serial port towards a console: closable from the UI
// thread while the worker reads, with silent reads that take a moment.
#pragma once

#include "link/BytePort.h"
#include "testing/ScriptedPort.h"

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <mutex>
#include <string_view>

namespace kelvora {

// A ScriptedPort behind a lock. Like ComRs232, it may be closed from another thread while
// the worker reads: a waiting read then fails (-1), as does every read on a closed port.
// A silent read takes a moment (a tracer's read interval, shortened), or, while silent
// reads are held, until they are released or the port is closed.
class ClosableScriptedPort final : public LinePort {
public:
    explicit ClosableScriptedPort(
        ScriptedPort::WriteCheck check = ScriptedPort::WriteCheck::Ignored)
        : script_(check) {}

    // Configured before the console starts its worker; read after it has ended.
    ScriptedPort& Script() { return script_; }

    // Safe from a script action (runs under the port's lock) and from any thread.
    void HoldSilentReads() { hold_.store(true); }
    void ReleaseSilentReads() {
        hold_.store(false);
        wake_.notify_all();
    }

    void Abrepuerto() override {
        const std::lock_guard lock(mutex_);
        script_.Abrepuerto();
        open_ = true;
    }
    void Cierrapuerto() override {
        {
            const std::lock_guard lock(mutex_);
            script_.Cierrapuerto();
            open_ = false;
        }
        wake_.notify_all();
    }
    int Leecaracter(std::uint8_t& byte) override {
        std::unique_lock lock(mutex_);
        if (!open_) {
            return kReadFailed;
        }
        const int result = script_.Leecaracter(byte);
        if (result != kReadSilent) {
            return result;
        }
        if (hold_.load()) {
            wake_.wait(lock, [this] { return !hold_.load() || !open_; });
        } else {
            wake_.wait_for(lock, std::chrono::milliseconds(1), [this] { return !open_; });
        }
        return open_ ? kReadSilent : kReadFailed;
    }
    void Escribepuerto(std::string_view text) override {
        const std::lock_guard lock(mutex_);
        if (open_) {
            script_.Escribepuerto(text);
        }
    }
    void Escribecaracter(std::uint8_t byte) override {
        const std::lock_guard lock(mutex_);
        if (open_) {
            script_.Escribecaracter(byte);
        }
    }

private:
    std::mutex mutex_;
    std::condition_variable wake_;
    ScriptedPort script_;
    bool open_ = false;
    std::atomic<bool> hold_{false};
};

} // namespace kelvora
