// Replay of a capture: the bytes a tracer sent during one session, fed to a TFrameJob in
// the order of a session pass, as if they came on the line. The command line's `decode`
// uses it to give the results of a recorded or built session without a port.
//
// Contract
// - Thread: the caller's; one replay works on one job, log and console.
// - Input: any bytes. OMA: the tracer's packets one after another, each ending at (and
//   including) GS; bytes after the last GS form a last, partial packet. HOYA: the first
//   message runs through the first "T", the data block is the next 3,056 bytes (fewer when
//   the capture is shorter). A packet keeps at most the receive buffer's 16,000 bytes;
//   the rest of a longer packet is logged but dropped, and the packet still ends at its
//   end byte, as the packet layer does.
// - A pass: job.Reset(); OMA: the first packet interpreted; after an initialization
//   request, the tracer's offers (then "Formato no reconocido " plus the offers when no
//   trace format was chosen) and its job request; then the job phase (radiiStored and
//   heightsStored := 0) with the data packet. HOYA: the first message, then the block
//   into DecodeHoyaTrace. Every pass ends with AnalyseShape, also when the capture ran out
//   at a receive: the results are those of whatever was decoded.
// - Another pass runs while NeedsRepeat holds and bytes remain, with carriedZtilt := ztilt.
//   Every pass takes at least one packet, so a replay always ends.
// - The log receives what a session's log would: the received bytes (NUL left out) and
//   the pass markers; the console receives the status texts, progress, identification and
//   messages of a pass. Nothing is ever written to the tracer and nothing throws beyond
//   std::bad_alloc.
#pragma once

#include "link/SessionValues.h"
#include "trace/ConsoleOperations.h"
#include "trace/FrameJob.h"
#include "trace/SessionLog.h"

#include <cstddef>
#include <cstdint>
#include <span>

namespace kelvora {

struct ReplayResult {
    int passes = 0;          // passes run (more than one only after a repeat request)
    std::size_t packets = 0; // packets taken from the capture, a partial one included
    bool ranOut = false;     // the last pass stopped at a receive with no bytes left
};

ReplayResult ReplayCapture(std::span<const std::uint8_t> capture, Protocol protocol, TFrameJob& job,
                           SessionLog& log, ConsoleOperations& console);

} // namespace kelvora
