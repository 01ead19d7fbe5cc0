// The simulator's inner state, shared by its files: the session loop
// (TracerSimulator.cpp), the OMA tracer (OmaTracer.cpp) and the HOYA tracer
// (HoyaTracer.cpp). Private to sim/; see TracerSimulator.h for the contract.
#pragma once

#include "sim/ExpectedAnswers.h"
#include "sim/PseudoTerminal.h"
#include "sim/TracerSimulator.h"
#include "sim/Transcript.h"

#include <atomic>
#include <chrono>
#include <cstddef>
#include <cstdint>
#include <ctime>
#include <optional>
#include <ostream>
#include <string>
#include <string_view>
#include <vector>

namespace kelvora {

using std::chrono::milliseconds;

// What a step of a session leads to.
enum class Flow {
    Go,      // the dialogue goes on
    Failed,  // the dialogue cannot go on (reported)
    Closed,  // the system closed the line
    Silent,  // --silent-after took effect; the system has closed the line since
    HungUp,  // --hangup-after closed the pseudo-terminal
    Stopped, // Stop() or the stop flag
};

inline constexpr std::size_t kMessageLength = 160; // longest byte text in a mismatch line

inline std::string Quoted(std::string_view bytes) {
    return "\"" + PrintableBytes(bytes, kMessageLength) + "\"";
}

inline std::string Ms(milliseconds duration) {
    return std::to_string(duration.count()) + " ms";
}

struct TracerSimulator::Impl {
    Impl(TracerOptions opts, std::ostream& errStream, const std::atomic<bool>* stopFlag)
        : options(std::move(opts)), err(errStream), externalStop(stopFlag) {}

    TracerOptions options;
    std::ostream& err;
    const std::atomic<bool>* externalStop;
    std::atomic<bool> stopRequested{false};

    PseudoTerminal terminal{[this] { return StopRequested(); }};
    std::string path;
    Transcript transcript{err};

    // Bytes read from the line and not yet used.
    std::string pending;
    std::size_t pendingAt = 0;

    int session = 0;
    int served = 0;
    int mismatches = 0;
    std::string step; // what the session is doing, for a line closed early

    // Per session.
    int exchanged = 0; // packets of the session, own and the system's
    int ownSent = 0;   // own packets written (a packet sent again counts once)
    int naksLeft = 0;
    bool quietOwed = false; // --no-ack left a system packet unanswered: wait before sending
    // What the system must answer, stated from what it has taken of the tracer's packets.
    // Fresh for each open of the line; a further pass on the same line keeps it.
    ExpectedAnswers answers{options.preferredFormat};
    std::time_t exchangeStart = 0;

    // ----------------------------------------------------------------------------------
    // Reports, the line and the session loop (TracerSimulator.cpp)

    void Mismatch(const std::string& what);
    void Note(const std::string& what);
    void Event(const std::string& what);
    bool StopRequested() const;

    // Waits at most `wait` for bytes and appends them to `pending`.
    LineIo Fill(milliseconds wait);
    LineIo NextByte(std::uint8_t& byte, milliseconds wait);
    void PutBack();
    void DropPending();

    // Writes every byte, paced to the line speed when one is set. Timeout: the system
    // took no byte for answerWait.
    LineIo Write(std::string_view bytes);

    // Reads until the system closes the line or `limit` passes (no limit when empty).
    // With `report`, bytes that come are a mismatch ("after the session").
    LineIo WaitForClose(std::optional<milliseconds> limit, bool report);

    // Stays quiet for `duration`; bytes that come meanwhile are a mismatch.
    LineIo Quiet(milliseconds duration, const std::string& why);
    static Flow FlowOf(LineIo io);
    Flow WriteStep(std::string_view bytes, const std::string& name);

    bool SilentNow() const { return options.silentAfter && exchanged >= *options.silentAfter; }

    // Neither answers nor sends any more: reads (for the transcript) until the system
    // closes the line.
    Flow GoSilent();

    // Sends the first half of `packet` and closes the pseudo-terminal.
    Flow HangUpWith(std::string_view packet, const std::string& name);
    Flow ServeSession();
    int Serve();
    std::string Open();

    // ----------------------------------------------------------------------------------
    // OMA (OmaTracer.cpp)

    // Writes one own packet and waits for ACK; the first packet of a session goes again
    // after resendAfter without an answer.
    Flow SendOwn(const std::string& text, const std::string& name, bool first);

    // Reads one system packet, through GS.
    Flow ReadSystemPacket(const std::string& name, std::string& packet, milliseconds wait,
                          bool& none);

    // Checks the framing of a system packet; returns its record text (between FS and RS,
    // or as much of it as can be found).
    std::string CheckFraming(const std::string& name, const std::string& packet);

    // Receives one system packet and answers it: NAK while --nak refusals are left, then
    // ACK. A packet refused for the fifth time that does not come again is taken as it
    // came (the system gives up after five transmissions).
    Flow ReceiveSystem(const std::string& name, std::string& text);

    void CheckLines(const std::string& name, const std::string& text,
                    const std::vector<ExpectedLine>& expected);

    // "DEF=<def>;<time>": the time is the local clock of a minute within the exchange.
    void CheckClockLine(const std::string& name, const std::string& number, const std::string& line,
                        const std::string& prefix);

    // The last TRCFMT and ZFMT values the system named in its answers.
    static void NoteChoice(const std::string& text, std::string& trace, std::string& z);

    // The data session: the requested one in the formats the system chose.
    OmaSession DataSession(const std::string& trace, const std::string& z);
    Flow ServeOma();

    // ----------------------------------------------------------------------------------
    // HOYA (HoyaTracer.cpp)

    // Waits for the exact bytes `expected`; other bytes are a mismatch.
    Flow ExpectText(std::string_view expected, const std::string& name, milliseconds wait);
    Flow SendHoya(std::string_view bytes, const std::string& name);
    Flow ServeHoya();
};

} // namespace kelvora
