// The two steps of a pass where a trace routine's outcome becomes a log line or a message:
// the shape analysis (the second-tip compensation is logged) and the HOYA block (a missing
// identifier is a message on the console). The session and the capture replay both use them.
//
// Contract: the session's worker thread, as the session itself.
#pragma once

#include "session/ConsoleOperations.h"
#include "session/SessionLog.h"
#include "trace/FrameJob.h"

#include <cstdint>
#include <span>
#include <string_view>

namespace kelvora {

inline constexpr std::string_view kLogSecondTip = "Compensacion segunda punta";
inline constexpr std::string_view kMessageNoHoyaIdentifier = "Identificador HOYA no encontrado";

// AnalyseShape, with "Compensacion segunda punta" in the log when it compensated.
void AnalysePass(TFrameJob& job, SessionLog& log);

// DecodeHoyaTrace, with "Identificador HOYA no encontrado" among the messages when the
// block has no identifier.
void DecodeHoyaPass(TFrameJob& job, std::span<const std::uint8_t> received,
                    ConsoleOperations& console);

} // namespace kelvora
