/*
 * Round-trip and byte-level tests for the point encoders, checked against the decoders from
 * TraceDecoding. Receive walks a packet the way the record interpreter does, feeding headers and
 * point records to the decoders. ExpectCleanRecords checks the encoder's framing: labels, escaping
 * and record ends. ExpectRoundTrip joins the two for radii and, where the format and store allow,
 * for heights. The inputs range from a frame shape and steps at every byte limit to seeded random
 * walks, exact byte rows and values each format must refuse.
 */
#include "trace/TraceEncoding.h"

#include "trace/TraceDecoding.h"

#include <cctype>
#include <cmath>
#include <cstdint>
#include <gtest/gtest.h>
#include <random>
#include <stdexcept>
#include <string>
#include <vector>

namespace kelvora {
namespace {

using Values = std::vector<std::int32_t>;

// Bytes that may never appear raw in record data: NUL, LF, CR, ESC and 0x1C to 0x1E.
// ExpectCleanRecords accepts them only as the record end.
bool IsControlByte(unsigned char b) {
    return b == 0x00 || b == 0x0A || b == 0x0D || b == 0x1B || b == 0x1C || b == 0x1D || b == 0x1E;
}

// The bytes the receiving side gets, walked the way the record interpreter walks a data
// packet: a record runs to the next CR or LF, GS ends the walk, and a decoder is handed
// the text from after the label to the end of the packet.
struct Received {
    // Only eye index 0 is collected, since Header always names the right eye.
    Values radii;
    Values heights;
};

// Each CR or LF hands the text from the current record start to the end of the packet to a
// decoder, which must find its own end. In a CR LF pair, the LF then yields a record starting with
// "\n" that matches no label. Z records are skipped under format 2 because heights are not decoded
// in that format.
Received Receive(const std::string& packet) {
    TFrameJob job;
    const std::string_view text = packet;
    std::size_t start = 0;
    for (std::size_t i = 0; i < text.size() && text[i] != '\x1D'; ++i) {
        if (text[i] != '\r' && text[i] != '\n') {
            continue;
        }
        const std::string_view record = text.substr(start);
        if (record.starts_with("TRCFMT=")) {
            BeginTraceRecords(job, record.substr(7));
        } else if (record.starts_with("ZFMT=")) {
            BeginHeightRecords(job, record.substr(5));
        } else if (record.starts_with("R=")) {
            DecodePoints(job, job.traceFormat, record.substr(2));
        } else if (record.starts_with("Z=") && job.zFormat != 2) {
            DecodePoints(job, job.zFormat, record.substr(2));
        }
        start = i + 1;
    }
    Received received;
    received.radii.assign(job.radii[0].begin(), job.radii[0].begin() + job.radiiStored);
    received.heights.assign(job.heights[0].begin(), job.heights[0].begin() + job.heightsStored);
    return received;
}

// The fourth field R routes decoded values to eye 1, which is index 0 in Receive.
std::string Header(int format, std::size_t count, bool heights) {
    return std::string(heights ? "ZFMT=" : "TRCFMT=") + std::to_string(format) + ";" +
           std::to_string(count) + ";E;R;F\r\n";
}

// Every record is the label, "=", data without a raw control byte (an ESC always followed
// by a byte that is not one either), and the end its format requires.
void ExpectCleanRecords(const std::string& records, int format, char label) {
    // Formats 2 and 3 end a record with LF alone, formats 1 and 4 with CR LF.
    const std::string end = format == 2 || format == 3 ? "\n" : "\r\n";
    std::size_t i = 0;
    std::size_t count = 0;
    while (i < records.size()) {
        SCOPED_TRACE("record " + std::to_string(count));
        // ASSERT and not EXPECT, because the lines after it index past i.
        ASSERT_LE(i + 2, records.size());
        ASSERT_EQ(records[i], label);
        ASSERT_EQ(records[i + 1], '=');
        i += 2;
        while (i < records.size()) {
            const auto b = static_cast<unsigned char>(records[i]);
            if (b == 0x1B) {
                ASSERT_LT(i + 1, records.size());
                ASSERT_FALSE(IsControlByte(static_cast<unsigned char>(records[i + 1])))
                    << "escaped byte at " << i + 1;
                i += 2;
            } else if (IsControlByte(b)) {
                break;
            } else {
                // ASCII record data may hold only digits, ';' and '-'.
                ASSERT_FALSE(format == 1 && !(std::isdigit(b) || b == ';' || b == '-'));
                ++i;
            }
        }
        ASSERT_EQ(records.compare(i, end.size(), end), 0) << "end of record at " << i;
        i += end.size();
        ++count;
    }
}

// Encodes, checks the framing, then decodes through Receive after a header giving the count; the
// trailing GS ends the walk.
void ExpectRoundTrip(int format, const Values& values, std::size_t perRecord) {
    SCOPED_TRACE("format " + std::to_string(format) + ", " + std::to_string(values.size()) +
                 " values, " + std::to_string(perRecord) + " per record");
    const std::string records = EncodePointRecords(format, "R", values, perRecord);
    ExpectCleanRecords(records, format, 'R');
    const Received received = Receive(Header(format, values.size(), false) + records + "\x1D");
    EXPECT_EQ(received.radii, values);

    // The same records as Z heights (format 2 is not decoded for Z).
    if (format != 2 && values.size() <= static_cast<std::size_t>(kHeightStoreLimit)) {
        const std::string zRecords = EncodePointRecords(format, "Z", values, perRecord);
        ExpectCleanRecords(zRecords, format, 'Z');
        EXPECT_EQ(Receive(Header(format, values.size(), true) + zRecords + "\x1D").heights, values);
    }
}

// A frame of 400 points with radii between about 19 and 29 mm.
Values FrameShape() {
    Values radii;
    for (int i = 0; i < 400; ++i) {
        const double angle = i * 2.0 * 3.14159265358979323846 / 400.0;
        radii.push_back(static_cast<std::int32_t>(
            std::lround(2400.0 + 450.0 * std::cos(2.0 * angle) + 50.0 * std::sin(3.0 * angle))));
    }
    return radii;
}

TEST(TraceEncoding, AFrameShapeRoundTripsInEveryFormat) {
    const Values radii = FrameShape();
    for (int format = 1; format <= 4; ++format) {
        // A per-record count of 0 leaves splitting to the encoder, which the byte rows show gives
        // one record for small inputs; 1 forces one record per value.
        for (std::size_t perRecord : {0u, 400u, 40u, 7u, 1u}) {
            ExpectRoundTrip(format, radii, perRecord);
        }
    }
    // The packed format earns its name on a smooth shape: most values go as nibbles.
    const std::size_t packed = EncodePackedPoints(radii).size();
    // Here packed must come in under two thirds of the differential byte count.
    EXPECT_LT(packed, EncodeDifferentialPoints(radii).size() * 2 / 3);
}

// Steps at and around every limit of the step bytes, values whose bytes are control
// bytes, and jumps that need a new record.
Values LimitSteps() {
    // Each of these values has bytes that are control bytes: 0x0A0D goes out as 0D 0A, so every
    // binary format has to escape both bytes.
    Values values = {0x0A0D, 0x1B1D, 0x1C00, 0x001E, 0x0D0A};
    const int steps[] = {0,    10,   13,   27,   28,  29,   30,  -10,  -13,  -27,
                         127,  -127, 128,  -128, 129, -129, 138, 141,  155,  156,
                         157,  158,  159,  200,  254, 255,  256, -256, 1000, -1000,
                         -128, -128, -128, 128,  128, 0,    0,   0,    0,    0};
    std::int32_t v = 50000; // high enough that every record start stays above 0
    values.push_back(v);
    for (int step : steps) {
        v += step;
        values.push_back(v);
    }
    // A slope that passes through -128 with small second differences (packed 4-bit width).
    for (int slope = -100; slope >= -160; slope -= 4) {
        v += slope;
        values.push_back(v);
    }
    // Every step from -300 to 300 once.
    for (int step = -300; step <= 300; ++step) {
        v += step;
        values.push_back(v);
    }
    // Full-range jumps that no step byte can carry, forcing new records in formats 3 and 4.
    values.push_back(0);
    values.push_back(65535);
    values.push_back(0);
    return values;
}

TEST(TraceEncoding, StepsAtTheLimitsRoundTrip) {
    const Values values = LimitSteps();
    ASSERT_LE(values.size(), 1500u);
    for (int format = 1; format <= 4; ++format) {
        for (std::size_t perRecord : {0u, 100u, 3u}) {
            ExpectRoundTrip(format, values, perRecord);
        }
    }
}

TEST(TraceEncoding, RandomWalksRoundTrip) {
    // A fixed seed makes any failing trial reproducible. v and slope are 64-bit, so below(65536) -
    // v cannot overflow.
    std::mt19937 random(20240611u);
    const auto below = [&random](std::uint32_t n) { return static_cast<int>(random() % n); };
    const int awkward[] = {-129, -128, -127, 126, 127, 128, 129, 138, 141, 155,
                           156,  157,  158,  254, 255, 256, 10,  13,  27,  29};
    for (int trial = 0; trial < 300; ++trial) {
        Values values;
        std::int64_t v = below(65536);
        std::int64_t slope = 0;
        const int n = 1 + below(1500);
        for (int i = 0; i < n; ++i) {
            switch (below(8)) {
            case 0:
                slope = 0;
                break;
            case 1:
            case 2:
                slope += below(15) - 7; // smooth: second differences that fit nibbles
                break;
            case 3:
                slope = below(255) - 127;
                break;
            case 4:
                slope = awkward[below(static_cast<std::uint32_t>(std::size(awkward)))];
                break;
            case 5:
                slope = below(65536) - v; // anywhere
                break;
            default:
                slope = below(7) - 3;
                break;
            }
            v += slope;
            // Keeps values within 0 to 65535, the range a two-byte value can open a record with.
            if (v < 0 || v > 65535) {
                v = below(65536);
                slope = 0;
            }
            if (v == 32768) {
                v = 32769; // cannot open a packed record
            }
            values.push_back(static_cast<std::int32_t>(v));
        }
        // One trial in four leaves splitting to the encoder; the others use 1 to 80 values per
        // record.
        const std::size_t perRecord = below(4) == 0 ? 0 : 1 + static_cast<std::size_t>(below(80));
        for (int format = 1; format <= 4; ++format) {
            ExpectRoundTrip(format, values, perRecord);
            // Stops at the first failing trial and names it, instead of repeating failures over
            // all 300 trials.
            if (HasFailure()) {
                FAIL() << "trial " << trial;
            }
        }
    }
}

struct BytesRow {
    const char* name;
    int format;
    std::string label;
    Values values;
    std::size_t perRecord;
    std::string expected;
};

// Per the rows, a packed record opens with its value followed by ESC 80 80, the width-8 switch
// pair with its 00 escaped. A differential step of +200 goes as ESC 48. A step of +128 would need
// ESC 00, which the clean-record rule forbids, so 428 opens a new record as AC 01, and the -128
// that follows goes raw as 80.
TEST(TraceEncoding, TinyInputsGiveTheseBytes) {
    using namespace std::string_literals;
    const BytesRow rows[] = {
        {"ascii", 1, "R", {2450, 2448, 2447}, 0, "R=2450;2448;2447\r\n"},
        {"ascii keeps a minus sign", 1, "Z", {-5, 7}, 0, "Z=-5;7\r\n"},
        {"ascii per record", 1, "R", {1, 2, 3}, 2, "R=1;2\r\nR=3\r\n"},
        {"absolute, CR and LF bytes escaped",
         2,
         "R",
         {1000, 0x0A0D},
         0,
         "R=\xE8\x03\x1B\x8D\x1B\x8A\n"},
        {"absolute zero", 2, "R", {0, 0x1D1C}, 1, "R=\x1B\x80\x1B\x80\nR=\x1B\x9C\x1B\x9D\n"s},
        {"differential, step 10 escaped",
         3,
         "R",
         {10000, 10005, 10000, 10010},
         0,
         "R=\x10\x27\x05\xFB\x1B\x8A\n"},
        {"differential unsigned step, a new record for step 128, raw -128",
         3,
         "Z",
         {100, 300, 428, 300},
         0,
         "Z=\x64\x1B\x80\x1B\x48\nZ=\xAC\x01\x80\n"s},
        {"differential ESC step", 3, "R", {1000, 1027}, 0, "R=\xE8\x03\x1B\x9B\n"},
        {"packed in 8 bits",
         4,
         "R",
         {1000, 1002, 1005, 1007, 994},
         0,
         "R=\xE8\x03\x1B\x80\x80\x02\x03\x02\xF3\r\n"},
        {"packed single value", 4, "R", {2500}, 0, "R=\xC4\x09\x1B\x80\x80\r\n"},
        {"packed ends in 4 bits",
         4,
         "R",
         {1000, 1002, 1004, 1006, 1008, 1010, 1012},
         0,
         "R=\xE8\x03\x1B\x80\x80\x80\x20\x1B\x80\x1B\x80\r\n"},
        {"packed leaves 4 bits with -8 as low nibble",
         4,
         "R",
         {1000, 1002, 1004, 1006, 1008, 1010, 1500},
         0,
         "R=\xE8\x03\x1B\x80\x80\x80\x20\x1B\x80\x08\r\nR=\xDC\x05\x1B\x80\x80\r\n"},
        {"packed even nibble run cut to an odd one",
         4,
         "R",
         {1000, 1002, 1004, 1006, 1008, 1010, 1012, 1014, 1016, 1500},
         0,
         "R=\xE8\x03\x1B\x80\x80\x80\x20\x1B\x80\x1B\x80\x08\x02\r\nR=\xDC\x05\x1B\x80\x80\r\n"},
        {"packed step -128 as a nibble",
         4,
         "R",
         {5000, 4880, 4756, 4628, 6000},
         0,
         "R=\x88\x13\x1B\x80\x80\x88\x84\x80\xC8\r\nR=\x70\x17\x1B\x80\x80\r\n"},
        {"no values", 1, "R", {}, 0, ""},
        {"no values packed", 4, "R", {}, 0, ""},
    };
    for (const BytesRow& row : rows) {
        SCOPED_TRACE(row.name);
        EXPECT_EQ(EncodePointRecords(row.format, row.label, row.values, row.perRecord),
                  row.expected);
    }
}

// Single-record encoders return only the record body, with no label, no end and no split; the
// packed body still carries the switch pair after its first value.
TEST(TraceEncoding, SingleRecordEncodersMatchTheRecordBodies) {
    const Values values = {1000, 1002, 1005, 1007, 994};
    EXPECT_EQ(EncodeAsciiPoints(values), "1000;1002;1005;1007;994");
    EXPECT_EQ(EncodeAbsolutePoints(values), "\xE8\x03\xEA\x03\xED\x03\xEF\x03\xE2\x03");
    EXPECT_EQ(EncodeDifferentialPoints(values), "\xE8\x03\x02\x03\x02\xF3");
    EXPECT_EQ(EncodePackedPoints(values), "\xE8\x03\x1B\x80\x80\x02\x03\x02\xF3");
    EXPECT_EQ(EncodeAsciiPoints({}), "");
    EXPECT_EQ(EncodeDifferentialPoints({}), "");
}

// The single-record encoders cannot open a new record, so a step wider than a byte is refused.
// EncodePointRecords refuses only values that no record can open with, such as 70000 or 32768 in
// packed, and formats outside 1 to 4.
TEST(TraceEncoding, ValuesAFormatCannotCarryAreRefused) {
    const Values beyondWord = {100, 70000};
    const Values negativeStart = {-5, 10};
    const Values packedSwitch = {32768, 32769};
    const Values bigStep = {100, 1100};
    EXPECT_THROW(EncodeAbsolutePoints(beyondWord), std::invalid_argument);
    EXPECT_THROW(EncodeAbsolutePoints(negativeStart), std::invalid_argument);
    EXPECT_THROW(EncodeDifferentialPoints(negativeStart), std::invalid_argument);
    EXPECT_THROW(EncodeDifferentialPoints(bigStep), std::invalid_argument);
    EXPECT_THROW(EncodePackedPoints(bigStep), std::invalid_argument);
    EXPECT_THROW(EncodePackedPoints(packedSwitch), std::invalid_argument);
    EXPECT_THROW(EncodePointRecords(3, "R", beyondWord, 0), std::invalid_argument);
    EXPECT_THROW(EncodePointRecords(4, "R", packedSwitch, 0), std::invalid_argument);
    EXPECT_THROW(EncodePointRecords(0, "R", bigStep, 0), std::invalid_argument);
    EXPECT_THROW(EncodePointRecords(5, "R", bigStep, 0), std::invalid_argument);
    // Reached by steps inside a record, the same values are fine.
    const Values inside = {32700, 32768, 32700};
    ExpectRoundTrip(4, inside, 0);
    const Values belowZero = {100, 0, -100, -200, -328};
    ExpectRoundTrip(3, belowZero, 0);
}

} // namespace
} // namespace kelvora
