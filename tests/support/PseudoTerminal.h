// A pseudo-terminal for tests: the test holds the master side, the system under test opens
// the terminal side (Path()) as its serial device.
#pragma once

#include <algorithm>
#include <array>
#include <cerrno>
#include <chrono>
#include <cstddef>
#include <fcntl.h>
#include <gtest/gtest.h>
#include <poll.h>
#include <stdlib.h>
#include <string>
#include <string_view>
#include <termios.h>
#include <unistd.h>

namespace kelvora::testing {

// The master side of a pseudo-terminal; Path() is the device a ComRs232 opens.
class PseudoTerminal {
public:
    PseudoTerminal() {
        master_ = ::posix_openpt(O_RDWR | O_NOCTTY | O_CLOEXEC);
        if (master_ < 0 || ::grantpt(master_) != 0 || ::unlockpt(master_) != 0) {
            ADD_FAILURE() << "no pseudo-terminal: errno " << errno;
            return;
        }
        std::array<char, 128> name{};
        if (::ptsname_r(master_, name.data(), name.size()) != 0) {
            ADD_FAILURE() << "ptsname_r: errno " << errno;
            return;
        }
        path_ = name.data();
    }
    ~PseudoTerminal() { CloseMaster(); }
    PseudoTerminal(const PseudoTerminal&) = delete;
    PseudoTerminal& operator=(const PseudoTerminal&) = delete;

    const std::string& Path() const { return path_; }
    int Master() const { return master_; }
    void CloseMaster() {
        if (master_ >= 0) {
            ::close(master_);
            master_ = -1;
        }
    }
    void Write(std::string_view bytes) {
        ASSERT_EQ(::write(master_, bytes.data(), bytes.size()), static_cast<ssize_t>(bytes.size()));
    }
    // Reads up to `count` bytes, waiting at most `wait` for each one.
    std::string Read(std::size_t count,
                     std::chrono::milliseconds wait = std::chrono::milliseconds(2000)) {
        std::string bytes;
        while (bytes.size() < count) {
            pollfd fd{master_, POLLIN, 0};
            if (::poll(&fd, 1, static_cast<int>(wait.count())) <= 0) {
                break;
            }
            std::array<char, 4096> chunk{};
            const ssize_t got =
                ::read(master_, chunk.data(), std::min(chunk.size(), count - bytes.size()));
            if (got <= 0) {
                break;
            }
            bytes.append(chunk.data(), static_cast<std::size_t>(got));
        }
        return bytes;
    }
    // The line settings of the pair (the master reports the terminal side's).
    termios Settings() const {
        termios settings{};
        EXPECT_EQ(::tcgetattr(master_, &settings), 0);
        return settings;
    }

private:
    int master_ = -1;
    std::string path_;
};

} // namespace kelvora::testing
