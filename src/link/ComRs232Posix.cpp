// ComRs232 on POSIX systems: termios raw mode for the line settings, poll() for the read
// interval and the write wait, an eventfd that wakes a waiting read or write when another
// thread closes the port.
#include "link/ComRs232.h"

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <charconv>
#include <climits>
#include <condition_variable>
#include <cstdio>
#include <fcntl.h>
#include <iostream>
#include <mutex>
#include <poll.h>
#include <sys/eventfd.h>
#include <sys/file.h>
#include <sys/ioctl.h>
#include <termios.h>
#include <unistd.h>
#include <utility>

namespace kelvora {

namespace {

using Clock = std::chrono::steady_clock;

// Closes a descriptor unless released: for the steps of a partial open.
class UniqueFd {
public:
    explicit UniqueFd(int fd) : fd_(fd) {}
    ~UniqueFd() {
        if (fd_ >= 0) {
            ::close(fd_);
        }
    }
    UniqueFd(const UniqueFd&) = delete;
    UniqueFd& operator=(const UniqueFd&) = delete;
    int Get() const { return fd_; }
    int Release() { return std::exchange(fd_, -1); }

private:
    int fd_;
};

bool SpeedCode(int speed, speed_t& code) {
    struct Entry {
        int speed;
        speed_t code;
    };
    static constexpr Entry kSpeeds[] = {
        {50, B50},           {75, B75},           {110, B110},         {134, B134},
        {150, B150},         {200, B200},         {300, B300},         {600, B600},
        {1200, B1200},       {1800, B1800},       {2400, B2400},       {4800, B4800},
        {9600, B9600},       {19200, B19200},     {38400, B38400},     {57600, B57600},
        {115200, B115200},   {230400, B230400},
#ifdef B460800
        {460800, B460800},   {500000, B500000},   {576000, B576000},   {921600, B921600},
        {1000000, B1000000}, {1152000, B1152000}, {1500000, B1500000}, {2000000, B2000000},
#endif
    };
    for (const Entry& entry : kSpeeds) {
        if (entry.speed == speed) {
            code = entry.code;
            return true;
        }
    }
    return false;
}

bool DataBitsFlag(int dataBits, tcflag_t& flag) {
    switch (dataBits) {
    case 5:
        flag = CS5;
        return true;
    case 6:
        flag = CS6;
        return true;
    case 7:
        flag = CS7;
        return true;
    case 8:
        flag = CS8;
        return true;
    default:
        return false;
    }
}

bool ParityFlags(std::uint8_t parity, tcflag_t& flags) {
    switch (parity) {
    case 0:
        flags = 0;
        return true;
    case 1:
        flags = PARENB | PARODD;
        return true;
    case 2:
        flags = PARENB;
        return true;
#ifdef CMSPAR
    case 3: // mark
        flags = PARENB | PARODD | CMSPAR;
        return true;
    case 4: // space
        flags = PARENB | CMSPAR;
        return true;
#endif
    default:
        return false;
    }
}

constexpr tcflag_t kParityMask = PARENB | PARODD
#ifdef CMSPAR
                                 | CMSPAR
#endif
    ;

// Milliseconds left until the deadline, rounded up, for poll().
int MillisecondsLeft(Clock::time_point deadline) {
    const auto left = std::chrono::ceil<std::chrono::milliseconds>(deadline - Clock::now());
    return static_cast<int>(std::clamp<std::chrono::milliseconds::rep>(left.count(), 0, INT_MAX));
}

void WriteToStderr(std::string_view caption, std::string_view text) {
    std::cerr << caption << (caption.empty() ? "" : ": ") << text << '\n';
}

} // namespace

std::string DefaultDeviceForPort(int portNumber) {
    if (portNumber < 1) {
        return {};
    }
    return "/dev/ttyS" + std::to_string(portNumber - 1);
}

struct ComRs232::Impl {
    mutable std::mutex mutex;
    std::condition_variable idle; // signalled when busy drops to 0
    int fd = -1;                  // the device, valid while open or busy > 0
    int wakeFd = -1;              // eventfd, created at the first open, kept until destruction
    bool open = false;
    int busy = 0; // reads and writes using fd outside the lock
    bool overlapped = false;
    std::atomic<std::chrono::milliseconds::rep> readIntervalMs{kReadInterval.count()};
    std::atomic<const std::atomic<std::uint8_t>*> cancelFlag{nullptr};
    MessageSink sink = WriteToStderr;

    void Show(std::string_view caption, std::string_view text) const {
        if (sink) {
            sink(caption, text);
        }
    }

    // One read or write in progress: keeps the device descriptor valid until it ends.
    // Fd() is -1 when the port is not open.
    class Use {
    public:
        explicit Use(Impl& impl) : impl_(impl) {
            std::lock_guard lock(impl_.mutex);
            if (impl_.open) {
                ++impl_.busy;
                fd_ = impl_.fd;
                overlapped_ = impl_.overlapped;
            }
        }
        ~Use() {
            if (fd_ < 0) {
                return;
            }
            std::lock_guard lock(impl_.mutex);
            if (--impl_.busy == 0) {
                impl_.idle.notify_all();
            }
        }
        Use(const Use&) = delete;
        Use& operator=(const Use&) = delete;
        int Fd() const { return fd_; }
        int WakeFd() const { return impl_.wakeFd; }
        bool Overlapped() const { return overlapped_; }

    private:
        Impl& impl_;
        int fd_ = -1;
        bool overlapped_ = false;
    };
};

ComRs232::ComRs232(std::string_view portName, int speed, int dataBits, int parity, int stopBits,
                   std::string_view devicePath)
    : portName_(portName), devicePath_(devicePath), speed_(speed), dataBits_(dataBits),
      parity_(static_cast<std::uint8_t>(parity & 0xFF)), twoStopBits_(stopBits == 2),
      impl_(std::make_unique<Impl>()) {
    if (devicePath_.empty()) {
        int number = 0;
        const std::string_view name = portName_;
        const char* const first = name.data() + std::min<std::size_t>(3, name.size());
        const char* const last = name.data() + name.size();
        const auto [end, error] = std::from_chars(first, last, number);
        const bool comName =
            name.substr(0, 3) == "COM" && first != last && error == std::errc() && end == last;
        devicePath_ = comName ? DefaultDeviceForPort(number) : portName_;
    }
}

ComRs232::~ComRs232() {
    try {
        if (IsOpen()) {
            impl_->Show("DEBUG", serial_text::kCloseInDestructor);
            Cierrapuerto();
        }
    } catch (...) {
        // A destructor never throws; the close below still releases everything.
    }
    if (impl_->fd >= 0) {
        ::close(impl_->fd);
    }
    if (impl_->wakeFd >= 0) {
        ::close(impl_->wakeFd);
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
    const std::string openFailed = std::string(serial_text::kOpenFailed) + portName_;

    if (impl_->wakeFd < 0) {
        impl_->wakeFd = ::eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK);
        if (impl_->wakeFd < 0) {
            throw SerialError(openFailed, errno);
        }
    }

    UniqueFd device(::open(devicePath_.c_str(), O_RDWR | O_NOCTTY | O_NONBLOCK | O_CLOEXEC));
    if (device.Get() < 0) {
        throw SerialError(openFailed, errno);
    }
    // No sharing: a second port object on the same device is refused while this one holds it.
    if (::flock(device.Get(), LOCK_EX | LOCK_NB) != 0) {
        throw SerialError(openFailed, errno);
    }

    termios settings{};
    if (::tcgetattr(device.Get(), &settings) != 0) {
        throw SerialError(std::string(serial_text::kGetStateFailed) + portName_, errno);
    }

    speed_t speedCode{};
    tcflag_t sizeFlag{};
    tcflag_t parityFlags{};
    if (!SpeedCode(speed_, speedCode) || !DataBitsFlag(dataBits_, sizeFlag) ||
        !ParityFlags(parity_, parityFlags)) {
        throw SerialError(serial_text::kSetStateFailed, EINVAL);
    }
    ::cfmakeraw(&settings);
    settings.c_iflag &= ~static_cast<tcflag_t>(IXON | IXOFF | IXANY);
    settings.c_cflag &= ~static_cast<tcflag_t>(CSIZE | kParityMask | CSTOPB | CRTSCTS);
    settings.c_cflag |= sizeFlag | parityFlags | CLOCAL | CREAD;
    if (twoStopBits_) {
        settings.c_cflag |= CSTOPB;
    }
    settings.c_cc[VMIN] = 0;
    settings.c_cc[VTIME] = 0;
    if (::cfsetispeed(&settings, speedCode) != 0 || ::cfsetospeed(&settings, speedCode) != 0) {
        throw SerialError(serial_text::kSetStateFailed, errno);
    }
    if (::tcsetattr(device.Get(), TCSANOW, &settings) != 0) {
        // A pseudo-terminal drops the parity bits, and when nothing else changed the call
        // reports EINVAL. Whatever was refused, the read-back check below decides.
        if (errno != EINVAL || parityFlags == 0) {
            throw SerialError(serial_text::kSetStateFailed, errno);
        }
    }
    // Check what the line took, parity aside (pseudo-terminals never keep it).
    termios applied{};
    if (::tcgetattr(device.Get(), &applied) != 0) {
        throw SerialError(serial_text::kSetStateFailed, errno);
    }
    const tcflag_t checked = CSIZE | CSTOPB | CLOCAL | CREAD | CRTSCTS;
    if ((applied.c_cflag & checked) != (settings.c_cflag & checked) ||
        ::cfgetospeed(&applied) != speedCode || ::cfgetispeed(&applied) != speedCode) {
        throw SerialError(serial_text::kSetStateFailed, EINVAL);
    }

    // DTR and RTS stay raised while the port is open.
    int lines = TIOCM_DTR | TIOCM_RTS;
    if (::ioctl(device.Get(), TIOCMBIS, &lines) != 0 && errno != ENOTTY && errno != EINVAL) {
        throw SerialError(serial_text::kSetStateFailed, errno);
    }
    // Bytes an earlier client left unread are not this session's.
    if (::tcflush(device.Get(), TCIOFLUSH) != 0) {
        throw SerialError(serial_text::kSetStateFailed, errno);
    }

    impl_->fd = device.Release();
    impl_->open = true;
}

void ComRs232::Cierrapuerto() {
    std::unique_lock lock(impl_->mutex);
    if (!impl_->open) {
        return;
    }
    // New reads and writes see a closed port from here on; one in progress is woken and
    // leaves before the descriptor is closed.
    impl_->open = false;
    const std::uint64_t one = 1;
    if (::write(impl_->wakeFd, &one, sizeof one) < 0) {
        // Cannot fail: the counter is far from its maximum. The wait below still ends
        // when the operation's own interval passes.
    }
    impl_->idle.wait(lock, [this] { return impl_->busy == 0; });
    ::close(impl_->fd);
    impl_->fd = -1;
    std::uint64_t drained = 0;
    if (::read(impl_->wakeFd, &drained, sizeof drained) < 0) {
        // Nothing to drain (EAGAIN): no wake was pending.
    }
}

int ComRs232::Leecaracter(std::uint8_t& byte) {
    const Impl::Use use(*impl_);
    if (use.Fd() < 0) {
        return kReadFailed;
    }
    const Clock::time_point deadline =
        Clock::now() + std::chrono::milliseconds(impl_->readIntervalMs.load());
    const std::atomic<std::uint8_t>* const cancel = impl_->cancelFlag.load();
    const auto cancelled = [cancel] { return cancel != nullptr && cancel->load() != 0; };
    for (;;) {
        pollfd fds[2] = {{use.Fd(), POLLIN, 0}, {use.WakeFd(), POLLIN, 0}};
        // A watched cancel flag is looked at every slice: the wait is cut into slices, and
        // a read that starts cancelled only takes a byte that is there.
        int timeout = MillisecondsLeft(deadline);
        if (cancel != nullptr) {
            timeout = cancelled() ? 0 : std::min(timeout, static_cast<int>(kCancelSlice.count()));
        }
        const int ready = ::poll(fds, 2, timeout);
        if (ready < 0) {
            if (errno == EINTR) {
                continue;
            }
            return kReadFailed;
        }
        if (fds[1].revents != 0) {
            return kReadFailed; // closed by another thread
        }
        if (ready == 0) {
            if (Clock::now() >= deadline || cancelled()) {
                return kReadSilent;
            }
            continue;
        }
        if ((fds[0].revents & POLLIN) != 0) {
            unsigned char value = 0;
            const ssize_t got = ::read(use.Fd(), &value, 1);
            if (got == 1) {
                byte = value;
                return kReadByte;
            }
            if (got < 0 && (errno == EAGAIN || errno == EINTR)) {
                continue;
            }
            return kReadFailed; // end of file or an error such as EIO: the device hung up
        }
        if ((fds[0].revents & (POLLHUP | POLLERR | POLLNVAL)) != 0) {
            return kReadFailed;
        }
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
    if (use.Fd() < 0 || bytes.empty()) {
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
    const Clock::time_point deadline = Clock::now() + wait;

    auto fail = [&](int error) {
        if (overlapped) {
            throw SerialError(serial_text::kWriteNoAnswer, error);
        }
        if (reportPlainFailure) {
            throw SerialError(serial_text::kPlainWriteFailed, error);
        }
    };

    std::size_t done = 0;
    while (done < bytes.size()) {
        const ssize_t wrote = ::write(use.Fd(), bytes.data() + done, bytes.size() - done);
        if (wrote > 0) {
            done += static_cast<std::size_t>(wrote);
            continue;
        }
        if (wrote < 0 && errno == EINTR) {
            continue;
        }
        if (wrote < 0 && errno != EAGAIN) {
            fail(errno);
            return;
        }
        // The device is full: wait for room, or for a close from another thread.
        pollfd fds[2] = {{use.Fd(), POLLOUT, 0}, {use.WakeFd(), POLLIN, 0}};
        const int ready = ::poll(fds, 2, MillisecondsLeft(deadline));
        if (ready < 0) {
            if (errno == EINTR) {
                continue;
            }
            fail(errno);
            return;
        }
        if (fds[1].revents != 0) {
            return; // closed during the write: as on a closed port, nothing more
        }
        if (ready == 0) {
            if (Clock::now() >= deadline) {
                fail(ETIMEDOUT);
                return;
            }
            continue;
        }
        if ((fds[0].revents & POLLOUT) == 0) {
            fail(EIO); // POLLHUP, POLLERR: the device hung up
            return;
        }
    }
}

} // namespace kelvora
