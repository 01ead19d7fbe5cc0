// SerialLine on POSIX systems: termios raw mode for the line settings, poll() for the waits,
// an eventfd beside the device in the same poll() that another thread's Wake makes
// readable, and flock so that no two ports hold one device.
#include "link/SerialLine.h"
#include "platform/posix/UniqueFd.h"

#include <algorithm>
#include <cerrno>
#include <climits>
#include <fcntl.h>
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

int PollTimeout(std::chrono::milliseconds timeout) {
    return static_cast<int>(
        std::clamp<std::chrono::milliseconds::rep>(timeout.count(), 0, INT_MAX));
}

SerialLine::OpenResult Failed(SerialLine::OpenStep step, int error) {
    return {step, error};
}

} // namespace

std::string DefaultDeviceForPort(int portNumber) {
    if (portNumber < 1) {
        return {};
    }
    return "/dev/ttyS" + std::to_string(portNumber - 1);
}

struct SerialLine::Handles {
    int fd = -1;     // the device while open
    int wakeFd = -1; // eventfd, created at the first open, kept until destruction
};

SerialLine::SerialLine() : handles_(std::make_unique<Handles>()) {}

SerialLine::~SerialLine() {
    if (handles_->fd >= 0) {
        ::close(handles_->fd);
    }
    if (handles_->wakeFd >= 0) {
        ::close(handles_->wakeFd);
    }
}

SerialLine::OpenResult SerialLine::Open(const std::string& path, const LineSettings& line) {
    if (handles_->wakeFd < 0) {
        handles_->wakeFd = ::eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK);
        if (handles_->wakeFd < 0) {
            return Failed(OpenStep::Open, errno);
        }
    }

    UniqueFd device(::open(path.c_str(), O_RDWR | O_NOCTTY | O_NONBLOCK | O_CLOEXEC));
    if (device.Get() < 0) {
        return Failed(OpenStep::Open, errno);
    }
    // No sharing: a second port on the same device is refused while this one holds it.
    if (::flock(device.Get(), LOCK_EX | LOCK_NB) != 0) {
        return Failed(OpenStep::Open, errno);
    }

    termios settings{};
    if (::tcgetattr(device.Get(), &settings) != 0) {
        return Failed(OpenStep::GetState, errno);
    }

    speed_t speedCode{};
    tcflag_t sizeFlag{};
    tcflag_t parityFlags{};
    if (!SpeedCode(line.speed, speedCode) || !DataBitsFlag(line.dataBits, sizeFlag) ||
        !ParityFlags(line.ParityCode(), parityFlags)) {
        return Failed(OpenStep::SetState, EINVAL);
    }
    ::cfmakeraw(&settings);
    settings.c_iflag &= ~static_cast<tcflag_t>(IXON | IXOFF | IXANY);
    settings.c_cflag &= ~static_cast<tcflag_t>(CSIZE | kParityMask | CSTOPB | CRTSCTS);
    settings.c_cflag |= sizeFlag | parityFlags | CLOCAL | CREAD;
    if (line.TwoStopBits()) {
        settings.c_cflag |= CSTOPB;
    }
    settings.c_cc[VMIN] = 0;
    settings.c_cc[VTIME] = 0;
    if (::cfsetispeed(&settings, speedCode) != 0 || ::cfsetospeed(&settings, speedCode) != 0) {
        return Failed(OpenStep::SetState, errno);
    }
    if (::tcsetattr(device.Get(), TCSANOW, &settings) != 0) {
        // A pseudo-terminal drops the parity bits, and when nothing else changed the call
        // reports EINVAL. Whatever was refused, the read-back check below decides.
        if (errno != EINVAL || parityFlags == 0) {
            return Failed(OpenStep::SetState, errno);
        }
    }
    // Check what the line took, parity aside (pseudo-terminals never keep it).
    termios applied{};
    if (::tcgetattr(device.Get(), &applied) != 0) {
        return Failed(OpenStep::SetState, errno);
    }
    const tcflag_t checked = CSIZE | CSTOPB | CLOCAL | CREAD | CRTSCTS;
    if ((applied.c_cflag & checked) != (settings.c_cflag & checked) ||
        ::cfgetospeed(&applied) != speedCode || ::cfgetispeed(&applied) != speedCode) {
        return Failed(OpenStep::SetState, EINVAL);
    }

    // DTR and RTS stay raised while the port is open.
    int lines = TIOCM_DTR | TIOCM_RTS;
    if (::ioctl(device.Get(), TIOCMBIS, &lines) != 0 && errno != ENOTTY && errno != EINVAL) {
        return Failed(OpenStep::SetState, errno);
    }
    // Bytes an earlier client left unread are not this session's.
    if (::tcflush(device.Get(), TCIOFLUSH) != 0) {
        return Failed(OpenStep::SetState, errno);
    }

    handles_->fd = device.Release();
    return {};
}

void SerialLine::Close() {
    if (handles_->fd >= 0) {
        ::close(handles_->fd);
        handles_->fd = -1;
    }
}

void SerialLine::Wake() {
    const std::uint64_t one = 1;
    if (handles_->wakeFd >= 0 && ::write(handles_->wakeFd, &one, sizeof one) < 0) {
        // Cannot fail: the counter is far from its maximum. A wait still ends when its own
        // interval passes.
    }
}

void SerialLine::ClearWake() {
    std::uint64_t drained = 0;
    if (handles_->wakeFd >= 0 && ::read(handles_->wakeFd, &drained, sizeof drained) < 0) {
        // Nothing to drain (EAGAIN): no wake was pending.
    }
}

SerialLine::ReadResult SerialLine::ReadByte(std::uint8_t& byte, std::chrono::milliseconds timeout) {
    pollfd fds[2] = {{handles_->fd, POLLIN, 0}, {handles_->wakeFd, POLLIN, 0}};
    const int ready = ::poll(fds, 2, PollTimeout(timeout));
    if (ready < 0) {
        return errno == EINTR ? ReadResult::Retry : ReadResult::Failed;
    }
    if (fds[1].revents != 0) {
        return ReadResult::Woken; // closed by another thread
    }
    if (ready == 0) {
        return ReadResult::Idle;
    }
    if ((fds[0].revents & POLLIN) != 0) {
        unsigned char value = 0;
        const ssize_t got = ::read(handles_->fd, &value, 1);
        if (got == 1) {
            byte = value;
            return ReadResult::Byte;
        }
        if (got < 0 && (errno == EAGAIN || errno == EINTR)) {
            return ReadResult::Retry;
        }
        return ReadResult::Failed; // end of file or an error such as EIO: the device hung up
    }
    if ((fds[0].revents & (POLLHUP | POLLERR | POLLNVAL)) != 0) {
        return ReadResult::Failed;
    }
    return ReadResult::Retry;
}

SerialLine::WriteOutcome SerialLine::Write(std::string_view bytes, Clock::time_point deadline) {
    std::size_t done = 0;
    while (done < bytes.size()) {
        const ssize_t wrote = ::write(handles_->fd, bytes.data() + done, bytes.size() - done);
        if (wrote > 0) {
            done += static_cast<std::size_t>(wrote);
            continue;
        }
        if (wrote < 0 && errno == EINTR) {
            continue;
        }
        if (wrote < 0 && errno != EAGAIN) {
            return {WriteResult::Failed, errno};
        }
        // The device is full: wait for room, or for a wake from another thread.
        pollfd fds[2] = {{handles_->fd, POLLOUT, 0}, {handles_->wakeFd, POLLIN, 0}};
        const int ready = ::poll(fds, 2, MillisecondsLeft(deadline));
        if (ready < 0) {
            if (errno == EINTR) {
                continue;
            }
            return {WriteResult::Failed, errno};
        }
        if (fds[1].revents != 0) {
            return {WriteResult::Woken, 0};
        }
        if (ready == 0) {
            if (Clock::now() >= deadline) {
                return {WriteResult::Failed, ETIMEDOUT};
            }
            continue;
        }
        if ((fds[0].revents & POLLOUT) == 0) {
            return {WriteResult::Failed, EIO}; // POLLHUP, POLLERR: the device hung up
        }
    }
    return {WriteResult::Done, 0};
}

} // namespace kelvora
