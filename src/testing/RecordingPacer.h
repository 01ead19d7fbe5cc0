// A pacer for tests: it never sleeps, keeps the pauses it was asked for, in order, and may
// call a hook at each one, so a test of five refused packets takes microseconds and still
// sees every pause.
#pragma once

#include "link/Pacer.h"

#include <atomic>
#include <chrono>
#include <cstdint>
#include <functional>
#include <vector>

namespace kelvora {

class RecordingPacer final : public Pacer {
public:
    struct Record {
        std::chrono::milliseconds duration;
        const std::atomic<std::uint8_t>* stopFlag; // null: not stoppable
    };

    void Pause(std::chrono::milliseconds duration,
               const std::atomic<std::uint8_t>* stopFlag) override {
        pauses.push_back({duration, stopFlag});
        if (onPause) {
            onPause(duration);
        }
    }

    std::vector<Record> pauses;
    std::function<void(std::chrono::milliseconds)> onPause;
};

} // namespace kelvora
