// The sleeping pacer: a pause that the cancel flag cuts short. The pauses asked for are an
// hour and ten minutes; a pause that ends within seconds was cut short by the flag.
#include "link/Pacer.h"

#include <gtest/gtest.h>
#include <thread>

namespace kelvora {
namespace {

using std::chrono::milliseconds;

// Far longer than any slice of the pacer, far shorter than the pauses asked for.
constexpr std::chrono::seconds kCutShort{60};

TEST(SleepingPacer, FlagAlreadySetReturnsAtOnce) {
    std::atomic<std::uint8_t> stop{1};
    SleepingPacer pacer;
    const auto start = std::chrono::steady_clock::now();
    pacer.Pause(std::chrono::hours(1), &stop);
    EXPECT_LT(std::chrono::steady_clock::now() - start, kCutShort);
}

TEST(SleepingPacer, FlagSetDuringThePauseEndsIt) {
    std::atomic<std::uint8_t> stop{0};
    SleepingPacer pacer;
    std::thread canceller([&] {
        std::this_thread::sleep_for(milliseconds(30));
        stop = 1;
    });
    const auto start = std::chrono::steady_clock::now();
    pacer.Pause(std::chrono::minutes(10), &stop);
    const auto paused = std::chrono::steady_clock::now() - start;
    canceller.join();
    EXPECT_EQ(stop.load(), 1);
    EXPECT_GE(paused, milliseconds(30));
    EXPECT_LT(paused, kCutShort);
}

TEST(SleepingPacer, WithoutFlagWaitsTheWholePause) {
    SleepingPacer pacer;
    const auto start = std::chrono::steady_clock::now();
    pacer.Pause(milliseconds(30), nullptr);
    EXPECT_GE(std::chrono::steady_clock::now() - start, milliseconds(30));
    pacer.Pause(milliseconds(0), nullptr);
    pacer.Pause(milliseconds(-5), nullptr);
}

} // namespace
} // namespace kelvora
