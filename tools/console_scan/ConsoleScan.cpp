#include "console_scan/ConsoleScan.h"

#include "console/ConsoleWindow.h"
#include "link/ComRs232.h"
#include "platform/Registry.h"
#include "settings/PortSettings.h"
#include "support/StreamSink.h"
#include "support/TerminalConsole.h"
#include "support/WindowSystem.h"
#include "trace/FrameJob.h"

#include <QApplication>
#include <QTimer>
#include <atomic>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>

namespace kelvora {
namespace {

constexpr int kNoWindowSystem = 2; // as a wrong argument

} // namespace

// The console runs the session on its worker and this thread serves the window; the
// terminal view mirrors what the console shows.
int RunConsoleScan(const ScanRequest& request, ComRs232& port, const ScanSettings& settings,
                   std::ostream& out, std::ostream& err, bool interactive) {
    // Qt ends the program when it cannot reach its window system: ask first.
    if (QApplication::instance() == nullptr) {
        if (const std::optional<std::string> problem = WindowSystemProblem()) {
            err << "kelvora scan: --console needs a window system (" << *problem << ")\n";
            return kNoWindowSystem;
        }
    }

    const std::string& portName = port.PortName();
    const std::string& device = port.DevicePath();
    std::unique_ptr<QApplication> application;
    if (QApplication::instance() == nullptr) {
        // QApplication keeps a reference to its argument count for its whole life.
        static int argc = 1;
        static char name[] = "kelvora";
        static char* argv[] = {name, nullptr};
        application = std::make_unique<QApplication>(argc, argv);
    }

    TerminalConsole view(err, interactive);
    // The console's lists write the user's settings; the store says on the error stream why
    // they could not be saved.
    PortSettingsStore store(RegistryStore::FromEnvironment(StreamSink(err)), StreamSink(err));
    ConsoleSetup setup;
    setup.portNumber = request.port;
    setup.settings = PortSettings{settings.baud, settings.parity, settings.stopBits,
                                  settings.protocol, settings.preferredFormat};
    setup.store = &store;
    setup.mirror = &view;
    setup.diagnostics = StreamSink(err);
    TformOma console(port, setup);

    // Ctrl-C presses Cancel: the signal only sets a flag, the UI thread looks at it.
    std::atomic<std::uint8_t> interrupted{0};
    const CancelOnInterrupt cancelOnInterrupt(interrupted);
    QTimer interruptWatch;
    QObject::connect(&interruptWatch, &QTimer::timeout, &console, [&] {
        if (interrupted.load() != 0) {
            interruptWatch.stop();
            console.btCancelarClick();
        }
    });
    interruptWatch.start(100);

    const int result = console.exec();
    interruptWatch.stop();
    view.Finish();
    if (result != TformOma::kResultOk) {
        if (console.Values().portErrorFlag.load() != 0) {
            err << "kelvora scan: cannot open " << portName << " (device " << device << ")\n";
            return kScanPortFailure;
        }
        const std::string failure = console.SessionFailure();
        if (!failure.empty()) {
            err << "kelvora scan: " << failure << " (" << device << ")\n";
        } else {
            err << "kelvora scan: Cancelado por el usuario\n";
        }
        return kScanCancelled;
    }
    // The session has ended and writes nothing more: its job record may be read.
    const TFrameJob& job = console.Job();
    return PrintScanResults(job, request, view.Messages(), out, err);
}

} // namespace kelvora
