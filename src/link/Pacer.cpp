#include "link/Pacer.h"

#include <algorithm>
#include <thread>

namespace kelvora {

void SleepingPacer::Pause(std::chrono::milliseconds duration,
                          const std::atomic<std::uint8_t>* stopFlag) {
    using Clock = std::chrono::steady_clock;
    const Clock::time_point deadline = Clock::now() + duration;
    for (;;) {
        if (stopFlag != nullptr && stopFlag->load() != 0) {
            return;
        }
        const Clock::time_point now = Clock::now();
        if (now >= deadline) {
            return;
        }
        // Sleep in slices so that a stop request is seen within one slice.
        const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - now);
        std::this_thread::sleep_for(std::min(left + std::chrono::milliseconds(1), kSlice));
    }
}

} // namespace kelvora
