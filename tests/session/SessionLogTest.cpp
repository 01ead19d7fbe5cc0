/*
 * Checks that SessionLog drops NUL bytes on append and, once full at kCapacity, keeps its
 * beginning and counts what it refused: "abc" plus kCapacity x's leaves 3 dropped, and one more
 * 'y' makes 4.
 */
#include "session/SessionLog.h"

#include <gtest/gtest.h>
#include <string>
#include <string_view>

namespace kelvora {
namespace {

TEST(SessionLog, KeepsItsBeginningWhenFullAndNeverHoldsNul) {
    SessionLog log;
    log.Append(std::string_view("ab\0c", 4));
    EXPECT_EQ(log.Text(), "abc");
    log.Append(std::string(SessionLog::kCapacity, 'x'));
    EXPECT_EQ(log.Size(), SessionLog::kCapacity);
    EXPECT_EQ(log.Dropped(), 3u);
    EXPECT_EQ(log.Text().substr(0, 4), "abcx");
    log.Append('y');
    EXPECT_EQ(log.Size(), SessionLog::kCapacity);
    EXPECT_EQ(log.Dropped(), 4u);
    log.Clear();
    EXPECT_EQ(log.Text(), "");
}

} // namespace
} // namespace kelvora
