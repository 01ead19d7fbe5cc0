// The four point formats, the store limits and the routing of decoded values.
#include "trace/TraceDecoding.h"

#include <cstdint>
#include <gtest/gtest.h>
#include <string>
#include <vector>

namespace kelvora {
namespace {

using namespace std::string_literals;

// Sentinel written into every slot before decoding; any entry that still holds it afterwards was
// not written by the code under test.
constexpr std::int32_t kUntouched = -7777;

// A job whose next values go to the right eye's radii, every entry marked untouched.
TFrameJob RadiiJob() {
    // Kind 1 with eye 1 sends stored values to radii[0], as the StorePoint rows below show.
    // Filling both eyes of both arrays lets a row catch a write that lands in the wrong array.
    TFrameJob job;
    job.recordKind = 1;
    job.recordEye = 1;
    for (auto& eye : job.radii) {
        eye.fill(kUntouched);
    }
    for (auto& eye : job.heights) {
        eye.fill(kUntouched);
    }
    return job;
}

// Copies only the stored run of the right eye's radii, so a row compares the decoded values and
// not the untouched tail.
std::vector<std::int32_t> StoredRadii(const TFrameJob& job) {
    const auto& right = job.RadiiOf(1);
    return {right.begin(), right.begin() + job.radiiStored};
}

struct PointRow {
    const char* name;
    int format;
    std::string bytes; // what follows "R=", up to the end of the received bytes
    std::vector<std::int32_t> stored;
};

// Each row gets a fresh job, so counters and sentinels never carry over between rows.
void ExpectRows(const std::vector<PointRow>& rows) {
    for (const PointRow& row : rows) {
        SCOPED_TRACE(row.name);
        TFrameJob job = RadiiJob();
        DecodePoints(job, row.format, row.bytes);
        EXPECT_EQ(StoredRadii(job), row.stored);
        // Nothing beyond the stored run, and nothing in the other arrays.
        EXPECT_EQ(job.RadiiOf(1)[static_cast<std::size_t>(job.radiiStored)], kUntouched);
        EXPECT_EQ(job.RadiiOf(2)[0], kUntouched);
        EXPECT_EQ(job.HeightsOf(1)[0], kUntouched);
        EXPECT_EQ(job.heightsStored, 0);
    }
}

// Per the rows, ';' stores the pending value, and a CR stores it too ("\r" gives {0}). LF ends the
// record. NUL stops without storing, and running out of bytes drops the pending value. Other bytes
// are skipped, so "-1.5 " gives 15. Digits build up modulo 2^32: 99999999999 - 23 * 4294967296 =
// 1215752191.
TEST(DecodePoints, AsciiFormat) {
    ExpectRows({
        {"three values then CR LF", 1, "2450;2448;2447\r\nZ=1\r\n", {2450, 2448, 2447}},
        {"trailing separator stores a zero", 1, "10;20;\r\n", {10, 20, 0}},
        {"LF alone ends the record", 1, "7\nR=8\r\n", {7}},
        {"CR alone stores the pending zero", 1, "\r", {0}},
        {"NUL stops without storing", 1, "12;3\0;4;\r\n"s, {12}},
        {"end of bytes without CR or LF loses the pending value", 1, "12;34", {12}},
        {"nothing received", 1, "", {}},
        {"signs, points and blanks are skipped", 1, "-1.5 ;7\r\n", {15, 7}},
        {"long digit strings wrap in 32 bits",
         1,
         "4294967296;4294967295;99999999999\r\n",
         {0, -1, 1215752191}},
    });
}

// Each value is two bytes, low byte first: E8 03 is 1000. LF ends the record only where a value
// would start; as a high byte it is data (05 0A gives 2565), and CR is always data. ESC flips the
// top bit of the next byte: ESC 8A gives 0A and ESC 0A gives 8A, which is 138. A half pair or a
// trailing ESC stores nothing.
TEST(DecodePoints, AbsoluteFormat) {
    ExpectRows({
        {"little-endian pairs up to LF", 2, "\xE8\x03\x10\x27\n\x01\x02"s, {1000, 10000}},
        {"largest value", 2, "\xFF\xFF\n", {65535}},
        {"escaped low byte", 2, "\x1B\x8A\x00\n"s, {10}},
        {"escaped high byte", 2, "\x00\x1B\x8A\n"s, {2560}},
        {"ESC before LF makes it data", 2, "\x1B\x0A\x00\n"s, {138}},
        {"LF as high byte is data", 2, "\x05\x0A\n", {2565}},
        {"CR is data", 2, "\x0D\x00\r\n"s, {13, 2573}},
        {"cut between the two bytes", 2, "\xE8\x03\x10", {1000}},
        {"cut after ESC", 2, "\xE8\x03\x1B", {1000}},
        {"cut after ESC of the high byte", 2, "\xE8\x03\x10\x1B", {1000}},
    });
}

// A two-byte start value comes first, then one byte per step. Raw step bytes are signed (FB is -5,
// 80 is -128), while an escaped step is unsigned (ESC 00 gives 80, so +128). LF ends the record
// only at a step position; inside the start value, 0A 00 is 10. If the record is cut inside the
// start value, nothing is stored.
TEST(DecodePoints, DifferentialFormat) {
    ExpectRows({
        {"start value and signed steps",
         3,
         "\x10\x27\x05\xFB\x1B\x8A\n",
         {10000, 10005, 10000, 10010}},
        {"escaped byte in the start value", 3, "\x1B\x8D\x00\x01\n"s, {13, 14}},
        {"LF inside the start value is data", 3, "\x0A\x00\x01\n"s, {10, 11}},
        {"raw 0x80 is a step of -128", 3, "\x00\x01\x80\n"s, {256, 128}},
        {"escaped 0x80 is a step of +128", 3, "\x00\x00\x1B\x00\n"s, {0, 128}},
        {"CR is a step of +13", 3, "\x00\x00\x0D\n"s, {0, 13}},
        {"cut after a step", 3, "\x10\x27\x05", {10000, 10005}},
        {"cut inside the start value", 3, "\x10", {}},
        {"cut after ESC of a step", 3, "\x10\x27\x1B", {10000}},
    });
}

// A record opens at width 16 with two-byte values; a pair whose raw high byte is 80 (00 80)
// switches to width 8 and stores nothing. At width 8 each byte is a signed step, raw 80 switches
// to width 4, and raw CR ends the record. At width 4 each nibble, high one first, changes the
// slope: from 1002 with slope 2, nibbles 1 and F give 1005 and 1007. A high nibble of 8 returns to
// width 8 and leaves F pending; F joined with the 3 of 30 makes the step F3 = -13, so 1007 becomes
// 994.
TEST(DecodePoints, PackedFormat) {
    ExpectRows({
        {"widths 16, 8 and 4 with a pending nibble",
         4,
         "\xE8\x03\x00\x80\x02\x80\x1F\x8F\x30\r"s,
         {1000, 1002, 1005, 1007, 994}},
        {"width 16 has no end byte", 4, "\xE8\x03\x0D\x0A", {1000, 2573}},
        {"escaped 0x80 as high byte is a value, not the switch", 4, "\x00\x1B\x00"s, {32768}},
        {"escaped byte in width 8 is unsigned", 4, "\x00\x00\x00\x80\x1B\x00\r"s, {0, 128}},
        {"ESC CR in width 8 is data", 4, "\x00\x80\x1B\x8D\r"s, {13}},
        {"LF in width 8 is data", 4, "\x00\x80\x0A\r"s, {10}},
        {"raw CR ends width 8", 4, "\x00\x80\x05\r\x07"s, {5}},
        {"raw CR ends width 4", 4, "\x00\x80\x80\x11\r\x11"s, {1, 3}},
        {"low nibble -8 returns to width 8 without a pending nibble",
         4,
         "\x00\x80\x80\x18\x05\r"s,
         {1, 6}},
        // 0x88 leaves nibble 8 pending; 0x0B then forms the step byte 0x80 (to width 4)
        // and its nibble B is dropped, so the later 0x05 is a plain step of +5.
        {"nibble pending at the switch to width 4 is dropped",
         4,
         "\x00\x80\x80\x88\x0B\x11\x18\x05\r"s,
         {1, 3, 6, 11}},
        {"cut inside a pair", 4, "\xE8\x03\x10", {1000}},
        {"cut after ESC in width 8", 4, "\x00\x80\x1B"s, {}},
    });
}

// A format outside 1 to 4 leaves the job exactly as it was: the counter stays 0 and the sentinels
// stay in place.
TEST(DecodePoints, UnknownFormatDecodesNothing) {
    for (int format : {0, 5, -1}) {
        SCOPED_TRACE(format);
        TFrameJob job = RadiiJob();
        DecodePoints(job, format, "2450;2448\r\n");
        EXPECT_EQ(job.radiiStored, 0);
        EXPECT_EQ(job.RadiiOf(1)[0], kUntouched);
    }
}

// Long runs keep the running values inside 32 bits (the sanitizer build catches any
// signed overflow) and stop storing at the run limit of 10,000 values, the last entry of
// the array.
TEST(DecodePoints, LongRunsStopAtTheStoreLimit) {
    struct Row {
        const char* name;
        int format;
        std::string bytes;
    };
    // The ascii row sends 2000 to 12599, so entry i holds 2000 + i. The packed row's 40,000 bytes
    // of 0x77 give 80,000 nibbles. The differential row starts at FFFF, which is 65535, and adds
    // +127 per byte. Each row yields more than 10,000 values.
    const Row rows[] = {
        {"ascii", 1,
         [] {
             std::string text;
             for (int i = 0; i < 10600; ++i) {
                 text += std::to_string(2000 + i) + ";";
             }
             return text + "\r\n";
         }()},
        // Slope +7 at every nibble: the running value grows quadratically and wraps.
        {"packed width 4", 4, "\x00\x80\x80"s + std::string(40000, '\x77') + "\r"},
        {"differential", 3, "\xFF\xFF"s + std::string(40000, '\x7F') + "\n"},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        TFrameJob job = RadiiJob();
        DecodePoints(job, row.format, row.bytes);
        EXPECT_EQ(job.radiiStored, 10000);
        EXPECT_NE(job.RadiiOf(1)[9999], kUntouched);
        EXPECT_EQ(job.RadiiOf(2)[0], kUntouched);
    }
    // A separate ascii pass checks that kept values stay in their slots: index 1500 holds 3500,
    // and the last kept index 9999 holds 11999, so the 600 values past the limit were dropped and
    // not shifted in.
    TFrameJob job = RadiiJob();
    DecodePoints(job, 1, rows[0].bytes);
    EXPECT_EQ(job.RadiiOf(1)[0], 2000);
    EXPECT_EQ(job.RadiiOf(1)[1500], 3500);
    EXPECT_EQ(job.RadiiOf(1)[9999], 11999);
}

// Per the rows, kind 1 goes to radii and any other kind, including 0 before any header, goes to
// heights. Eye 1 goes to index 0 and any other eye to index 1. Both arrays of the other eye stay
// untouched.
TEST(StorePoint, RoutesByTheLastHeader) {
    struct Row {
        const char* name;
        std::int32_t kind;
        std::int32_t eye;
        bool toRadii;
        int eyeIndex;
    };
    const Row rows[] = {
        {"radii of the right eye", 1, 1, true, 0},
        {"radii of the left eye", 1, 2, true, 1},
        {"any other eye is the left eye", 1, 7, true, 1},
        {"heights of the right eye", 2, 1, false, 0},
        {"heights of the left eye", 2, 2, false, 1},
        {"no header yet: left heights", 0, 0, false, 1},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        TFrameJob job = RadiiJob();
        job.recordKind = row.kind;
        job.recordEye = row.eye;
        StorePoint(job, 123);
        StorePoint(job, 456);
        const auto index = static_cast<std::size_t>(row.eyeIndex);
        if (row.toRadii) {
            EXPECT_EQ(job.radiiStored, 2);
            EXPECT_EQ(job.heightsStored, 0);
            EXPECT_EQ(job.radii[index][0], 123);
            EXPECT_EQ(job.radii[index][1], 456);
        } else {
            EXPECT_EQ(job.heightsStored, 2);
            EXPECT_EQ(job.radiiStored, 0);
            EXPECT_EQ(job.heights[index][0], 123);
            EXPECT_EQ(job.heights[index][1], 456);
        }
        EXPECT_EQ(job.radii[1 - index][0], kUntouched);
        EXPECT_EQ(job.heights[1 - index][0], kUntouched);
    }
}

// Storage stops at 10,000 with the counter held there. After the header switches to heights, those
// values use their own counter from 0, even though the radii run is full.
TEST(StorePoint, DropsValuesBeyondTheRunLimits) {
    // Tracers send 1,440 points and more: every value up to 10,000 per run is kept.
    TFrameJob job = RadiiJob();
    for (int i = 0; i < 10600; ++i) {
        StorePoint(job, i);
    }
    EXPECT_EQ(job.radiiStored, 10000);
    EXPECT_EQ(job.RadiiOf(1)[1500], 1500);
    EXPECT_EQ(job.RadiiOf(1)[9999], 9999);
    EXPECT_EQ(job.RadiiOf(2)[0], kUntouched);

    job.recordKind = 2;
    job.recordEye = 2;
    for (int i = 0; i < 10600; ++i) {
        StorePoint(job, -i);
    }
    EXPECT_EQ(job.heightsStored, 10000);
    EXPECT_EQ(job.HeightsOf(2)[804], -804);
    EXPECT_EQ(job.HeightsOf(2)[805], -805);
    EXPECT_EQ(job.HeightsOf(2)[9999], -9999);
    EXPECT_EQ(job.HeightsOf(1)[0], kUntouched);
    EXPECT_EQ(job.RadiiOf(2)[0], kUntouched);
}

// A counter below zero or at or above 10,000 makes StorePoint store nothing and leave the counter
// as it was. Slot 9999 of all four arrays is checked, so a write clamped or wrapped into any of
// them would show.
TEST(StorePoint, CorruptCountersStoreNothing) {
    struct Row {
        const char* name;
        std::int32_t kind;
        std::int32_t stored;
    };
    const Row rows[] = {
        {"negative radius counter", 1, -3},
        {"radius counter at the limit", 1, 10000},
        {"radius counter beyond the limit", 1, 20000},
        {"negative height counter", 2, -1},
        {"height counter at the limit", 2, 10000},
        {"height counter beyond the limit", 2, 2147483647},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        TFrameJob job = RadiiJob();
        job.recordKind = row.kind;
        (row.kind == 1 ? job.radiiStored : job.heightsStored) = row.stored;
        StorePoint(job, 1);
        EXPECT_EQ(row.kind == 1 ? job.radiiStored : job.heightsStored, row.stored);
        for (int eye = 1; eye <= 2; ++eye) {
            EXPECT_EQ(job.RadiiOf(eye)[9999], kUntouched);
            EXPECT_EQ(job.HeightsOf(eye)[9999], kUntouched);
        }
    }
}

} // namespace
} // namespace kelvora
