// `kelvora scan`: one scan from a tracer on a serial port, with the terminal view on
// stderr and the results on stdout.
//
// Contract
// - Thread: the caller's (the program's main thread runs the session). Ctrl-C (SIGINT) and
//   SIGTERM set the session's cancel flag while the scan runs ("Cancelado por el usuario"
//   is shown at the next byte or within half a second of silence); a second Ctrl-C ends the
//   program at once.
// - Settings: the saved port settings, each overridden for this run by the option given.
//   The device: --device PATH, else the one mapped to "COM<port>".
// - "KelvoraLog.txt" in the current directory is replaced after each pass (and after a
//   session that ended on a port failure); a log that cannot be written is skipped.
// - Exit codes: 0 the session ended with the port open (results printed); 1 cancelled, or
//   the session stopped on a port failure (message on stderr); 2 the port could not be
//   opened or the arguments are wrong; 3 the session ended without a trace (the results
//   are printed, with a message on stderr); 4 the device disappeared (its reads fail for good,
//   or a write failed as on a device that is gone: EIO, ENXIO, ENODEV), at any moment of
//   the session, also while waiting for the first packet; 5 the tracer fell silent for
//   `timeoutSeconds` once the dialogue had begun (no limit while waiting for the tracer's
//   first byte). Each message names the device; a port failure's message is
//   PortFailureText. Exit codes 4 and 5 come from the session's line watch, which only the
//   command line sets: the console (--console) keeps waiting until the user cancels.
// - Cancel: Ctrl-C is seen within half a second, also while a packet is arriving (the
//   packet layer reads the cancel flag after every byte, the port watches it while it
//   waits).
// - --console: the session console window shows the scan (modal, on this thread, which
//   then is the UI thread; the session runs on the console's worker), and the terminal view
//   still reports on stderr. Its modal result gives the exit code: 1 (OK) the results as
//   above; 2 (Cancel) 2 when the port could not be opened, else 1 (Cancel, Esc, Ctrl-C,
//   or the session stopped on a port failure and the user then cancelled); 3 as above when
//   no trace arrived. It needs a window system that answers (WindowSystem.h): without
//   one, exit 2 before anything is opened. The console is its own part of the program
//   (tools/console_scan/ConsoleScan.h, Qt6 Widgets), which only `kelvora` links, and only in a
//   build with KELVORA_CONSOLE: the program hands it to SetConsoleScan before it runs the
//   command line. Without it, --console says the console is not in this build: exit 2
//   before anything is opened.
#pragma once

#include "trace/FrameJob.h"

#include <atomic>
#include <csignal>
#include <cstdint>
#include <optional>
#include <ostream>
#include <string>
#include <string_view>
#include <vector>

namespace kelvora {

class ComRs232;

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
    // Silence of the tracer, once the dialogue has begun, that ends the scan (exit 5);
    // 0: no limit. Not used with --console.
    double timeoutSeconds = 60.0;
};

// What the scan prints for a failure of the port: the port's own message text, the device
// and, when there is one, the system's reason for `systemError` (an errno value):
// "Imposible abrir puerto COM3: /dev/ttyUSB0: Permission denied".
std::string PortFailureText(std::string_view message, std::string_view device, int systemError);

// The whole command; `interactive` chooses the terminal view's redrawn line.
int RunScan(const ScanRequest& request, std::ostream& out, std::ostream& err, bool interactive);

// Between the scan and its console.

inline constexpr int kScanCancelled = 1;
inline constexpr int kScanPortFailure = 2;

// The settings of one scan: the saved ones, each overridden by the option given.
struct ScanSettings {
    int baud = 9600;
    int parity = 0;
    int stopBits = 1;
    std::uint8_t protocol = 0;
    int preferredFormat = 3;
};

// The scan behind the session console, given the port made but not yet opened; returns the
// exit code.
using ConsoleScanFunction = int (*)(const ScanRequest& request, ComRs232& port,
                                    const ScanSettings& settings, std::ostream& out,
                                    std::ostream& err, bool interactive);

// Called once by the program before it runs the command line; nullptr: no console.
void SetConsoleScan(ConsoleScanFunction scan);

// The results of a session that has ended: printed whatever arrived; exit code 0, or
// kNoTrace with a message when no radius arrived.
int PrintScanResults(const TFrameJob& job, const ScanRequest& request,
                     const std::vector<std::string>& messages, std::ostream& out,
                     std::ostream& err);

// Ctrl-C and SIGTERM set the cancel flag while it lives; the second Ctrl-C is the
// system's default again (SA_RESETHAND), so a user can always end the program.
class CancelOnInterrupt {
public:
    explicit CancelOnInterrupt(std::atomic<std::uint8_t>& flag);
    ~CancelOnInterrupt();
    CancelOnInterrupt(const CancelOnInterrupt&) = delete;
    CancelOnInterrupt& operator=(const CancelOnInterrupt&) = delete;

private:
    struct sigaction previousInt_ {};
    struct sigaction previousTerm_ {};
};

} // namespace kelvora
