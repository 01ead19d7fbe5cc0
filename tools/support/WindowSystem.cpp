/*
 * Checks, before Qt starts, whether the window system it would choose can be reached, and returns
 * a sentence saying why not when it cannot. WindowSystemProblem reads QT_QPA_PLATFORM, DISPLAY and
 * WAYLAND_DISPLAY to pick X or Wayland. The X path parses the name with ParseXDisplayName and then
 * tries a Unix socket or a TCP port. The Wayland path tries a Unix socket. Every probe socket is
 * held by UniqueFd and closed when it leaves scope.
 */
#include "support/WindowSystem.h"

#include "platform/posix/UniqueFd.h"

#include <cerrno>
#include <charconv>
#include <cstdlib>
#include <cstring>
#include <netdb.h>
#include <poll.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

namespace kelvora {
namespace {

// X servers listen on TCP port 6000 plus the display number, so display 1 on a remote host is port
// 6001.
constexpr int kXTcpPortBase = 6000;
constexpr int kConnectTimeoutMs = 2000;

std::string Environment(const char* name) {
    const char* value = std::getenv(name);
    return value != nullptr ? std::string(value) : std::string();
}

// Whether a stream socket of the Unix domain accepts a connection at `path`; a leading
// NUL names an abstract socket.
bool UnixSocketAccepts(std::string_view path) {
    sockaddr_un address{};
    address.sun_family = AF_UNIX;
    // sun_path has a fixed size, so a name that does not fit fails without a connection attempt.
    if (path.empty() || path.size() >= sizeof(address.sun_path)) {
        return false;
    }
    std::memcpy(address.sun_path, path.data(), path.size());
    const UniqueFd socket(::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0));
    if (socket.Get() < 0) {
        return false;
    }
    // The length counts only the path bytes, not sizeof(sockaddr_un), so an abstract name's
    // leading NUL is part of the address and no terminator is added.
    const auto length = static_cast<socklen_t>(offsetof(sockaddr_un, sun_path) + path.size());
    return ::connect(socket.Get(), reinterpret_cast<const sockaddr*>(&address), length) == 0;
}

// Whether `host` accepts a TCP connection on `port` within the time-out.
bool TcpPortAccepts(const std::string& host, int port) {
    addrinfo hints{};
    hints.ai_family = AF_UNSPEC;
    hints.ai_socktype = SOCK_STREAM;
    addrinfo* found = nullptr;
    if (::getaddrinfo(host.c_str(), std::to_string(port).c_str(), &hints, &found) != 0) {
        return false;
    }
    bool accepted = false;
    // Each resolved address is tried in turn until one accepts.
    for (const addrinfo* entry = found; entry != nullptr && !accepted; entry = entry->ai_next) {
        const UniqueFd socket(
            ::socket(entry->ai_family, entry->ai_socktype | SOCK_NONBLOCK | SOCK_CLOEXEC, 0));
        if (socket.Get() < 0) {
            continue;
        }
        if (::connect(socket.Get(), entry->ai_addr, entry->ai_addrlen) == 0) {
            accepted = true;
            break;
        }
        // A non-blocking connect reports EINPROGRESS while pending; any other error skips to the
        // next address.
        if (errno != EINPROGRESS) {
            continue;
        }
        pollfd wait{socket.Get(), POLLOUT, 0};
        int error = 0;
        socklen_t size = sizeof(error);
        // Poll returns 1 once the connect has finished or failed, and SO_ERROR tells which; a
        // time-out returns 0, so this address counts as not accepting.
        accepted = ::poll(&wait, 1, kConnectTimeoutMs) == 1 &&
                   ::getsockopt(socket.Get(), SOL_SOCKET, SO_ERROR, &error, &size) == 0 &&
                   error == 0;
    }
    ::freeaddrinfo(found);
    return accepted;
}

bool XDisplayReachable(const XDisplayName& display) {
    if (display.host.empty() || display.host == "unix") {
        // For example, ":0" probes /tmp/.X11-unix/X0.
        const std::string path = "/tmp/.X11-unix/X" + std::to_string(display.number);
        // Servers listen on the abstract socket, the file, or both.
        return UnixSocketAccepts(std::string(1, '\0') + path) || UnixSocketAccepts(path);
    }
    return TcpPortAccepts(display.host, kXTcpPortBase + display.number);
}

std::optional<std::string> XProblem(const std::string& display) {
    const std::optional<XDisplayName> name = ParseXDisplayName(display);
    if (!name) {
        return "DISPLAY=" + display + " is not an X display name";
    }
    if (!XDisplayReachable(*name)) {
        return "no X server answers at DISPLAY=" + display;
    }
    return std::nullopt;
}

std::optional<std::string> WaylandProblem(const std::string& display) {
    // A relative name such as "wayland-0" becomes "$XDG_RUNTIME_DIR/wayland-0".
    const std::string path =
        display.starts_with('/') ? display : Environment("XDG_RUNTIME_DIR") + "/" + display;
    if (!UnixSocketAccepts(path)) {
        return "no Wayland compositor answers at WAYLAND_DISPLAY=" + display;
    }
    return std::nullopt;
}

} // namespace

std::optional<XDisplayName> ParseXDisplayName(std::string_view name) {
    // The last colon is the split point, so "::1:0" keeps host "::1" with number 0.
    const std::size_t colon = name.rfind(':');
    if (colon == std::string_view::npos) {
        return std::nullopt;
    }
    std::string_view number = name.substr(colon + 1);
    // The screen suffix is dropped: "host:2.1" yields number 2.
    number = number.substr(0, number.find('.'));
    XDisplayName parsed;
    parsed.host = std::string(name.substr(0, colon));
    const auto [end, error] =
        std::from_chars(number.data(), number.data() + number.size(), parsed.number);
    // The upper bound keeps 6000 + N within the TCP port range, so 59535 is the largest number
    // accepted.
    if (number.empty() || error != std::errc{} || end != number.data() + number.size() ||
        parsed.number < 0 || parsed.number > 65535 - kXTcpPortBase) {
        return std::nullopt;
    }
    return parsed;
}

std::optional<std::string> WindowSystemProblem() {
    const std::string platform = Environment("QT_QPA_PLATFORM");
    const std::string display = Environment("DISPLAY");
    const std::string wayland = Environment("WAYLAND_DISPLAY");
    // Platforms such as offscreen need no window system, so there is nothing to check.
    if (!platform.empty() && !platform.starts_with("xcb") && !platform.starts_with("wayland")) {
        return std::nullopt;
    }
    if (platform.starts_with("wayland")) {
        return wayland.empty() ? std::optional<std::string>("WAYLAND_DISPLAY is not set")
                               : WaylandProblem(wayland);
    }
    // With no platform named or with xcb, a set DISPLAY is checked ahead of WAYLAND_DISPLAY.
    if (!display.empty()) {
        return XProblem(display);
    }
    // Wayland is a fallback only when no platform is named; xcb without DISPLAY reports the
    // missing variable.
    if (!wayland.empty() && platform.empty()) {
        return WaylandProblem(wayland);
    }
    return "DISPLAY is not set";
}

} // namespace kelvora
