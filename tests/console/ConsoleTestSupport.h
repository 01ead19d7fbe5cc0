// What the console's tests share: a scripted line that behaves like the serial port
// towards the console (closable from the UI thread, silent reads that take a moment), the
// tracer's packets of a whole OMA scan, and a temporary current directory for the log file.
#pragma once

#include "link/BytePort.h"
#include "link/PacketCrc.h"
#include "link/ScriptedPort.h"

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <mutex>
#include <string>
#include <string_view>
#include <system_error>
#include <unistd.h>

namespace kelvora::console_test {

// A ScriptedPort behind a lock. Like ComRs232, it may be closed from another thread while
// the worker reads: a waiting read then fails (-1), as does every read on a closed port.
// A silent read takes a moment (a tracer's read interval, shortened), or, while silent
// reads are held, until they are released or the port is closed.
class ConsoleTestPort final : public LinePort {
public:
    explicit ConsoleTestPort(ScriptedPort::WriteCheck check = ScriptedPort::WriteCheck::Ignored)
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

// A whole OMA scan as the tracer sends it: the initialization request, its offers (DEF
// "TR7"), the job request and a data packet of a circle of 25.00 mm in four points, both
// eyes, with a bridge of 18 mm. Each packet the system sends is acknowledged.
// `beforeLastAck` runs just before the tracer acknowledges the system's last packet.
inline void ScriptWholeOmaScan(ScriptedPort& script, std::function<void()> beforeLastAck = {}) {
    const std::string ack(1, kAck);
    script
        .Silent() // the line is quiet when the pass starts
        .Answer(FramePacket("REQ=INI\r\n"))
        .Answer(ack)
        .Answer(FramePacket("ANS=INI\r\nDEF=TR7\r\nTRCFMT=1;4;E;B;F\r\nZFMT=1;4;E;B;F\r\n"))
        .Answer(ack)
        .Answer(FramePacket("REQ=UPL\r\nJOB=J42\r\nMODEL=M1\r\n"))
        .Answer(ack)
        .Answer(FramePacket("ANS=UPL\r\nDBL=18\r\n"
                            "TRCFMT=1;4;E;R;F\r\nR=2500;2500;2500;2500\r\n"
                            "TRCFMT=1;4;E;L;F\r\nR=2500;2500;2500;2500\r\n"));
    if (beforeLastAck) {
        script.Then(std::move(beforeLastAck));
    }
    script.Answer(ack);
}

// Runs a test in a new, empty current directory, removed afterwards.
class TemporaryCurrentDirectory {
public:
    TemporaryCurrentDirectory() : previous_(std::filesystem::current_path()) {
        const std::filesystem::path base = std::filesystem::temp_directory_path();
        for (int attempt = 0;; ++attempt) {
            path_ = base / ("kelvora-console-" + std::to_string(::getpid()) + "-" +
                            std::to_string(attempt));
            if (std::filesystem::create_directory(path_)) {
                break;
            }
        }
        std::filesystem::current_path(path_);
    }
    ~TemporaryCurrentDirectory() {
        std::error_code ignored;
        std::filesystem::current_path(previous_, ignored);
        std::filesystem::remove_all(path_, ignored);
    }
    TemporaryCurrentDirectory(const TemporaryCurrentDirectory&) = delete;
    TemporaryCurrentDirectory& operator=(const TemporaryCurrentDirectory&) = delete;

    const std::filesystem::path& Path() const { return path_; }

private:
    std::filesystem::path previous_;
    std::filesystem::path path_;
};

} // namespace kelvora::console_test
