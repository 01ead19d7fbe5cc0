// Time as a dependency of the packet layer: the pause before an ACK and the pause after a
// failed read go through a Pacer, so tests run without waiting and still see every pause.
//
// Contract
// - Thread: the session's worker thread calls Pause. The stop flag may be set by any thread.
// - Pause(duration, stopFlag) waits for the duration, or less: it returns as soon as it
//   sees *stopFlag non-zero (checked before waiting and at least every kSlice while
//   waiting). A null stopFlag means the whole duration. Pause never throws.
// - SleepingPacer really sleeps (steady clock); ImmediatePacer never waits. The tests'
//   RecordingPacer (src/testing) keeps the pauses instead.
#pragma once

#include <atomic>
#include <chrono>
#include <cstdint>

namespace kelvora {

class Pacer {
public:
    virtual ~Pacer() = default;
    virtual void Pause(std::chrono::milliseconds duration,
                       const std::atomic<std::uint8_t>* stopFlag) = 0;
};

class SleepingPacer final : public Pacer {
public:
    // The longest sleep between two looks at the stop flag.
    static constexpr std::chrono::milliseconds kSlice{20};

    void Pause(std::chrono::milliseconds duration,
               const std::atomic<std::uint8_t>* stopFlag) override;
};

// Never waits: for a replay of a capture, where the pauses mean nothing.
class ImmediatePacer final : public Pacer {
public:
    void Pause(std::chrono::milliseconds, const std::atomic<std::uint8_t>*) override {}
};

} // namespace kelvora
