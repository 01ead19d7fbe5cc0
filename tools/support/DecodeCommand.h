// `kelvora decode`: the results of a capture file, the bytes a tracer sent during one
// session, replayed as a session pass would take them.
//
// Contract
// - Thread: the caller's.
// - A file that cannot be read (missing, a folder, unreadable, larger than
//   kMaxCaptureSize) gives a message naming it on `err` and exit code 2. Any bytes that
//   can be read are decoded: the replay never stops on their content.
// - Output on `out`: the readable summary, or the results JSON document (ResultsJson.h)
//   with `json`, whatever was decoded. When no radius of either eye could be decoded (an
//   empty file, bytes that hold no packet, a HOYA capture read as OMA), `err` says what
//   was expected and the exit code is kNoTrace (3).
#pragma once

#include "control/ResultExport.h"
#include "platform/Result.h"
#include "session/CaptureReplay.h"
#include "session/ConsoleRecorder.h"
#include "session/SessionLog.h"
#include "trace/FrameJob.h"

#include <cstddef>
#include <cstdint>
#include <memory>
#include <optional>
#include <ostream>
#include <span>
#include <string>
#include <vector>

namespace kelvora {

// A session's capture is a few packets of at most 16,000 bytes; a larger file is not one.
inline constexpr std::size_t kMaxCaptureSize = 1 << 20;

struct DecodeRequest {
    std::string file;
    Protocol protocol = Protocol::Oma;
    int scanMode = 3;
    bool json = false;
};

// Everything a replay leaves: the job, the exported results, the console and the log.
struct DecodedCapture {
    TFrameJob job;
    ResultStore results;
    ConsoleRecorder console;
    SessionLog log;
    ReplayResult replay;
    int scanMode = 3;
};

std::unique_ptr<DecodedCapture> DecodeCapture(std::span<const std::uint8_t> capture,
                                              Protocol protocol, int scanMode);

// The file's bytes, or the failure (StoreFailure) whose message is the reason.
Result<std::vector<std::uint8_t>> ReadCaptureFile(const std::string& path);

// The whole command; returns the exit code (0, 2 for an unreadable file, kNoTrace).
int RunDecode(const DecodeRequest& request, std::ostream& out, std::ostream& err);

} // namespace kelvora
