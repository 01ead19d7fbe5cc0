// Whether the console window can be shown: Qt ends the program (abort) when the window
// system it would use cannot be reached, so the scan command asks first.
//
// Contract
// - Thread: any; reads the environment and tries one connection, closed at once.
// - A platform other than xcb or wayland named by QT_QPA_PLATFORM (offscreen, vnc, ...) is
//   taken as it is. Otherwise an X display named by DISPLAY must accept a connection on
//   its socket ("[host]:N[.S]": the local socket /tmp/.X11-unix/XN, or TCP port 6000 + N
//   of the host, waiting at most 2 s), or a Wayland socket named by WAYLAND_DISPLAY must.
//   An X server that refuses the client later (authorization) is not detected here.
#pragma once

#include <optional>
#include <string>
#include <string_view>

namespace kelvora {

// An X display name taken apart: host ("" or "unix" for the local socket) and number.
struct XDisplayName {
    std::string host;
    int number = 0;
};
std::optional<XDisplayName> ParseXDisplayName(std::string_view name);

// Nothing when a window system can be reached, else why not (a sentence naming the
// variable and its value).
std::optional<std::string> WindowSystemProblem();

} // namespace kelvora
