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
//   opened (the message names the port and its device) or the arguments are wrong.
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
    // Read interval of the serial port in milliseconds (tests shorten it); 0: the port's own.
    int readIntervalMs = 0;
};

// The whole command; `interactive` chooses the terminal view's redrawn line.
int RunScan(const ScanRequest& request, std::ostream& out, std::ostream& err, bool interactive);

} // namespace kelvora
