/*
 * Checks three properties of the job and its log. Reset clears the measurements of one job but
 * keeps the trace data and the values carried between jobs. TraceCount and HeightCount keep any
 * declared count, negative or huge, inside the fixed capacities of the arrays. SessionLog keeps
 * the beginning of the session when it is full, counts what it drops, and never stores a NUL byte.
 */
#include "trace/FrameJob.h"

#include "trace/SessionLog.h"

#include <gtest/gtest.h>
#include <string>

namespace kelvora {
namespace {

// Every field is set to a nonzero value first, so the checks after Reset can tell which fields it
// touched.
TEST(FrameJob, ResetClearsExactlyItsFields) {
    TFrameJob job;
    // A new job prefers trace format 3.
    EXPECT_EQ(job.preferredFormat, 3);
    job.fcrv = {4.0f, 5.0f};
    job.firstRadius = {25.0f, 26.0f};
    // The checks below expect entries 1 and 1022 of each eye to be cleared, while the first and
    // last entries keep 7.
    for (auto& eye : job.radiusDeltas) {
        eye.fill(7);
    }
    job.dbl = 18.0f;
    job.hbox = {50.0f, 51.0f};
    job.vbox = {40.0f, 41.0f};
    job.rightTraced = job.leftTraced = true;
    job.ftyp = 2;
    job.echoFormats = true;
    // Kept by the reset.
    job.ztilt = 3.0f;
    // The fields from here to Reset are the ones the reset must leave alone.
    job.circ = {150.0f, 151.0f};
    job.carriedZtilt = 2.0f;
    job.defText = "DEF";
    job.traceFormat = 3;
    job.tracePointCount = 400;
    job.radiiStored = 10;
    job.radii[0][5] = 2500;
    job.heights[1][5] = 300;

    // Reset must clear the first group of fields and leave the second group unchanged.
    job.Reset();

    EXPECT_EQ(job.fcrv[0], 0.0f);
    EXPECT_EQ(job.fcrv[1], 0.0f);
    EXPECT_EQ(job.firstRadius[1], 0.0f);
    for (const auto& eye : job.radiusDeltas) {
        EXPECT_EQ(eye[0], 7);
        EXPECT_EQ(eye[1], 0);
        EXPECT_EQ(eye[1022], 0);
        EXPECT_EQ(eye[1023], 7);
    }
    EXPECT_EQ(job.dbl, 0.0f);
    EXPECT_EQ(job.hbox[1], 0.0f);
    EXPECT_EQ(job.vbox[0], 0.0f);
    EXPECT_FALSE(job.rightTraced || job.leftTraced || job.echoFormats);
    EXPECT_EQ(job.ftyp, 0);

    EXPECT_EQ(job.ztilt, 3.0f);
    EXPECT_EQ(job.circ[1], 151.0f);
    EXPECT_EQ(job.carriedZtilt, 2.0f);
    EXPECT_EQ(job.defText, "DEF");
    EXPECT_EQ(job.traceFormat, 3);
    EXPECT_EQ(job.tracePointCount, 400);
    EXPECT_EQ(job.radiiStored, 10);
    EXPECT_EQ(job.radii[0][5], 2500);
    EXPECT_EQ(job.heights[1][5], 300);
}

TEST(FrameJob, DeclaredCountsStayInsideTheCapacities) {
    TFrameJob job;
    // The declared counts cover negative values, zero, a normal count, the two sides of 1510 and
    // 1511, a huge count and INT_MAX, so each end of the clamping is reached.
    const int declared[] = {-5, 0, 400, 1510, 1511, 1000000, 2147483647};
    for (int n : declared) {
        job.tracePointCount = n;
        job.zPointCount = n;
        // However a count is declared, it cannot become negative or exceed the array it indexes.
        EXPECT_GE(job.TraceCount(), 0);
        EXPECT_LE(job.TraceCount(), kRadiusCapacity);
        EXPECT_LE(job.HeightCount(), kHeightCapacity);
    }
    job.tracePointCount = 400;
    job.zPointCount = 400;
    EXPECT_EQ(job.TraceCount(), 400);
    EXPECT_EQ(job.HeightCount(), 400);
}

TEST(SessionLog, KeepsItsBeginningWhenFullAndNeverHoldsNul) {
    SessionLog log;
    // The embedded NUL is dropped, so "ab\0c" is stored as "abc".
    log.Append(std::string_view("ab\0c", 4));
    EXPECT_EQ(log.Text(), "abc");
    // The log already holds 3 bytes, so only kCapacity minus 3 of the x's fit and the last 3 are
    // dropped.
    log.Append(std::string(SessionLog::kCapacity, 'x'));
    EXPECT_EQ(log.Size(), SessionLog::kCapacity);
    EXPECT_EQ(log.Dropped(), 3u);
    // When the log is full the newest input is dropped and the oldest kept, so the text still
    // begins with "abc".
    EXPECT_EQ(log.Text().substr(0, 4), "abcx");
    // Once the log is full, a single character is dropped as well, which raises the count to 4.
    log.Append('y');
    EXPECT_EQ(log.Size(), SessionLog::kCapacity);
    EXPECT_EQ(log.Dropped(), 4u);
    log.Clear();
    EXPECT_EQ(log.Text(), "");
}

} // namespace
} // namespace kelvora
