/*
 * Wraps the controlling side of a POSIX pseudo-terminal whose other side is the device the system
 * opens as a serial port. Open creates it, makes the controlling side non-blocking, and briefly
 * opens the device to set raw mode. Once that handle is closed, a POLLHUP on master_ shows when no
 * one holds the device. HungUp and WaitForOpen watch for that state, Read and Write move bytes,
 * and every wait is sliced so that stopRequested_ is checked at least every 50 ms. Write can pace
 * its output to a baud rate. Close resets master_ to -1, so Open can be called again.
 */
#include "sim/PseudoTerminal.h"

#include "platform/posix/UniqueFd.h"

#include <algorithm>
#include <array>
#include <cerrno>
#include <cstdint>
#include <fcntl.h>
#include <poll.h>
#include <system_error>
#include <termios.h>
#include <thread>
#include <unistd.h>
#include <utility>

namespace kelvora {
namespace {

using Clock = std::chrono::steady_clock;
using std::chrono::milliseconds;

// Upper bound on a single poll(): a stop request is noticed within this time.
constexpr milliseconds kPollSlice{50}; // longest poll() between stop checks

// Reads errno at the point of the throw, so it must be called right after the failing call.
[[noreturn]] void ThrowSystemError(const char* what) {
    throw std::system_error(errno, std::generic_category(), what);
}

} // namespace

PseudoTerminal::PseudoTerminal(std::function<bool()> stopRequested)
    : stopRequested_(std::move(stopRequested)) {}

PseudoTerminal::~PseudoTerminal() {
    Close();
}

void PseudoTerminal::Close() {
    if (master_ >= 0) {
        ::close(master_);
        master_ = -1;
    }
}

std::string PseudoTerminal::Open() {
    // Releases a previous pseudo-terminal, so repeated Open calls do not leak descriptors.
    Close();
    const int fd = ::posix_openpt(O_RDWR | O_NOCTTY | O_CLOEXEC);
    if (fd < 0) {
        ThrowSystemError("posix_openpt");
    }
    // Stored before the later steps so that if one of them throws, Close or the destructor still
    // releases the descriptor.
    master_ = fd;
    if (::grantpt(fd) != 0) {
        ThrowSystemError("grantpt");
    }
    if (::unlockpt(fd) != 0) {
        ThrowSystemError("unlockpt");
    }
    // ptsname_r fails rather than truncating when the path does not fit in 128 bytes.
    std::array<char, 128> name{};
    if (::ptsname_r(fd, name.data(), name.size()) != 0) {
        ThrowSystemError("ptsname_r");
    }
    // Non-blocking, so read and write return EAGAIN instead of blocking; Read and Write retry on
    // EAGAIN.
    const int flags = ::fcntl(fd, F_GETFL);
    if (flags < 0 || ::fcntl(fd, F_SETFL, flags | O_NONBLOCK) != 0) {
        ThrowSystemError("fcntl");
    }
    // Raw mode on the terminal side: without it bytes such as 0x03, 0x11 and 0x13 are
    // eaten. Opening and closing it once also makes the pseudo-terminal report the
    // hang-up that tells when nobody holds it.
    const UniqueFd terminal(::open(name.data(), O_RDWR | O_NOCTTY | O_CLOEXEC));
    if (terminal.Get() < 0) {
        ThrowSystemError("open");
    }
    termios settings{};
    if (::tcgetattr(terminal.Get(), &settings) != 0) {
        ThrowSystemError("tcgetattr");
    }
    ::cfmakeraw(&settings);
    if (::tcsetattr(terminal.Get(), TCSANOW, &settings) != 0) {
        ThrowSystemError("tcsetattr");
    }
    // `terminal` closes when it goes out of scope, so after Open returns nobody holds the device
    // and HungUp reports true until the system opens it.
    return name.data();
}

// Sleeps in slices of at most kOpenCheck, so a 50 ms sleep runs as 20, 20 and 10 ms. Returns true
// once the deadline is reached, and false as soon as a stop is seen.
bool PseudoTerminal::Sleep(milliseconds duration) const {
    const Clock::time_point end = Clock::now() + duration;
    while (!StopRequested()) {
        const Clock::time_point now = Clock::now();
        if (now >= end) {
            return true;
        }
        std::this_thread::sleep_for(std::min<Clock::duration>(end - now, kOpenCheck));
    }
    return false;
}

// Returns revents, or 0 on time-out or EINTR. Any other poll failure becomes POLLERR, which every
// caller treats as a closed line.
int PseudoTerminal::Poll(short events, milliseconds wait) const {
    pollfd fd{master_, events, 0};
    const int result = ::poll(&fd, 1, static_cast<int>(wait.count()));
    if (result < 0) {
        return errno == EINTR ? 0 : POLLERR;
    }
    return result == 0 ? 0 : fd.revents;
}

// (A fresh pseudo-terminal reports no hang-up before its terminal side was opened once;
// Open opens and closes it.)
bool PseudoTerminal::HungUp() const {
    // A zero time-out makes this a non-blocking check.
    return (Poll(POLLIN, milliseconds(0)) & POLLHUP) != 0;
}

LineIo PseudoTerminal::WaitForOpen() const {
    // Rechecks every kOpenCheck (20 ms) while the device is unheld.
    while (HungUp()) {
        if (!Sleep(kOpenCheck)) {
            return LineIo::Stopped;
        }
    }
    // Checked once more, so a stop that arrives just as the line opens still wins.
    return StopRequested() ? LineIo::Stopped : LineIo::Ok;
}

// Returns Ok after a single read of up to 4096 bytes, so callers loop until they have a complete
// packet.
LineIo PseudoTerminal::Read(std::string& into, milliseconds wait) {
    const Clock::time_point end = Clock::now() + wait;
    for (;;) {
        if (StopRequested()) {
            return LineIo::Stopped;
        }
        const Clock::time_point now = Clock::now();
        if (now >= end) {
            return LineIo::Timeout;
        }
        // Rounds up, so 0.3 ms remaining gives a 1 ms poll instead of a zero-wait spin; it is
        // capped at kPollSlice so the stop check recurs.
        const auto slice = std::min(std::chrono::ceil<milliseconds>(end - now), kPollSlice);
        const int revents = Poll(POLLIN, slice);
        if ((revents & POLLIN) != 0) {
            std::array<char, 4096> buffer{};
            const ssize_t got = ::read(master_, buffer.data(), buffer.size());
            if (got > 0) {
                into.append(buffer.data(), static_cast<std::size_t>(got));
                return LineIo::Ok;
            }
            // POLLIN can be reported without data being available; the loop then retries within
            // the same deadline.
            if (got < 0 && (errno == EAGAIN || errno == EINTR)) {
                continue;
            }
            return LineIo::Closed; // EIO: nobody holds the terminal side any more
        }
        // A hang-up with no pending data means the system has closed the device.
        if ((revents & (POLLHUP | POLLERR | POLLNVAL)) != 0) {
            return LineIo::Closed;
        }
    }
}

LineIo PseudoTerminal::Write(std::string_view bytes, int baud, milliseconds stallLimit) {
    const Clock::time_point start = Clock::now();
    Clock::time_point lastProgress = start;
    std::size_t sent = 0;
    while (sent < bytes.size()) {
        if (StopRequested()) {
            return LineIo::Stopped;
        }
        // At 9600 baud a chunk is 9 bytes, about 9.4 ms of line time; below 1000 baud it is 1
        // byte.
        std::size_t chunk = bytes.size() - sent;
        if (baud > 0) {
            // About 10 ms of the line at a time.
            chunk =
                std::min(chunk, std::max<std::size_t>(1, static_cast<std::size_t>(baud) / 1000));
        }
        const ssize_t written = ::write(master_, bytes.data() + sent, chunk);
        if (written > 0) {
            sent += static_cast<std::size_t>(written);
            lastProgress = Clock::now();
            if (baud > 0) {
                // 10 bits a byte: start, 8 data bits, stop.
                const auto due = start + std::chrono::nanoseconds(static_cast<std::int64_t>(sent) *
                                                                  10'000'000'000LL / baud);
                while (Clock::now() < due) {
                    if (StopRequested()) {
                        return LineIo::Stopped;
                    }
                    std::this_thread::sleep_for(
                        std::min<Clock::duration>(due - Clock::now(), kOpenCheck));
                }
            }
            continue;
        }
        if (written < 0 && errno == EINTR) {
            continue;
        }
        // Any error other than EINTR or EAGAIN is taken as the system having let go of the line.
        if (written < 0 && errno != EAGAIN) {
            return LineIo::Closed;
        }
        // The pseudo-terminal is full: wait until the system reads.
        if (Clock::now() - lastProgress >= stallLimit) {
            return LineIo::Timeout;
        }
        // Waits at most 50 ms for space, then loops back to recheck the stop request and the stall
        // limit.
        const int revents = Poll(POLLOUT, kPollSlice);
        if ((revents & (POLLHUP | POLLERR | POLLNVAL)) != 0) {
            return LineIo::Closed;
        }
    }
    return LineIo::Ok;
}

} // namespace kelvora
