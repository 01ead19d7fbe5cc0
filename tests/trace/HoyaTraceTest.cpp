/*
 * Checks the decoding of a received block into a frame job. The tests build byte buffers with a
 * five-byte identifier at a chosen position, then a little-endian start radius and 1,499 signed
 * byte steps per eye at fixed offsets from it. They call DecodeHoyaTrace, or DecodeHoyaEye for a
 * single eye, and compare the job's radii, counts, flags, boxes and DBL with values rebuilt by
 * hand. Block and Circles give whole blocks of kHoyaBlockSize bytes; other tests cut buffers short
 * or move the identifier to probe the search range, reads past the received bytes, and that a
 * failed search leaves the job as it was.
 */
#include "trace/HoyaTrace.h"

#include <cstdint>
#include <gtest/gtest.h>
#include <limits>
#include <vector>

namespace kelvora {
namespace {

// The five bytes the decoder searches for; a match needs all five, so four of them alone never
// count.
constexpr std::uint8_t kIdentifier[] = {0x01, 'H', 'O', 'Y', 'A'};

// std::copy does no bounds check, so the buffer must already hold at least p + 5 bytes.
void PutIdentifier(std::vector<std::uint8_t>& buffer, std::size_t p) {
    std::copy(std::begin(kIdentifier), std::end(kIdentifier),
              buffer.begin() + static_cast<long>(p));
}

// Low byte first, as the decoder reads start radii and DBL terms: 2500 (0x09C4) becomes 0xC4 then
// 0x09. Both at and at + 1 must lie inside the buffer.
void PutWord(std::vector<std::uint8_t>& buffer, std::size_t at, std::uint16_t value) {
    buffer[at] = static_cast<std::uint8_t>(value & 0xFFU);
    buffer[at + 1] = static_cast<std::uint8_t>(value >> 8);
}

// A block at position p: each eye a start value and 1,499 steps of `stepOf(k)`.
template <typename StepOf>
std::vector<std::uint8_t> Block(std::size_t p, std::uint16_t rightStart, std::uint16_t leftStart,
                                StepOf stepOf, std::size_t size = kHoyaBlockSize) {
    // Zero-filled, so bytes outside both eyes read as no step and no flag.
    std::vector<std::uint8_t> buffer(size, 0);
    PutIdentifier(buffer, p);
    // Right eye: start word at p + 21, steps at p + 23 to p + 1521. Left eye: start word at p +
    // 1536, steps at p + 1538 to p + 3036.
    PutWord(buffer, p + 21, rightStart);
    PutWord(buffer, p + 1536, leftStart);
    for (std::size_t k = 0; k < 1499; ++k) {
        // Casting to a byte stores −3 as 0xFD, so the expected sums only hold if the decoder reads
        // each step as signed.
        buffer[p + 23 + k] = static_cast<std::uint8_t>(stepOf(k, 1));
        buffer[p + 1538 + k] = static_cast<std::uint8_t>(stepOf(k, 2));
    }
    return buffer;
}

std::vector<std::uint8_t> Circles(std::size_t p, std::uint16_t radius) {
    // Every step is 0, so all 1,500 points of both eyes equal radius.
    return Block(p, radius, radius, [](std::size_t, int) { return 0; });
}

TEST(HoyaTrace, IdentifierAtTheStartDecodesBothEyesFromTheirOffsets) {
    // Right steps cycle −3..3; left steps cycle −50, −25, 0, 25, 50, so both signs are exercised
    // in each eye.
    const auto stepOf = [](std::size_t k, int eye) {
        return eye == 1 ? static_cast<int>(k % 7) - 3 : static_cast<int>(k % 5) * 25 - 50;
    };
    std::vector<std::uint8_t> buffer = Block(0, 2500, 2300, stepOf);
    // Bytes that no eye reads: between the eyes and after the left eye.
    for (std::size_t i = 1522; i < 1536; ++i) {
        // 0x7F in the gap between the eyes would visibly change a radius if the decoder read it as
        // a step or start byte.
        buffer[i] = 0x7F;
    }
    // 3037 and 3038 follow the last left step at 3036.
    buffer[3037] = 0x7F;
    buffer[3038] = 0x7F;

    TFrameJob job;
    // Sentinels just past the 1,500 points show that the decoder writes no further.
    job.radii[0][1500] = -1;
    job.radii[1][1500] = -2;
    EXPECT_EQ(DecodeHoyaTrace(job, buffer), HoyaOutcome::Decoded);

    EXPECT_EQ(job.recordKind, 1);
    EXPECT_EQ(job.recordEye, 2);
    EXPECT_EQ(job.radiiStored, 1500);
    EXPECT_EQ(job.tracePointCount, 1500);
    EXPECT_TRUE(job.rightTraced);
    EXPECT_TRUE(job.leftTraced);
    for (int eye = 1; eye <= 2; ++eye) {
        SCOPED_TRACE(eye);
        const auto& radii = job.RadiiOf(eye);
        // Rebuilds each eye as a running sum: point k + 1 is point k plus step k, starting from
        // the start word.
        std::int32_t v = eye == 1 ? 2500 : 2300;
        ASSERT_EQ(radii[0], v);
        for (std::size_t k = 0; k < 1499; ++k) {
            v += stepOf(k, eye);
            ASSERT_EQ(radii[k + 1], v) << "point " << k + 1;
        }
        EXPECT_EQ(radii[1500], -eye); // only 1,500 points per eye
    }
}

TEST(HoyaTrace, ZeroStepsGiveACircleAndItsBoxes) {
    const std::vector<std::uint8_t> buffer = Circles(0, 2500);
    TFrameJob job;
    DecodeHoyaTrace(job, buffer);
    for (std::size_t e = 0; e < 2; ++e) {
        SCOPED_TRACE(e);
        EXPECT_EQ(job.radii[e][0], 2500);
        EXPECT_EQ(job.radii[e][1499], 2500);
        // A circle of radius 2500 hundredths of a mm is 50 mm across in both directions.
        EXPECT_NEAR(job.hbox[e], 50.0f, 0.01f);
        EXPECT_NEAR(job.vbox[e], 50.0f, 0.01f);
    }
}

// DBL is the right term at identifier + 1524 plus the left term at + 3039, each times 0.01, minus
// the mean box width. Equal terms 3500 give 35 + 35 − 50 = 20; 3000 and 4500 give 30 + 45 − 50 =
// 25.
TEST(HoyaTrace, BridgeTermsCountOnlyWhenByte18OfTheBufferIsB) {
    struct Row {
        const char* name;
        std::size_t p;      // identifier position
        std::size_t flagAt; // where the "B" is put (or nothing when beyond the buffer)
        std::uint8_t flag;
        std::uint16_t rightTerm;
        std::uint16_t leftTerm;
        float expected;
    };
    const Row rows[] = {
        {"B with equal terms", 0, 18, 'B', 3500, 3500, 20.0f},
        {"B with unequal terms", 0, 18, 'B', 3000, 4500, 25.0f},
        {"lower-case b", 0, 18, 'b', 3500, 3500, 0.0f},
        {"no flag", 0, 18, 0, 3500, 3500, 0.0f},
        {"flag counted from the buffer, not the identifier", 10, 18, 'B', 3500, 3500, 20.0f},
        {"B at identifier + 18 does not count", 10, 28, 'B', 3500, 3500, 0.0f},
    };
    // The flag is read at buffer byte 18 whatever the identifier's position, and only an
    // upper-case B counts; otherwise DBL is set to 0.
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        std::vector<std::uint8_t> buffer = Circles(row.p, 2500);
        buffer[row.flagAt] = row.flag;
        PutWord(buffer, row.p + 1524, row.rightTerm);
        PutWord(buffer, row.p + 3039, row.leftTerm);
        TFrameJob job;
        job.dbl = 99.0f; // a DBL from before is always replaced
        DecodeHoyaTrace(job, buffer);
        EXPECT_NEAR(job.dbl, row.expected, 1e-4f);
        if (row.expected != 0.0f) {
            const float dR = static_cast<float>(row.rightTerm) * 0.01f;
            const float dL = static_cast<float>(row.leftTerm) * 0.01f;
            // Compared exactly, so the expected value uses the same float operations in the same
            // order.
            EXPECT_EQ(job.dbl, (dL + dR) - (job.hbox[0] + job.hbox[1]) * 0.5f);
        } else {
            EXPECT_EQ(job.dbl, 0.0f);
        }
    }
}

TEST(HoyaTrace, FirstIdentifierWithinPositions0To3000Wins) {
    struct Row {
        const char* name;
        std::vector<std::size_t> positions;
        std::size_t size;
        bool found;
        std::size_t expected;
    };
    const Row rows[] = {
        {"later copy ignored", {7, 100}, kHoyaBlockSize, true, 7},
        {"last position tried", {3000}, 3005, true, 3000},
        {"position 3001", {3001}, kHoyaBlockSize, false, 0},
        {"identifier cut by the end", {3000}, 3004, false, 0},
        {"nothing received", {}, 0, false, 0},
        {"fewer bytes than an identifier", {}, 4, false, 0},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        // The vector holds exactly row.size bytes, so every byte beyond it counts as not received.
        std::vector<std::uint8_t> received(row.size, 0);
        for (std::size_t p : row.positions) {
            // As much of the identifier as fits.
            for (std::size_t i = 0; i < 5 && p + i < received.size(); ++i) {
                received[p + i] = kIdentifier[i];
            }
            // The start word is written only when both its bytes fit; 1000 + p tells which copy
            // was decoded.
            if (p + 22 < received.size()) {
                PutWord(received, p + 21, static_cast<std::uint16_t>(1000 + p));
            }
        }
        // A partial identifier before the real one must not match.
        if (received.size() > 5) {
            // The first four identifier bytes without the final A; they stop short of position 7
            // and never overlap a real copy.
            received[0] = 0x01;
            received[1] = 'H';
            received[2] = 'O';
            received[3] = 'Y';
        }

        TFrameJob job;
        // Values that a failed search must leave as they are.
        job.tracePointCount = 400;
        job.recordKind = 2;
        job.recordEye = 1;
        job.radiiStored = 33;
        job.radii[0][0] = 1234;
        job.radii[1][7] = 4321;
        job.hbox = {45.0f, 46.0f};
        job.vbox = {35.0f, 36.0f};
        job.dbl = 17.0f;
        const TFrameJob before = job;
        const HoyaOutcome outcome = DecodeHoyaTrace(job, received);

        if (row.found) {
            EXPECT_EQ(outcome, HoyaOutcome::Decoded);
            // With the identifier at 3000 of 3005 bytes the start word at 3021 is not received and
            // reads 0, yet 1,500 points are still set.
            const bool startSent = row.expected + 22 < row.size;
            EXPECT_EQ(job.radii[0][0],
                      startSent ? static_cast<std::int32_t>(1000 + row.expected) : 0);
            EXPECT_EQ(job.tracePointCount, 1500);
        } else {
            EXPECT_EQ(outcome, HoyaOutcome::IdentifierMissing);
            EXPECT_EQ(job.radii, before.radii);
            EXPECT_EQ(job.tracePointCount, 400);
            EXPECT_EQ(job.recordKind, 2);
            EXPECT_EQ(job.recordEye, 1);
            EXPECT_EQ(job.radiiStored, 33);
            EXPECT_FALSE(job.rightTraced || job.leftTraced);
            EXPECT_EQ(job.hbox, before.hbox);
            EXPECT_EQ(job.vbox, before.vbox);
            EXPECT_EQ(job.dbl, 17.0f);
        }
    }
}

TEST(HoyaTrace, BytesBeyondTheReceivedOnesReadAsZero) {
    // The vectors are exactly as long as what was received, so a read past the end shows
    // under the address sanitizer.
    {
        SCOPED_TRACE("100 bytes with the identifier at 0");
        // Every byte is 2, so each step read inside the buffer adds 2.
        std::vector<std::uint8_t> received(100, 2); // every step +2
        PutIdentifier(received, 0);
        PutWord(received, 21, 2000);
        TFrameJob job;
        job.radii[1].fill(77);
        DecodeHoyaTrace(job, received);
        // Steps at bytes 23..99 are read, everything after them is 0.
        EXPECT_EQ(job.radii[0][0], 2000);
        // Bytes 23..99 give 77 steps, so point 77 is 2000 + 154 and later points keep that value.
        // The left start at 1536 is beyond the 100 bytes, so the left eye is all 0 while entry
        // 1500 keeps its 77.
        EXPECT_EQ(job.radii[0][77], 2000 + 2 * 77);
        EXPECT_EQ(job.radii[0][78], 2000 + 2 * 77);
        EXPECT_EQ(job.radii[0][1499], 2000 + 2 * 77);
        EXPECT_EQ(job.radii[1][0], 0);
        EXPECT_EQ(job.radii[1][1499], 0);
        EXPECT_EQ(job.radii[1][1500], 77);
        // Byte 18 holds 2 rather than B, so DBL is 0.
        EXPECT_EQ(job.dbl, 0.0f);
    }
    {
        SCOPED_TRACE("identifier at 2990 of 3056 bytes, with the DBL flag");
        // 0xFF read as a signed step is −1.
        std::vector<std::uint8_t> received(kHoyaBlockSize, 0xFF); // every step -1
        PutIdentifier(received, 2990);
        // Start word at 2990 + 21 = 3011; the left eye at 2990 + 1536 lies past the buffer.
        PutWord(received, 3011, 3000);
        received[18] = 'B';
        TFrameJob job;
        DecodeHoyaTrace(job, received);
        // Steps at bytes 3013..3055: 43 of them.
        EXPECT_EQ(job.radii[0][43], 3000 - 43);
        EXPECT_EQ(job.radii[0][1499], 3000 - 43);
        EXPECT_EQ(job.radii[1][1499], 0);
        // Both DBL terms lie beyond the received bytes and read as 0.
        EXPECT_EQ(job.dbl, -(job.hbox[0] + job.hbox[1]) * 0.5f);
    }
}

TEST(HoyaTrace, AnEyeFarBeyondTheBufferIsAllZeros) {
    const std::vector<std::uint8_t> received(kHoyaBlockSize, 5);
    for (std::size_t offset : {kHoyaBlockSize, std::numeric_limits<std::size_t>::max() - 1,
                               std::numeric_limits<std::size_t>::max()}) {
        SCOPED_TRACE(offset);
        TFrameJob job;
        job.recordKind = 1;
        job.recordEye = 1;
        job.radii[0].fill(9);
        job.radiiStored = 12;
        // With recordEye 1 the decoded eye goes into radii[0]; entry 1500 keeps its earlier 9.
        DecodeHoyaEye(job, received, offset);
        EXPECT_EQ(job.radiiStored, 1500);
        EXPECT_EQ(job.radii[0][0], 0);
        EXPECT_EQ(job.radii[0][1499], 0);
        EXPECT_EQ(job.radii[0][1500], 9);
    }
}

} // namespace
} // namespace kelvora
