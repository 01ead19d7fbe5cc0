// ComRs232, the part that is the same on every system: the port name, the thread guard that
// lets another thread close the port while a read or write waits, the cancel watch of a
// read, the write waits and the failure texts. The system's own part is SerialLine.
#include "link/ComRs232.h"

#include <algorithm>
#include <atomic>
#include <charconv>
#include <condition_variable>
#include <mutex>
#include <utility>

namespace kelvora {

namespace {

using Clock = std::chrono::steady_clock;

// "COM<n>" opens the default device of port n; any other name is a path.
std::string DevicePathFromName(std::string_view name) {
    int number = 0;
    const char* const first = name.data() + std::min<std::size_t>(3, name.size());
    const char* const last = name.data() + name.size();
    const auto [end, error] = std::from_chars(first, last, number);
    const bool comName =
        name.substr(0, 3) == "COM" && first != last && error == std::errc() && end == last;
    return comName ? DefaultDeviceForPort(number) : std::string(name);
}

} // namespace

struct ComRs232::Impl {
    mutable std::mutex mutex;
    std::condition_variable idle; // signalled when busy drops to 0
    SerialLine line;              // the device, usable while open or busy > 0
    bool open = false;
    int busy = 0; // reads and writes using the line outside the lock
    bool overlapped = false;
    std::atomic<std::chrono::milliseconds::rep> readIntervalMs{kReadInterval.count()};
    std::atomic<const std::atomic<std::uint8_t>*> cancelFlag{nullptr};
    MessageSink sink;

    void Show(std::string_view caption, std::string_view text) const {
        if (sink) {
            sink(caption, text);
        }
    }

    // One read or write in progress: keeps the device open until it ends. Open() is false
    // when the port is not open.
    class Use {
    public:
        explicit Use(Impl& impl) : impl_(impl) {
            std::lock_guard lock(impl_.mutex);
            if (impl_.open) {
                ++impl_.busy;
                open_ = true;
                overlapped_ = impl_.overlapped;
            }
        }
        ~Use() {
            if (!open_) {
                return;
            }
            std::lock_guard lock(impl_.mutex);
            if (--impl_.busy == 0) {
                impl_.idle.notify_all();
            }
        }
        Use(const Use&) = delete;
        Use& operator=(const Use&) = delete;
        bool Open() const { return open_; }
        bool Overlapped() const { return overlapped_; }

    private:
        Impl& impl_;
        bool open_ = false;
        bool overlapped_ = false;
    };
};

ComRs232::ComRs232(std::string_view portName, const LineSettings& line, std::string_view devicePath)
    : portName_(portName), devicePath_(devicePath), line_(line), impl_(std::make_unique<Impl>()) {
    if (devicePath_.empty()) {
        devicePath_ = DevicePathFromName(portName_);
    }
}

ComRs232::~ComRs232() {
    try {
        if (IsOpen()) {
            impl_->Show("DEBUG", serial_text::kCloseInDestructor);
            Cierrapuerto();
        }
    } catch (...) {
        // A destructor never throws; the line's destructor still releases everything.
    }
}

void ComRs232::SetOverlapped(bool overlapped) {
    {
        std::lock_guard lock(impl_->mutex);
        if (!impl_->open) {
            impl_->overlapped = overlapped;
            return;
        }
    }
    impl_->Show("", serial_text::kOverlappedWhileOpen);
}

bool ComRs232::IsOpen() const {
    std::lock_guard lock(impl_->mutex);
    return impl_->open;
}

bool ComRs232::IsOverlapped() const {
    std::lock_guard lock(impl_->mutex);
    return impl_->overlapped;
}

void ComRs232::SetReadInterval(std::chrono::milliseconds interval) {
    impl_->readIntervalMs.store(std::max<std::chrono::milliseconds::rep>(interval.count(), 0));
}

void ComRs232::WatchCancel(const std::atomic<std::uint8_t>* flag) {
    impl_->cancelFlag.store(flag);
}

void ComRs232::SetMessageSink(MessageSink sink) {
    impl_->sink = std::move(sink);
}

void ComRs232::Abrepuerto() {
    std::lock_guard lock(impl_->mutex);
    if (impl_->open) {
        return;
    }
    const SerialLine::OpenResult result = impl_->line.Open(devicePath_, line_);
    switch (result.failed) {
    case SerialLine::OpenStep::None:
        break;
    case SerialLine::OpenStep::Open:
        throw SerialError(std::string(serial_text::kOpenFailed) + portName_, result.systemError);
    case SerialLine::OpenStep::GetState:
        throw SerialError(std::string(serial_text::kGetStateFailed) + portName_,
                          result.systemError);
    case SerialLine::OpenStep::SetState:
        throw SerialError(serial_text::kSetStateFailed, result.systemError);
    }
    impl_->open = true;
}

void ComRs232::Cierrapuerto() {
    std::unique_lock lock(impl_->mutex);
    if (!impl_->open) {
        return;
    }
    // New reads and writes see a closed port from here on; one in progress is woken and
    // leaves before the device is closed.
    impl_->open = false;
    impl_->line.Wake();
    impl_->idle.wait(lock, [this] { return impl_->busy == 0; });
    impl_->line.Close();
    impl_->line.ClearWake();
}

int ComRs232::Leecaracter(std::uint8_t& byte) {
    const Impl::Use use(*impl_);
    if (!use.Open()) {
        return kReadFailed;
    }
    const Clock::time_point deadline =
        Clock::now() + std::chrono::milliseconds(impl_->readIntervalMs.load());
    const std::atomic<std::uint8_t>* const cancel = impl_->cancelFlag.load();
    const auto cancelled = [cancel] { return cancel != nullptr && cancel->load() != 0; };
    for (;;) {
        // A watched cancel flag is looked at every slice: the wait is cut into slices, and
        // a read that starts cancelled only takes a byte that is there.
        auto timeout =
            std::max(std::chrono::ceil<std::chrono::milliseconds>(deadline - Clock::now()),
                     std::chrono::milliseconds(0));
        if (cancel != nullptr) {
            timeout = cancelled() ? std::chrono::milliseconds(0) : std::min(timeout, kCancelSlice);
        }
        switch (impl_->line.ReadByte(byte, timeout)) {
        case SerialLine::ReadResult::Byte:
            return kReadByte;
        case SerialLine::ReadResult::Retry:
            continue;
        case SerialLine::ReadResult::Idle:
            if (Clock::now() >= deadline || cancelled()) {
                return kReadSilent;
            }
            continue;
        case SerialLine::ReadResult::Woken: // closed by another thread
        case SerialLine::ReadResult::Failed:
            return kReadFailed;
        }
        return kReadFailed;
    }
}

void ComRs232::Escribepuerto(std::string_view text) {
    Write(text, true);
}

void ComRs232::Escribecaracter(std::uint8_t byte) {
    const char c = static_cast<char>(byte);
    Write(std::string_view(&c, 1), false);
}

void ComRs232::Write(std::string_view bytes, bool reportPlainFailure) {
    const Impl::Use use(*impl_);
    if (!use.Open() || bytes.empty()) {
        return;
    }
    const bool overlapped = use.Overlapped();
    // Overlapped: 100 ms for the device to take the bytes. Plain: the Windows driver's
    // write time-out, 10 ms per byte plus 10 ms.
    const std::chrono::milliseconds wait =
        overlapped ? kWriteWait
                   : std::chrono::milliseconds(10) *
                             static_cast<std::chrono::milliseconds::rep>(bytes.size()) +
                         std::chrono::milliseconds(10);
    const SerialLine::WriteOutcome outcome = impl_->line.Write(bytes, Clock::now() + wait);
    if (outcome.result != SerialLine::WriteResult::Failed) {
        return; // written, or closed during the write: as on a closed port, nothing more
    }
    if (overlapped) {
        throw SerialError(serial_text::kWriteNoAnswer, outcome.systemError);
    }
    if (reportPlainFailure) {
        throw SerialError(serial_text::kPlainWriteFailed, outcome.systemError);
    }
}

std::unique_ptr<ComRs232> MakeSerialPort(int portNumber, const LineSettings& line,
                                         std::string_view devicePath) {
    auto port = std::make_unique<ComRs232>("COM" + std::to_string(portNumber), line, devicePath);
    port->SetOverlapped(true);
    return port;
}

} // namespace kelvora
