/*
 * Runs `kelvora scan`. RunScan loads the saved port settings and overlays the options given, then
 * makes the serial port for the device. It then either hands that port to the console function
 * registered by SetConsoleScan, or runs a TracerSession on this thread with a terminal view on
 * stderr. While the session runs, CancelOnInterrupt routes SIGINT and SIGTERM into the session's
 * cancel flag through the global pointer g_cancelFlag. After the session, a fixed order of checks
 * picks the exit code: port open failure, device gone, tracer silent, cancel. Only if none applies
 * are the results printed through PrintScanResults.
 */
#include "support/ScanCommand.h"

#include "console/LogFile.h"
#include "control/ResultExport.h"
#include "link/ComRs232.h"
#include "link/Pacer.h"
#include "link/SerialError.h"
#include "platform/Registry.h"
#include "session/TracerSession.h"
#include "settings/PortSettings.h"
#include "support/ResultsJson.h"
#include "support/ResultsSummary.h"
#include "support/StreamSink.h"
#include "support/TerminalConsole.h"
#include "support/TraceReceipt.h"
#include "trace/FrameJob.h"

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <chrono>
#include <csignal>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <nlohmann/json.hpp>
#include <optional>
#include <sstream>

namespace kelvora {
namespace {

constexpr int kCancelled = kScanCancelled;
constexpr int kPortFailure = kScanPortFailure;
constexpr int kNoConsole = 2; // as a wrong argument
// Codes 4 and 5 arise only on the command-line path, where line limits are set.
constexpr int kDeviceGone = 4;
constexpr int kTracerSilent = 5;

// The system errors of a write to a device that is no longer there (a pseudo-terminal whose
// other side closed, an unplugged adapter).
bool DeviceGoneError(int systemError) {
    return systemError == EIO || systemError == ENXIO || systemError == ENODEV;
}

// Default stream formatting: 60.0 prints "60" and 0.5 prints "0.5".
std::string SecondsText(double seconds) {
    std::ostringstream text;
    text << seconds;
    return text.str();
}

// The console scan of this program (SetConsoleScan); nullptr: not in this build.
ConsoleScanFunction g_consoleScan = nullptr;

// A signal handler may touch only lock-free atomics, so both the flag and the pointer to it must
// be lock-free.
static_assert(std::atomic<std::uint8_t>::is_always_lock_free);
// Points at the running scan's cancel flag; nullptr outside a CancelOnInterrupt's lifetime, so a
// signal arriving then changes nothing.
std::atomic<std::atomic<std::uint8_t>*> g_cancelFlag{nullptr};

// Has C linkage because sigaction calls it. It only loads the pointer and stores 1, which keeps it
// async-signal-safe.
extern "C" void CancelOnSignal(int) {
    if (std::atomic<std::uint8_t>* flag = g_cancelFlag.load()) {
        flag->store(1);
    }
}

// "odd" gives 1 and "even" gives 2; any other text, "none" included, gives 0.
int ParityCode(const std::string& name) {
    if (name == "odd") {
        return 1;
    }
    return name == "even" ? 2 : 0;
}

} // namespace

void SetConsoleScan(ConsoleScanFunction scan) {
    g_consoleScan = scan;
}

CancelOnInterrupt::CancelOnInterrupt(std::atomic<std::uint8_t>& flag) {
    // The flag is published before the handlers go in, so a signal right after installation
    // already finds it. SA_RESETHAND restores the default action after the first delivery, so a
    // second Ctrl-C ends the program.
    g_cancelFlag.store(&flag);
    struct sigaction action {};
    action.sa_handler = CancelOnSignal;
    sigemptyset(&action.sa_mask);
    action.sa_flags = static_cast<int>(SA_RESETHAND); // an unsigned constant in glibc
    sigaction(SIGINT, &action, &previousInt_);
    sigaction(SIGTERM, &action, &previousTerm_);
}

CancelOnInterrupt::~CancelOnInterrupt() {
    // The handlers are restored before the pointer is cleared, so no handler of this class can run
    // with a dangling flag.
    sigaction(SIGINT, &previousInt_, nullptr);
    sigaction(SIGTERM, &previousTerm_, nullptr);
    g_cancelFlag.store(nullptr);
}

int PrintScanResults(const TFrameJob& job, const ScanRequest& request,
                     const std::vector<std::string>& messages, std::ostream& out,
                     std::ostream& err) {
    // Results are exported into an empty store. They are printed even without a trace, and the
    // flush puts them out before the message on err.
    const ResultStore results = ExportResults(ResultStore{}, job, request.scanMode);
    if (request.json) {
        out << PrintJson(ResultsJson(results, job, request.scanMode, messages));
    } else {
        out << ResultsSummary(results, job, request.scanMode, messages);
    }
    out.flush();
    if (!TraceArrived(job)) {
        err << "kelvora scan: the session ended without a trace (no radius arrived)\n";
        return kNoTrace;
    }
    return 0;
}

std::string PortFailureText(std::string_view message, std::string_view device, int systemError) {
    // Trailing spaces are trimmed before ": " and the device are added. A systemError of 0 adds no
    // reason, so "msg " with device "/dev/ttyS0" gives "msg: /dev/ttyS0".
    std::string text(message);
    // The port's texts that take the port name end with a space before it: none here.
    while (!text.empty() && text.back() == ' ') {
        text.pop_back();
    }
    text += ": ";
    text += device;
    if (systemError != 0) {
        text += ": ";
        text += std::strerror(systemError);
    }
    return text;
}

int RunScan(const ScanRequest& request, std::ostream& out, std::ostream& err, bool interactive) {
    // The saved settings (defaults written where missing; when the store cannot be used,
    // the defaults stand and the store says why once on stderr).
    const RegistryStore registry = RegistryStore::FromEnvironment(StreamSink(err));
    PortSettingsStore store(registry, StreamSink(err));
    const PortSettings saved = store.Load();
    // The saved values come first; each option below replaces only its own field.
    ScanSettings settings{saved.speed, saved.parity, saved.stopBits, saved.protocol,
                          saved.preferredFormat};
    if (request.baud) {
        settings.baud = *request.baud;
    }
    if (request.parity) {
        settings.parity = ParityCode(*request.parity);
    }
    if (request.stopBits) {
        settings.stopBits = *request.stopBits;
    }
    if (request.protocol) {
        settings.protocol = *request.protocol == "hoya" ? 1 : 0;
    }

    // The port name is used only in the fallback open-failure message. Without --device, the
    // device is looked up for that port in the registry.
    const std::string portName = "COM" + std::to_string(request.port);
    const std::string device = request.device.value_or(DeviceForPort(registry, request.port));

    TFrameJob job;
    job.preferredFormat = settings.preferredFormat;
    // The port is made here but not opened; the session or the console opens it.
    const std::unique_ptr<ComRs232> serialPort = MakeSerialPort(
        request.port, LineSettings{settings.baud, 8, settings.parity, settings.stopBits}, device);
    ComRs232& port = *serialPort;
    if (request.readIntervalMs > 0) {
        port.SetReadInterval(std::chrono::milliseconds(request.readIntervalMs));
    }
    port.SetMessageSink([&err](std::string_view caption, std::string_view text) {
        err << (caption.empty() ? "kelvora" : std::string(caption)) << ": " << text << "\n";
    });
    // The console path returns the console's own exit code, and no silence limit is set for it.
    if (request.console) {
        if (g_consoleScan == nullptr) {
            err << "kelvora scan: --console: the session console is not in this build "
                   "(built with KELVORA_CONSOLE=OFF)\n";
            return kNoConsole;
        }
        return g_consoleScan(request, port, settings, out, err, interactive);
    }

    SessionValues values;
    values.protocol.store(settings.protocol);
    TerminalConsole console(err, interactive);
    SleepingPacer pacer;
    TracerSession session(port, console, values, job, pacer);
    session.SetLogWriter([](std::string_view log) { WriteLogFile(log); });
    // A scan on the command line must end by itself: a device that has gone, or a tracer
    // that fell silent in the middle of the dialogue, ends it.
    const double timeout =
        request.timeoutSeconds > 0.0 ? std::min(request.timeoutSeconds, 1e9) : 0.0; // NaN: no limit
    const auto silence = std::chrono::duration_cast<std::chrono::milliseconds>(
        std::chrono::duration<double>(timeout));
    session.SetLineLimits(LineLimits{true, silence});

    {
        // Signals set the cancel flag only within this scope; the previous handlers are back
        // before anything is printed.
        const CancelOnInterrupt cancelOnInterrupt(values.cancelFlag);
        try {
            session.RunSession();
        } catch (const SerialError& failure) {
            // The port failed during a pass: the session stops where it stood. Keep the
            // log of what happened, and release the port.
            console.Finish();
            WriteLogFile(session.Log().Text());
            port.Cierrapuerto();
            err << "kelvora scan: "
                << PortFailureText(failure.what(), device, failure.SystemError()) << "\n";
            if (DeviceGoneError(failure.SystemError())) {
                err << "kelvora scan: the device " << device << " has gone\n";
                return kDeviceGone;
            }
            return kCancelled;
        }
    }
    console.Finish();

    // An open failure is checked first. When the session kept no SerialError, the message falls
    // back to the port name and device.
    if (values.portErrorFlag.load() != 0) {
        const std::optional<SerialError>& failure = session.OpenFailure();
        err << "kelvora scan: "
            << (failure ? PortFailureText(failure->what(), device, failure->SystemError())
                        : "cannot open " + portName + " (device " + device + ")")
            << "\n";
        return kPortFailure;
    }
    if (session.LineEnded() == LineEnd::DeviceGone) {
        err << "kelvora scan: the device " << device << " has gone: its reads fail (unplugged?)\n";
        return kDeviceGone;
    }
    if (session.LineEnded() == LineEnd::TracerSilent) {
        err << "kelvora scan: the tracer on " << device << " has been silent for "
            << SecondsText(request.timeoutSeconds) << " s (--timeout)\n";
        return kTracerSilent;
    }
    // Cancel is checked after the line-watch outcomes, so a device that went away is reported as
    // gone even if the user also pressed Ctrl-C.
    if (values.cancelFlag.load() != 0) {
        err << "kelvora scan: Cancelado por el usuario\n";
        return kCancelled;
    }
    return PrintScanResults(job, request, console.Messages(), out, err);
}

} // namespace kelvora
