// A file descriptor closed when it leaves scope, unless released: for the steps of a
// partial open, and for descriptors used within one function.
#pragma once

#include <unistd.h>
#include <utility>

namespace kelvora {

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
    // Hands the descriptor over; the object no longer closes it.
    int Release() { return std::exchange(fd_, -1); }

private:
    int fd_;
};

} // namespace kelvora
