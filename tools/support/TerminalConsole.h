// The console of the command line: what a scan shows while it runs, on stderr.
//
// Contract
// - Thread: any one thread at a time (the scan's session thread); a mutex makes it safe to
//   call from two.
// - Interactive (a terminal): one line redrawn in place with the main and data progress
//   bars, a waiting spinner and the status text; messages and errors are printed above it.
//   Otherwise plain lines: each new status with the main progress, each message, each error.
// - Texts from the tracer are printed with control characters escaped (\xNN).
// - Never throws; a stream that fails is ignored.
#pragma once

#include "session/ConsoleOperations.h"

#include <mutex>
#include <ostream>
#include <string>
#include <vector>

namespace kelvora {

class TerminalConsole final : public ConsoleOperations {
public:
    TerminalConsole(std::ostream& err, bool interactive) : err_(err), interactive_(interactive) {}

    void SetStatus(std::string_view text) override;
    void SetMainProgress(int position) override;
    int DataProgress() override;
    void SetDataProgress(int position) override;
    void ToggleWaitingIndicator() override;
    void SetIdentification(std::string_view text) override;
    void AddMessage(std::string_view line) override;
    void ErrorBox(std::string_view text) override;

    // Ends the progress line (interactive), so that what follows starts on a new line.
    void Finish();

    const std::vector<std::string>& Messages() const { return messages_; }

private:
    void Redraw();
    void PrintLine(const std::string& line);

    std::mutex mutex_;
    std::ostream& err_;
    bool interactive_;
    bool lineOpen_ = false;
    std::string status_;
    std::string identification_;
    int mainProgress_ = 0;
    int dataProgress_ = 0;
    int spinner_ = 0;
    std::vector<std::string> messages_;
};

} // namespace kelvora
