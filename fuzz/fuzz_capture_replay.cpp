// Fuzz target: a whole capture replayed through session passes.
//
// The first byte chooses the protocol (odd: HOYA, even: OMA); the rest is the capture, the
// bytes a tracer sent, as they came on the line.
#include "session/CaptureReplay.h"
#include "session/ConsoleRecorder.h"
#include "session/SessionLog.h"
#include "session/SessionValues.h"
#include "trace/FrameJob.h"

#include <cstddef>
#include <cstdint>
#include <memory>
#include <span>

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    using namespace kelvora;
    if (size == 0) {
        return 0;
    }
    const Protocol protocol = (data[0] & 0x01u) != 0 ? Protocol::Hoya : Protocol::Oma;
    auto job = std::make_unique<TFrameJob>();
    auto log = std::make_unique<SessionLog>();
    ConsoleRecorder console;
    static_cast<void>(ReplayCapture(std::span<const std::uint8_t>(data + 1, size - 1), protocol,
                                    *job, *log, console));
    return 0;
}
