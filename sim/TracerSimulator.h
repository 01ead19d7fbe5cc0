// The tracer simulator behind `kelvora-tracer`: a frame tracer on a pseudo-terminal. It
// opens a pseudo-terminal, gives the path of its terminal side (the device the system
// opens as its serial port), waits for the system to open it and plays the tracer's side
// of one OMA or HOYA session per open, checking what the system sends.
//
// Contract
// - Thread: Open and Serve on one thread; Stop from any thread (or through the stop flag
//   given to the constructor, which a signal handler may set).
// - Units: the shape, bridge, boxes and circumference in mm, the base curve and frame curve
//   in diopters, radii in 1/100 mm (see TracerScript.h); every time in milliseconds.
// - Files: the line (PseudoTerminal.h), the transcript (Transcript.h), the session loop
//   (TracerSimulator.cpp), the OMA and HOYA tracers (OmaTracer.cpp, HoyaTracer.cpp), the
//   expected answers (ExpectedAnswers.h); the programs' options in ProgramOptions.h.
// - The line: Open creates the pseudo-terminal, puts its terminal side in raw mode and
//   closes that side again; the simulator never holds it open, so that it sees the system
//   open it (the pseudo-terminal stops reporting a hang-up) and close it (the hang-up comes
//   back). While nobody has the line open the simulator checks every kOpenCheck and sleeps
//   in between. Every other wait is a poll() with a time-out: nothing spins a core.
// - A session: OMA: after the open, kept quiet for startDelay (the system discards what
//   arrives while it clears the line), then REQ=INI (sent again after resendAfter without
//   an answer: the system may have discarded it), the initialization packet with DEF= and
//   the offers, the job request and the data packet, each framed and waiting for ACK; every
//   system packet is answered with ACK. The data go in the format the system chose in its
//   last answer that named one (the requested format when it chose none). HOYA: waits for
//   "C", answers one byte, waits for "I", sends the first message, expects "TS", sends the
//   3,056-byte block, expects "F".
// - Checks: framing and CRC of every system packet, the initialization answer exactly, the
//   format answer and the job answers line by line against what the system must answer to
//   the packets sent (the tracer's own statement, ExpectedAnswers.h, with the system's
//   preferred trace format `preferredFormat`), "TS", "F", and
//   no bytes where the system should be silent. Each mismatch is one line on `err`:
//   "kelvora-tracer: session N: <what>: <how>". A session the system leaves before its end
//   is a mismatch too, except after --silent-after took effect.
// - Sessions: `count` (or without end with `forever`). After a session the simulator waits
//   for the system to close the line; when it stays open for startDelay and more sessions
//   are due, the system is taken to run another pass on the same line (as it does for a
//   steep trace) and the next session starts there.
// - Faults: `nak` refuses the first N system packets of each session with NAK (when the
//   system gives up after its fifth transmission the dialogue goes on with the packet as
//   it came); `silentAfter` stops answering and sending after K packets of the session
//   (own and the system's) and waits for the system to close; `garbage` writes stray bytes
//   50 ms after the open (after the flush of the system's open, within its line clearing);
//   `baud` paces every write as a line of that speed would (10 bits a byte); `hangupAfter`
//   sends half of its K+1-th own packet and closes the pseudo-terminal: the device
//   disappears and the run ends. `noAck` leaves every system packet unanswered (after the
//   `nak` refusals) and stays quiet for that long before its next own packet, so that the
//   system, which gives up after its 11 reads, is waiting for it by then. `nak` and `noAck`
//   apply to OMA only. Faults of the data (OmaSession, HoyaSession): declared point counts,
//   padding records, NUL bytes in the records, a HOYA block without its identifier.
// - Transcript: when a path is given, one line per write of the simulator and per packet
//   or answer byte of the system: "tracer" or "system", the offset of its first byte in
//   that direction since the line opened, the bytes (printable ASCII as is except "<",
//   control bytes as <FS> <RS> <GS> <ACK> <NAK> <ESC> <CR> <LF> <NUL>, any other byte as
//   <XX> in hex); events as lines starting with "#".
// - Failures: Open throws std::system_error when no pseudo-terminal can be had; Serve
//   returns 0 when every session was served without a mismatch and 1 otherwise (also when
//   stopped before `count` sessions were served; a stopped --forever run gives 0 unless a
//   mismatch was seen). A transcript that cannot be written is reported and ignored.
#pragma once

#include "session/SessionValues.h"
#include "sim/TracerScript.h"

#include <atomic>
#include <chrono>
#include <memory>
#include <optional>
#include <ostream>
#include <string>

namespace kelvora {

struct TracerOptions {
    Protocol protocol = Protocol::Oma;
    OmaSession oma;   // shape, eyes, formats, heights, identity, offers, scalars
    HoyaSession hoya; // first message and DBL terms (the shape is oma.shape)
    int count = 1;
    bool forever = false;
    std::chrono::milliseconds startDelay{2300};  // just over the system's 2 s of silence
    std::chrono::milliseconds resendAfter{3000}; // the first packet goes again after this
    std::chrono::milliseconds answerWait{5000};  // longest wait for a byte the system owes
    int nak = 0;
    std::optional<int> silentAfter;
    bool garbage = false;
    int baud = 0; // 0: no pacing
    std::optional<int> hangupAfter;
    std::optional<std::chrono::milliseconds> noAck; // quiet time after an unanswered packet
    std::string transcriptPath;
    int preferredFormat = 3; // the trace format the system is set to prefer ("tt" minus 22)
    bool verbose = false;    // progress notes on `err`
};

// The stray bytes --garbage writes: control bytes the packet layer acts on (GS, ACK, NAK,
// FS, "T") among noise, so that a system which does not clear the line trips over them.
inline constexpr char kGarbageBytes[] = "\x00\xff~NOISE\x1d\x06\x15\x1cT\x7f";
inline constexpr std::string_view kGarbage{kGarbageBytes, sizeof(kGarbageBytes) - 1};

class TracerSimulator {
public:
    // `stop`, when given, is read at every wait (a signal handler may set it).
    TracerSimulator(TracerOptions options, std::ostream& err,
                    const std::atomic<bool>* stop = nullptr);
    ~TracerSimulator();

    TracerSimulator(const TracerSimulator&) = delete;
    TracerSimulator& operator=(const TracerSimulator&) = delete;

    // Creates the pseudo-terminal and returns the path of its terminal side.
    std::string Open();
    // Serves the sessions; the exit code (see above).
    int Serve();
    // Makes Serve return at its next wait (within about 50 ms).
    void Stop();

    int Mismatches() const;
    int SessionsServed() const;

private:
    struct Impl;
    std::unique_ptr<Impl> impl_;
};

} // namespace kelvora
