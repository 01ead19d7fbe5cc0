/*
 * Turns two trace outcomes into output: a second-tip compensation appends a log line, and a HOYA
 * block without an identifier adds a console message.
 */
#include "session/PassSteps.h"

#include "trace/HoyaTrace.h"
#include "trace/ShapeAnalysis.h"

namespace kelvora {

void AnalysePass(TFrameJob& job, SessionLog& log) {
    if (AnalyseShape(job).secondTipCompensated) {
        log.Append(kLogSecondTip);
    }
}

void DecodeHoyaPass(TFrameJob& job, std::span<const std::uint8_t> received,
                    ConsoleOperations& console) {
    // Other decode outcomes add nothing.
    if (DecodeHoyaTrace(job, received) == HoyaOutcome::IdentifierMissing) {
        console.AddMessage(kMessageNoHoyaIdentifier);
    }
}

} // namespace kelvora
