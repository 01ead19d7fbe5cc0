// Replay of a capture: the bytes a tracer sent during one session, played through the
// session engine (TracerSession) over an in-memory line, as if they came on the serial
// port. The command line's `decode` uses it to give the results of a recorded or built
// session without a port.
//
// Contract
// - Thread: the caller's; one replay works on one job, log and console.
// - Input: any bytes, served to the session in order. The line answers each packet the
//   system sends with ACK and the HOYA "C" with one byte, and is silent for one read
//   interval after opening and after each such answer (where a tracer pauses), so the
//   line clearing at the start of a pass discards nothing of the capture. The packet
//   layer's end rules cut the bytes into packets exactly as on a real line.
// - When the capture runs out inside a pass, the pass ends there (the line sets the cancel
//   flag); whatever arrived of the packet then being received is interpreted as it stands
//   (OMA) or decoded as the block (HOYA, job phase), and AnalyseShape completes the frame
//   from whatever was decoded.
// - A second pass runs when NeedsRepeat holds and bytes remain, with carriedZtilt := ztilt;
//   a replay runs at most two passes, whatever the capture holds.
// - The log is the session's: received bytes (NUL left out), packets sent, answers and the
//   pass markers; the console receives what a session shows. Nothing throws beyond
//   std::bad_alloc, and a replay always ends.
#pragma once

#include "session/ConsoleOperations.h"
#include "session/SessionLog.h"
#include "session/SessionValues.h"
#include "trace/FrameJob.h"

#include <cstddef>
#include <cstdint>
#include <functional>
#include <span>

namespace kelvora {

struct ReplayResult {
    int passes = 0;          // passes run (more than one only after a repeat request)
    std::size_t packets = 0; // packets taken from the capture, a partial one included
    bool ranOut = false;     // the capture ended before the last pass reached its analysis
};

// `definitionTime` gives the time number of the DEF line the system sends (the local
// clock unless given).
ReplayResult ReplayCapture(std::span<const std::uint8_t> capture, Protocol protocol, TFrameJob& job,
                           SessionLog& log, ConsoleOperations& console,
                           std::function<int()> definitionTime = {});

} // namespace kelvora
