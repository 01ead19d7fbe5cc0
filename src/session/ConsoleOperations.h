// What the session and the packet layer show on the console while a scan runs.
//
// Contract
// - Thread: called on the session's worker thread. An implementation that owns a window
//   carries each call out on its UI thread and returns once it has run.
// - Nothing here throws; a console that cannot show something ignores it.
// - Progress values are 0 to 100 (a value set above 100 shows as 100).
#pragma once

#include <string_view>

namespace kelvora {

class ConsoleOperations {
public:
    virtual ~ConsoleOperations() = default;

    // The status line.
    virtual void SetStatus(std::string_view text) = 0;
    // The main progress bar (the dialogue's steps).
    virtual void SetMainProgress(int position) = 0;
    // The data progress bar (bytes of the data packet).
    virtual int DataProgress() = 0;
    virtual void SetDataProgress(int position) = 0;
    // The waiting indicator: white becomes silver, anything else white; then repainted.
    virtual void ToggleWaitingIndicator() = 0;
    // The identification label (the tracer's DEF text).
    virtual void SetIdentification(std::string_view text) = 0;
    // One line added to the message list.
    virtual void AddMessage(std::string_view line) = 0;
    // A modal error box with the caption "ERROR" and the error icon.
    virtual void ErrorBox(std::string_view text) = 0;
};

} // namespace kelvora
