// `kelvora scan --console`: the scan behind the session console window (Qt6 Widgets).
//
// Contract
// - Only the `kelvora` program links it, and only in a build with the console
//   (KELVORA_CONSOLE): its main hands RunConsoleScan to SetConsoleScan (ScanCommand.h), so
//   that the other programs and a build without Qt carry no window code.
// - Thread: the caller's, which becomes the UI thread (it makes the QApplication when there
//   is none); the session runs on the console's worker.
// - Exit codes and messages: those of `kelvora scan --console` (ScanCommand.h). Without a
//   window system that answers (WindowSystem.h), exit 2 before anything is opened.
#pragma once

#include "support/ScanCommand.h"

#include <ostream>

namespace kelvora {

int RunConsoleScan(const ScanRequest& request, ComRs232& port, const ScanSettings& settings,
                   std::ostream& out, std::ostream& err, bool interactive);

} // namespace kelvora
