// The line watch: optional limits that end a receive which can no longer finish. The
// packet layer tells it of every read it makes of the tracer's line; ReceivePacket (and
// the session's HOYA handshake wait) end with its verdict after a silent or failed read.
// Both limits are off unless set: the console keeps waiting until the user cancels; the
// command line asks for them.
//
// Contract
// - Thread: the session's worker thread only.
// - Device gone (endWhenGone): kFailedReadsForGone failed reads in a row (-1, as from a
//   device that was unplugged or a pseudo-terminal whose other side closed) end the
//   receive with LineEnd::DeviceGone. A byte or a silent read starts the count again.
// - Silent tracer (silence > 0): once the tracer has sent its first byte of the pass, an
//   empty read (silent or failed) that comes `silence` or more after its last byte ends the
//   receive with LineEnd::TracerSilent. Before the tracer's first byte of a pass there is no
//   limit (the operator may not have started the tracer yet). The silence is seen at the
//   read that follows it, so it ends within one read interval after the limit.
// - BeginPass forgets the bytes and failed reads of the pass before; the limits stay.
// - The clock is the steady clock unless set (tests set their own).
#pragma once

#include "link/BytePort.h"

#include <chrono>
#include <cstdint>
#include <functional>
#include <utility>

namespace kelvora {

// Failed reads in a row that tell a device that has gone: with the packet layer's pause of
// 200 ms after each, about a second.
inline constexpr int kFailedReadsForGone = 5;

// Why a receive ended without its packet, other than the user's cancel.
enum class LineEnd : std::uint8_t {
    None,
    DeviceGone,   // the port's reads fail for good
    TracerSilent, // the tracer fell silent after the dialogue had begun
};

struct LineLimits {
    bool endWhenGone = false;
    std::chrono::milliseconds silence{0}; // 0: no limit
};

class LineWatch {
public:
    using Clock = std::chrono::steady_clock;

    void SetLimits(LineLimits limits) { limits_ = limits; }
    const LineLimits& Limits() const { return limits_; }
    void SetClock(std::function<Clock::time_point()> clock) { clock_ = std::move(clock); }

    // A new pass: the tracer has not spoken yet.
    void BeginPass();
    // Every read of the tracer's line, with its outcome (kReadByte, kReadSilent,
    // kReadFailed). Returns the end of the line when a limit has been reached, else None.
    LineEnd AfterRead(int result);

private:
    LineLimits limits_;
    std::function<Clock::time_point()> clock_ = [] { return Clock::now(); };
    bool spoken_ = false; // a byte has come in this pass
    Clock::time_point lastByte_{};
    int failedInARow_ = 0;
};

} // namespace kelvora
