// The session with the frame tracer: one scan, from opening the port to the analysed frame.
//
// Contract
// - Thread: RunSession and everything it calls run on the session's worker thread. Other
//   threads touch only the session values (cancel flag, protocol) and may close the port.
// - RunSession opens the port; a port that cannot be opened shows the failure's text in
//   the console's error box, sets the port error flag and runs no pass. Otherwise it runs
//   passes (ConductDialogue) until one ends without a repeat request or the cancel flag is
//   set, writes the session log after every pass (the log writer) and closes the port.
// - A write failure of the port during a pass (SerialError) is not caught here: it leaves
//   RunSession at once, without writing the log of that pass and with the port still open;
//   the caller decides what the user sees.
// - The outcome is left in the session values (cancel flag, port error flag) and the job
//   record; nothing else is reported. An unanswered or refused packet, a missing format or
//   missing data do not change the outcome.
// - Cancel is seen where the line is read: while clearing the line, while receiving (after
//   every read, so also in the middle of a packet), and during the HOYA handshake wait. A
//   pass that sees it ends at once; the log is still written and no repeat follows. While
//   RunSession runs, the port watches the cancel flag (LinePort::WatchCancel), so a read
//   waiting on a silent line ends soon after the flag is set.
// - Line limits (SetLineLimits, off unless set; the console leaves them off): a receive, or
//   the HOYA handshake wait, that the packet layer's line watch ends (the device gone, the
//   tracer silent) ends the pass as a cancel does: the log is written, no repeat follows,
//   and LineEnded() tells which. The cancel flag stays clear.
// - A port that cannot be opened also leaves its failure in OpenFailure() (the text and the
//   system's error number), for callers that report more than the error box.
#pragma once

#include "link/BytePort.h"
#include "link/Pacer.h"
#include "link/SerialError.h"
#include "session/ConsoleOperations.h"
#include "session/PacketLayer.h"
#include "session/SessionLog.h"
#include "session/SessionValues.h"
#include "trace/FrameJob.h"

#include <cstddef>
#include <functional>
#include <optional>
#include <string>
#include <string_view>

namespace kelvora {

// The DEF line's time number: hours * 100 + minutes of the local clock, except that the
// first minute after midnight (0) is sent as 99.
int DefinitionTime(int hours, int minutes);
// DefinitionTime of the local clock now.
int LocalDefinitionTime();

class TracerSession {
public:
    // Every argument must outlive the session.
    TracerSession(LinePort& port, ConsoleOperations& console, SessionValues& values, TFrameJob& job,
                  Pacer& pacer);

    TracerSession(const TracerSession&) = delete;
    TracerSession& operator=(const TracerSession&) = delete;

    // Replaces the log file with the whole session log; called after every pass. Must not
    // throw (a log that cannot be written does not stop a scan). Unset: nothing is written.
    void SetLogWriter(std::function<void(std::string_view log)> writer) {
        logWriter_ = std::move(writer);
    }
    // Asked before a repeated pass (after NeedsRepeat held): false ends the session instead.
    // Unset: a repeat always runs.
    void SetRepeatCondition(std::function<bool()> condition) {
        repeatCondition_ = std::move(condition);
    }
    // The time number of the DEF line (LocalDefinitionTime unless set).
    void SetDefinitionClock(std::function<int()> clock) { definitionClock_ = std::move(clock); }
    // The limits of the packet layer's line watch (LineWatch.h); off unless set.
    void SetLineLimits(LineLimits limits) { packets_.Watch().SetLimits(limits); }

    // The worker's whole work: empty the log, open the port, run the passes, close.
    void RunSession();
    // One pass of the dialogue on the open port, OMA or HOYA as the protocol says now.
    void ConductDialogue();

    // Whether the last pass reached its analysis (false after a cancel or an early end).
    bool LastPassAnalysed() const { return analysed_; }
    int Passes() const { return passes_; }
    // Packets received complete since the session began.
    std::size_t PacketsReceived() const { return packetsReceived_; }
    // What ended the session's last pass on the line (None: the pass ended otherwise).
    LineEnd LineEnded() const { return lineEnd_; }
    // The failure of Abrepuerto when the port could not be opened.
    const std::optional<SerialError>& OpenFailure() const { return openFailure_; }

    const SessionLog& Log() const { return log_; }
    SessionLog& Log() { return log_; }
    const PacketLayer& Packets() const { return packets_; }
    PacketLayer& Packets() { return packets_; }

private:
    void ConductOma();
    void ConductHoya();
    void BeginPass();
    void EnterJobPhase();
    void Analyse();
    void Receive();
    bool WaitForHandshakeByte();
    bool Cancelled() const { return values_.CancelRequested(); }
    // The pass ends here: the user cancelled or the line watch ended a receive.
    bool PassEnds() const { return Cancelled() || lineEnd_ != LineEnd::None; }
    void SetState(SessionState state) { values_.state.store(state); }
    std::string FormatAnswer() const;
    std::string JobAnswer() const;

    LinePort& port_;
    ConsoleOperations& console_;
    SessionValues& values_;
    TFrameJob& job_;
    Pacer& pacer_;
    SessionLog log_;
    PacketLayer packets_;
    std::function<void(std::string_view)> logWriter_;
    std::function<int()> definitionClock_;
    std::function<bool()> repeatCondition_;
    std::optional<SerialError> openFailure_;
    std::size_t packetsReceived_ = 0;
    LineEnd lineEnd_ = LineEnd::None;
    bool analysed_ = false;
    int passes_ = 0;
};

} // namespace kelvora
