// `kelvora scan`: one scan from a tracer on a serial port, with the terminal view on
// stderr and the results on stdout.
//
// Contract
// - Thread: the caller's (the program's main thread runs the session). Ctrl-C (SIGINT) and
//   SIGTERM set the session's cancel flag while the scan runs ("Cancelado por el usuario"
//   is shown at the next silent read); a second Ctrl-C ends the program at once.
// - Settings: the saved port settings, each overridden for this run by the option given.
//   The device: --device PATH, else the one mapped to "COM<port>".
// - "KelvoraLog.txt" in the current directory is replaced after each pass (and after a
//   session that ended on a port failure); a log that cannot be written is skipped.
// - Exit codes: 0 the session ended with the port open (results printed); 1 cancelled, or
//   the session stopped on a port failure (message on stderr); 2 the port could not be
//   opened (the message names the port and its device) or the arguments are wrong; 3 the
//   session ended without a trace (the results are printed, with a message on stderr).
// - --console: the session console window shows the scan (modal, on this thread, which
//   then is the UI thread; the session runs on the console's worker), and the terminal view
//   still reports on stderr. Its modal result gives the exit code: 1 (OK) the results as
//   above; 2 (Cancel) 2 when the port could not be opened, else 1 (Cancel, Esc, Ctrl-C,
//   or the session stopped on a port failure and the user then cancelled). It needs a
//   window system (DISPLAY or WAYLAND_DISPLAY, or QT_QPA_PLATFORM set): without one, exit
//   2 before anything is opened.
#pragma once

#include <optional>
#include <ostream>
#include <string>

namespace kelvora {

struct ScanRequest {
    int port = 1;
    std::optional<std::string> device;
    std::optional<std::string> protocol; // "oma" or "hoya"
    std::optional<int> baud;
    std::optional<std::string> parity; // "none", "odd", "even"
    std::optional<int> stopBits;       // 1 or 2
    int scanMode = 3;
    bool json = false;
    bool console = false; // the session console window
    // Read interval of the serial port in milliseconds (tests shorten it); 0: the port's own.
    int readIntervalMs = 0;
};

// The whole command; `interactive` chooses the terminal view's redrawn line.
int RunScan(const ScanRequest& request, std::ostream& out, std::ostream& err, bool interactive);

} // namespace kelvora
