// What arrived of a trace, told to the person who reads the results: whether any radius
// came, and per eye the points stored against the count the tracer declared.
//
// Contract
// - Pure functions, any thread, of a finished job (after the session or replay ended).
// - A trace arrived when at least one radius of either eye was stored: the results of a
//   job without one are zeros, or the mirror of nothing, and must not pass for a frame.
// - Notes are English lines for the command line's messages, one per fault: no trace at
//   all, a point format the decoders do not read, a declared count that differs from what
//   arrived, values beyond the record's capacity.
#pragma once

#include "support/ResultsJson.h"
#include "trace/FrameJob.h"

#include <string>
#include <vector>

namespace kelvora {

// The exit code of `kelvora scan` and `kelvora decode` when no trace arrived.
inline constexpr int kNoTrace = 3;

bool TraceArrived(const TFrameJob& job);

std::vector<std::string> ReceiptNotes(const TFrameJob& job);

// {"trace": bool, "right": {"radii": R, "heights": H}, "left": {...}}, where R and H are
// {"declared", "format", "stored", "dropped"} of the eye's latest run, or null when no
// header for it came.
Json ReceiptJson(const TFrameJob& job);

// The console's messages followed by the receipt's notes.
std::vector<std::string> MessagesWithNotes(const std::vector<std::string>& consoleMessages,
                                           const TFrameJob& job);

} // namespace kelvora
