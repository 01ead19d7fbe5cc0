// Record values, numbers, format offers, data headers and scalar records.
#include "trace/TraceDecoding.h"

#include <cmath>
#include <cstdint>
#include <gtest/gtest.h>
#include <string>
#include <vector>

namespace kelvora {
namespace {

using namespace std::string_literals;

// A value runs to the first CR, LF or NUL, or to the end of the text, and is capped at 20
// characters. Blanks and ';' inside it are kept.
TEST(ExtractValue, CutOffs) {
    struct Row {
        const char* name;
        std::string text;
        std::string value;
    };
    const Row rows[] = {
        {"ends at CR", "INI\r\nSTATUS=0\r\n", "INI"},
        {"ends at LF", "UPL\nX", "UPL"},
        {"ends at NUL", "AB\0CD\r\n"s, "AB"},
        {"end of the text", "A1", "A1"},
        {"empty value", "\r\n", ""},
        {"exactly 20 characters", "ABCDEFGHIJKLMNOPQRST\r\n", "ABCDEFGHIJKLMNOPQRST"},
        {"25 characters are cut to 20", "ABCDEFGHIJKLMNOPQRSTUVWXY\r\n", "ABCDEFGHIJKLMNOPQRST"},
        {"no end within 20 characters", std::string(40, 'x'), std::string(20, 'x')},
        {"blanks and separators are kept", " 1;400;E;R;F \r\n", " 1;400;E;R;F "},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        EXPECT_EQ(ExtractValue(row.text), row.value);
    }
}

// Per the rows, comma or point starts the fraction. ';' and LF end the number, while CR, blanks,
// letters and NUL are skipped. A minus anywhere negates. A second separator restarts the fraction:
// "1.2.5" is 1 + 0.2 + 0.5 = 1.7. maxChars bounds the characters read, so "12345" with 3 gives
// 123, and text with no digit gives 0.
TEST(ParseNumber, Examples) {
    struct Row {
        const char* name;
        std::string text;
        std::size_t maxChars;
        float value;
    };
    const Row rows[] = {
        {"comma separator", "45,50", 20, 45.5f},
        {"point separator", "45.50", 20, 45.5f},
        {"blank and CR skipped", " 45.5\r", 20, 45.5f},
        {"negative", "-2.5", 20, -2.5f},
        {"minus anywhere", "2.5-", 20, -2.5f},
        {"ends at ;", "12;34", 20, 12.0f},
        {"ends at LF", "12\n34", 20, 12.0f},
        {"CR does not end it", "1\r2", 20, 12.0f},
        {"letters and NUL skipped",
         "a1b\0"
         "2"s,
         20, 12.0f},
        {"a second separator restarts the fraction", "1.2.5", 20, 1.7f},
        {"character limit", "12345", 3, 123.0f},
        {"nothing numeric", "abc", 20, 0.0f},
        {"empty", "", 20, 0.0f},
        // Digits after the separator are added one at a time in 32-bit floats:
        // 0.1f + 0.02f lands one step above the float nearest to 0.12.
        {"fraction summed in float", "0.12", 20, 0x1.eb852p-4f},
        {"fraction summed in float, two", "0.35", 20, 0x1.666668p-2f},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        EXPECT_EQ(ParseNumber(row.text, row.maxChars), row.value);
    }
    // Makes sure the float-summed result really differs from the nearest float, so the hex rows
    // above test the summation and not plain rounding.
    EXPECT_NE(ParseNumber("0.12", 20), 0.12f);
}

// Unlike ParseNumber, this stops at CR, and it reads at most 20 characters: 19 zeros and then "12"
// are read as the 20 characters ending in "1", giving 1.
TEST(ParseSingle, FieldEnds) {
    struct Row {
        const char* name;
        std::string text;
        float value;
    };
    const Row rows[] = {
        {"CR LF", "64.5\r\n", 64.5f},
        {"semicolon", "18;19\r\n", 18.0f},
        {"CR ends the field", "5\r6\n", 5.0f},
        {"end of the text", "7", 7.0f},
        {"only the first 20 characters", std::string(19, '0') + "12\r\n", 1.0f},
        {"empty", "\r\n", 0.0f},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        EXPECT_EQ(ParseSingle(row.text), row.value);
    }
}

// A lone value fills both members. The first field ends at ';' or at the end of the text, and a CR
// inside it is skipped ("5\r6" gives 56). Each field is bounded to 20 characters, so both long
// rows read 1.
TEST(ParseNumberPair, Fields) {
    struct Row {
        const char* name;
        std::string text;
        float first;
        float second;
    };
    const Row rows[] = {
        {"two values", "45.20;44.80\r\n", 45.2f, 44.8f},
        {"single value before CR LF", "45.20\r\n", 45.2f, 45.2f},
        {"single value at the end of the text", "45.2", 45.2f, 45.2f},
        {"descriptor", "1;400;E;R;F\r\n", 1.0f, 400.0f},
        {"CR does not end the first field", "5\r6;7\r\n", 56.0f, 7.0f},
        {"empty first field", ";3\r\n", 0.0f, 3.0f},
        {"empty second field at the end", "3;", 3.0f, 0.0f},
        {"second field ends at the end of the text", "3;4", 3.0f, 4.0f},
        {"ZTILT text starting at its =", "=-2.5;3\r\n", -2.5f, 3.0f},
        // A first field that does not end within 20 characters is those 20; the 21st is
        // passed over as if it were the separator.
        {"first field of more than 20 characters", std::string(19, '0') + "12;5\r\n", 1.0f, 0.0f},
        {"second field limited to 20 characters", "1;" + std::string(19, '0') + "12\r\n", 1.0f,
         1.0f},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        const NumberPair pair = ParseNumberPair(row.text);
        EXPECT_EQ(pair.first, row.first);
        EXPECT_EQ(pair.second, row.second);
    }
}

// The field number is 1-based over ';'-separated fields. Per the rows, an L or B found in that
// field is returned, and other characters in it are passed over ("xL" gives L). Letters in other
// fields are ignored. An empty or missing field, or one cut by LF, gives R.
TEST(DescriptorEye, Fields) {
    struct Row {
        const char* text;
        int field;
        char eye;
    };
    const Row rows[] = {
        {"1;400;E;R;F", 4, 'R'}, {"1;400;E;B;F", 4, 'B'},
        {"1;400;E;L", 4, 'L'},   {"1;400;E", 4, 'R'},
        {"1;400;E;\nL", 4, 'R'}, {"1;400;E;xL;F", 4, 'L'},
        {"R;400;E;L", 4, 'L'},   {"1;400;E;;L", 4, 'R'},
        {"B;400;E;L", 1, 'B'},   {"", 4, 'R'},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.text);
        EXPECT_EQ(DescriptorEye(row.text, row.field), row.eye);
    }
}

// One side's outcome of the negotiation: the descriptor kept, its format and point count, and
// whether any offer was accepted.
struct Negotiated {
    std::string descriptor;
    std::int32_t format;
    std::int32_t pointCount;
    bool chosen;
};

struct OfferRow {
    const char* name;
    std::string defText;
    std::vector<std::string> traceOffers;
    std::vector<std::string> zOffers; // considered after the trace offers
    Negotiated trace;
    Negotiated z;
};

// Expected state of a side on which no offer was accepted, as a default job has it.
const Negotiated kNone{"", 0, 0, false};

void ExpectNegotiated(const Negotiated& actual, const Negotiated& expected) {
    EXPECT_EQ(actual.descriptor, expected.descriptor);
    EXPECT_EQ(actual.format, expected.format);
    EXPECT_EQ(actual.pointCount, expected.pointCount);
    EXPECT_EQ(actual.chosen, expected.chosen);
}

// Per the rows, a trace offer is refused when its seventh character is U, when it has more than
// 800 points, when its format is 2 or 4, or when it is format 1 and the DEF text is exactly
// SCN6REQ. Among accepted offers, format 3 displaces format 1 and is not displaced by it, both
// eyes are not displaced by one eye, fewer points are refused and equal points replace. Z offers
// pass the same tests, but while the trace descriptor names both eyes, a one-eye Z offer is
// refused.
TEST(FormatOffers, Sequences) {
    const OfferRow rows[] = {
        {"U as seventh character refused", "", {"1;400;U;R;F"}, {}, kNone, kNone},
        {"seventh character ; is not the letter test",
         "",
         {"1;90;U;R;F"},
         {},
         {"1;90;U;R;F", 1, 90, true},
         kNone},
        {"short offer accepted", "", {"1;400"}, {}, {"1;400", 1, 400, true}, kNone},
        {"preferred format replaces and is kept",
         "",
         {"1;400;E;B;F", "3;400;E;B;F", "1;400;E;B;F"},
         {},
         {"3;400;E;B;F", 3, 400, true},
         kNone},
        {"both eyes not replaced by one eye",
         "",
         {"3;400;E;R;F", "3;400;E;B;F", "3;400;E;L;F"},
         {},
         {"3;400;E;B;F", 3, 400, true},
         kNone},
        {"more than 800 points refused", "", {"1;1000;E;R;F"}, {}, kNone, kNone},
        {"800 points accepted", "", {"1;800;E;R;F"}, {}, {"1;800;E;R;F", 1, 800, true}, kNone},
        {"formats 2 and 4 refused", "", {"2;400;E;R;F", "4;400;E;R;F"}, {}, kNone, kNone},
        {"SCN6REQ refuses format 1", "SCN6REQ", {"1;400;E;R;F"}, {}, kNone, kNone},
        {"SCN6REQ accepts format 3",
         "SCN6REQ",
         {"3;400;E;R;F"},
         {},
         {"3;400;E;R;F", 3, 400, true},
         kNone},
        {"SCN6REQ compared exactly",
         "SCN6REQ2",
         {"1;400;E;R;F"},
         {},
         {"1;400;E;R;F", 1, 400, true},
         kNone},
        {"fewer points refused, equal points replace",
         "",
         {"1;400;E;R;F", "1;200;E;R;F", "1;400;E;R;G"},
         {},
         {"1;400;E;R;G", 1, 400, true},
         kNone},
        {"Z offer for one eye refused while the trace is for both",
         "",
         {"3;400;E;B;F"},
         {"1;400;E;R;F", "1;300;E;B;F"},
         {"3;400;E;B;F", 3, 400, true},
         {"1;300;E;B;F", 1, 300, true}},
        {"Z eye test reads the trace descriptor, not the Z one",
         "",
         {"3;400;E;R;F"},
         {"1;400;E;B;F", "1;400;E;L;F"},
         {"3;400;E;R;F", 3, 400, true},
         {"1;400;E;L;F", 1, 400, true}},
        {"Z offers refused like trace offers",
         "SCN6REQ",
         {},
         {"1;400;E;R;F", "2;400;E;R;F", "4;400;E;R;F", "3;900;E;R;F", "3;400;U;R;F"},
         kNone,
         kNone},
        {"preferred Z format kept",
         "",
         {},
         {"3;400;E;R;F", "1;800;E;R;F"},
         kNone,
         {"3;400;E;R;F", 3, 400, true}},
    };
    for (const OfferRow& row : rows) {
        SCOPED_TRACE(row.name);
        TFrameJob job;
        // The DEF text is set before any offer because the SCN6REQ test reads it at the time each
        // offer is made.
        job.defText = row.defText;
        std::string allTraceOffers;
        for (const std::string& offer : row.traceOffers) {
            OfferTraceFormat(job, offer);
            allTraceOffers += offer;
        }
        for (const std::string& offer : row.zOffers) {
            OfferZFormat(job, offer);
        }
        // Every trace offer is collected, refused or not; Z offers are not.
        EXPECT_EQ(job.offeredFormats, allTraceOffers);
        ExpectNegotiated(
            {job.traceDescriptor, job.traceFormat, job.tracePointCount, job.traceFormatChosen},
            row.trace);
        ExpectNegotiated({job.zDescriptor, job.zFormat, job.zPointCount, job.zFormatChosen}, row.z);
    }
}

// By default the rows above keep format 3 over format 1; a preferred format of 1 reverses that, so
// the later format-3 offer does not displace it.
TEST(FormatOffers, PreferredFormatFromTheSettings) {
    TFrameJob job;
    job.preferredFormat = 1;
    OfferTraceFormat(job, "1;400;E;R;F");
    OfferTraceFormat(job, "3;400;E;R;F");
    EXPECT_EQ(job.traceDescriptor, "1;400;E;R;F");
    EXPECT_EQ(job.traceFormat, 1);
}

// Per the rows, the header switches to radii, resets their counter, and takes format and count
// from the first two fields, truncated toward zero and saturating at 2147483647. The fourth field
// sets the eye: R gives eye 1 and sets rightTraced, L gives eye 2 and sets leftTraced, and B
// leaves both unchanged. No offer test is applied.
TEST(DataHeaders, TraceHeader) {
    struct Row {
        const char* name;
        std::string text;
        std::int32_t format;
        std::int32_t count;
        std::int32_t eye; // the job starts with eye 9 and no traced flag
        bool right;
        bool left;
    };
    const Row rows[] = {
        {"right eye", "1;400;E;R;F\r\nR=1\r\n", 1, 400, 1, true, false},
        {"left eye", "3;500;E;L;F\r\n", 3, 500, 2, false, true},
        {"both eyes leaves the eye as it was", "1;400;E;B;F\r\nR=1\r\n", 1, 400, 9, false, false},
        {"letter after LF not read", "1;400;E;B\nL", 1, 400, 9, false, false},
        {"no offer tests: format 2 and 1000 points", "2;1000;E;R;F\r\n", 2, 1000, 1, true, false},
        {"fractions truncated toward zero", "3.9;-400.7;E;R\r\n", 3, -400, 1, true, false},
        {"huge count saturates", "3;99999999999;E;R\r\n", 3, 2147483647, 1, true, false},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        TFrameJob job;
        // Start values that differ from every expected outcome, so each field the header sets is
        // seen to change.
        job.recordEye = 9;
        job.radiiStored = 77;
        job.recordKind = 2;
        BeginTraceRecords(job, row.text);
        EXPECT_EQ(job.recordKind, 1);
        EXPECT_EQ(job.radiiStored, 0);
        EXPECT_EQ(job.traceFormat, row.format);
        EXPECT_EQ(job.tracePointCount, row.count);
        EXPECT_EQ(job.recordEye, row.eye);
        EXPECT_EQ(job.rightTraced, row.right);
        EXPECT_EQ(job.leftTraced, row.left);
    }
}

TEST(DataHeaders, HeightHeaderSetsNoTracedFlag) {
    TFrameJob job;
    job.heightsStored = 12;
    job.radiiStored = 5;
    BeginHeightRecords(job, "3;400;E;L;F\r\n");
    EXPECT_EQ(job.recordKind, 2);
    EXPECT_EQ(job.heightsStored, 0);
    // The radii counter keeps its 5, so a height header resets only its own run.
    EXPECT_EQ(job.radiiStored, 5);
    EXPECT_EQ(job.zFormat, 3);
    EXPECT_EQ(job.zPointCount, 400);
    EXPECT_EQ(job.recordEye, 2);
    EXPECT_FALSE(job.rightTraced);
    EXPECT_FALSE(job.leftTraced);
    // The format in force for radii is untouched.
    EXPECT_EQ(job.traceFormat, 0);
}

// A job with recognisable values in every scalar field.
TFrameJob ScalarJob() {
    // Holds the same values as the defaults of Scalars, so a row expecting Scalars{} asserts that
    // the record changed nothing.
    TFrameJob job;
    job.defText = "OLD";
    job.dbl = 1.5f;
    job.circ = {1.5f, 1.5f};
    job.fcrv = {1.5f, 1.5f};
    job.hbox = {1.5f, 1.5f};
    job.vbox = {1.5f, 1.5f};
    job.ftyp = 9;
    job.ztilt = 1.5f;
    return job;
}

// Its defaults must stay equal to those of ScalarJob; changing one without the other breaks every
// row.
struct Scalars {
    std::string defText = "OLD";
    float dbl = 1.5f;
    std::array<float, 2> circ{1.5f, 1.5f};
    std::array<float, 2> fcrv{1.5f, 1.5f};
    std::array<float, 2> hbox{1.5f, 1.5f};
    std::array<float, 2> vbox{1.5f, 1.5f};
    std::int8_t ftyp = 9;
    float ztilt = 1.5f;
};

// Applies one change to the defaults, so each row names only the fields it expects the record to
// alter.
Scalars With(void (*change)(Scalars&)) {
    Scalars scalars;
    change(scalars);
    return scalars;
}

// Per the rows, a label matches only in upper case, at the start of the record and followed by
// '='. _BTFF matches but changes no field. A single value for CIRC, FCRV, HBOX or VBOX fills both
// members, and DBL keeps only the first field. FTYP is truncated and kept as a signed byte: 300
// gives 44 and 200 gives -56. ZTILT is left alone when its first field is 0.
TEST(ScalarRecords, Table) {
    struct Row {
        const char* record;
        bool matched;
        Scalars expected;
    };
    const Row rows[] = {
        {"DEF=SCN6REQ\r\n", true, With([](Scalars& s) { s.defText = "SCN6REQ"; })},
        {"DEF=ABCDEFGHIJKLMNOPQRSTUVWXY\r\n", true,
         With([](Scalars& s) { s.defText = "ABCDEFGHIJKLMNOPQRST"; })},
        {"DBL=64.5\r\n", true, With([](Scalars& s) { s.dbl = 64.5f; })},
        {"DBL=18,25;19\r\n", true, With([](Scalars& s) { s.dbl = 18.25f; })},
        {"_BTFF=3\r\n", true, Scalars{}},
        {"CIRC=150.5;151\r\n", true, With([](Scalars& s) {
             s.circ = {150.5f, 151.0f};
         })},
        {"FCRV=4.25\r\n", true, With([](Scalars& s) {
             s.fcrv = {4.25f, 4.25f};
         })},
        {"HBOX=45.20;44.80\r\n", true, With([](Scalars& s) {
             s.hbox = {45.2f, 44.8f};
         })},
        {"HBOX=45.20\r\n", true, With([](Scalars& s) {
             s.hbox = {45.2f, 45.2f};
         })},
        {"HBOX=0\r\n", true, With([](Scalars& s) {
             s.hbox = {0.0f, 0.0f};
         })},
        {"VBOX=;\r\n", true, With([](Scalars& s) {
             s.vbox = {0.0f, 0.0f};
         })},
        {"VBOX=30;31\r\n", true, With([](Scalars& s) {
             s.vbox = {30.0f, 31.0f};
         })},
        {"FTYP=2\r\n", true, With([](Scalars& s) { s.ftyp = 2; })},
        {"FTYP=2.9\r\n", true, With([](Scalars& s) { s.ftyp = 2; })},
        {"FTYP=-1\r\n", true, With([](Scalars& s) { s.ftyp = -1; })},
        {"FTYP=300\r\n", true, With([](Scalars& s) { s.ftyp = 44; })},
        {"FTYP=200\r\n", true, With([](Scalars& s) { s.ftyp = -56; })},
        {"FTYP=99999999999\r\n", true, With([](Scalars& s) { s.ftyp = -1; })},
        {"ZTILT=0;5\r\n", true, Scalars{}},
        {"ZTILT=0\r\n", true, Scalars{}},
        {"ZTILT=-2.5;3\r\n", true, With([](Scalars& s) { s.ztilt = -2.5f; })},
        {"ZTILT=4\r\n", true, With([](Scalars& s) { s.ztilt = 4.0f; })},
        {"dbl=64.5\r\n", false, Scalars{}},
        {"DBL 64.5\r\n", false, Scalars{}},
        {" DBL=64.5\r\n", false, Scalars{}},
        {"R=1;2\r\n", false, Scalars{}},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.record);
        TFrameJob job = ScalarJob();
        EXPECT_EQ(DecodeScalarRecord(job, row.record), row.matched);
        EXPECT_EQ(job.defText, row.expected.defText);
        EXPECT_EQ(job.dbl, row.expected.dbl);
        EXPECT_EQ(job.circ, row.expected.circ);
        EXPECT_EQ(job.fcrv, row.expected.fcrv);
        EXPECT_EQ(job.hbox, row.expected.hbox);
        EXPECT_EQ(job.vbox, row.expected.vbox);
        EXPECT_EQ(job.ftyp, row.expected.ftyp);
        EXPECT_EQ(job.ztilt, row.expected.ztilt);
    }
}

// A label with nothing after its '=' at the very end of the bytes still counts as matched.
TEST(ScalarRecords, LabelWithoutValueAtTheEndOfTheBytes) {
    for (const char* record : {"DBL=", "HBOX=", "ZTILT=", "FTYP=", "DEF="}) {
        SCOPED_TRACE(record);
        TFrameJob job = ScalarJob();
        EXPECT_TRUE(DecodeScalarRecord(job, record));
    }
}

} // namespace
} // namespace kelvora
