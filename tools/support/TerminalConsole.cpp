/*
 * Draws a scan's progress for the command line on the error stream. Each method defined here takes
 * the mutex and then either changes state and calls Redraw, or prints a whole line through
 * PrintLine; those two private helpers run with the lock already held. lineOpen_ records whether
 * the cursor sits at the end of a drawn progress line, so PrintLine can clear that line before
 * printing and Finish can end it with a newline.
 */
#include "support/TerminalConsole.h"

#include "support/ResultsSummary.h"

#include <algorithm>

namespace kelvora {
namespace {

// Example: position 45 at width 20 gives 45 * 20 / 100 = 9 '#' then 11 '.'; positions outside
// 0-100 are clamped first.
std::string Bar(int position, int width) {
    const int filled = std::clamp(position, 0, 100) * width / 100;
    return std::string(static_cast<std::size_t>(filled), '#') +
           std::string(static_cast<std::size_t>(width - filled), '.');
}

} // namespace

void TerminalConsole::SetStatus(std::string_view text) {
    const std::lock_guard lock(mutex_);
    const std::string status = PrintableText(text);
    // Plain output prints a status only when it changes, so the same status set twice gives one
    // line.
    if (!interactive_ && status != status_) {
        PrintLine("[" + std::to_string(mainProgress_) + "%] " + status);
    }
    status_ = status;
    Redraw();
}

void TerminalConsole::SetMainProgress(int position) {
    const std::lock_guard lock(mutex_);
    mainProgress_ = std::clamp(position, 0, 100);
    Redraw();
}

int TerminalConsole::DataProgress() {
    const std::lock_guard lock(mutex_);
    return dataProgress_;
}

void TerminalConsole::SetDataProgress(int position) {
    const std::lock_guard lock(mutex_);
    dataProgress_ = std::clamp(position, 0, 100);
    Redraw();
}

void TerminalConsole::ToggleWaitingIndicator() {
    const std::lock_guard lock(mutex_);
    spinner_ = (spinner_ + 1) % 4;
    Redraw();
}

void TerminalConsole::SetIdentification(std::string_view text) {
    const std::lock_guard lock(mutex_);
    identification_ = PrintableText(text);
    PrintLine("tracer: " + identification_);
}

void TerminalConsole::AddMessage(std::string_view line) {
    const std::lock_guard lock(mutex_);
    // The message is kept as it came; only the printed copy is escaped.
    messages_.emplace_back(line);
    PrintLine(PrintableText(line));
}

void TerminalConsole::ErrorBox(std::string_view text) {
    const std::lock_guard lock(mutex_);
    PrintLine("ERROR: " + PrintableText(text));
}

void TerminalConsole::Finish() {
    const std::lock_guard lock(mutex_);
    if (lineOpen_) {
        err_ << "\n";
        err_.flush();
        lineOpen_ = false;
    }
}

void TerminalConsole::Redraw() {
    if (!interactive_) {
        return;
    }
    static constexpr char kSpinner[] = {'|', '/', '-', '\\'};
    err_ << "\r\x1b[K" << Bar(mainProgress_, 20) << " " << Bar(dataProgress_, 10) << " "
         << kSpinner[spinner_] << " " << status_;
    err_.flush();
    lineOpen_ = true;
}

void TerminalConsole::PrintLine(const std::string& line) {
    // Clears the progress line before printing and redraws it after, so on a terminal the progress
    // line stays below every message.
    if (interactive_ && lineOpen_) {
        err_ << "\r\x1b[K";
    }
    err_ << line << "\n";
    err_.flush();
    lineOpen_ = false;
    Redraw();
}

} // namespace kelvora
