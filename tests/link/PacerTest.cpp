// The sleeping pacer: a pause that the cancel flag cuts short. These tests end only if it
// does (a broken pacer would hold them for the whole pause).
#include "link/Pacer.h"

#include <gtest/gtest.h>
#include <thread>

namespace kelvora {
namespace {

using std::chrono::milliseconds;

TEST(SleepingPacer, FlagAlreadySetReturnsAtOnce) {
    std::atomic<std::uint8_t> stop{1};
    SleepingPacer pacer;
    pacer.Pause(std::chrono::hours(1), &stop);
    SUCCEED();
}

TEST(SleepingPacer, FlagSetDuringThePauseEndsIt) {
    std::atomic<std::uint8_t> stop{0};
    SleepingPacer pacer;
    std::thread canceller([&] {
        std::this_thread::sleep_for(milliseconds(30));
        stop = 1;
    });
    pacer.Pause(std::chrono::minutes(10), &stop);
    canceller.join();
    EXPECT_EQ(stop.load(), 1);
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
