// The walk over one received OMA packet and the handlers of each interpretation mode.
#include "session/RecordInterpreter.h"

#include "link/PacketCrc.h"

#include <cstdint>
#include <gtest/gtest.h>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace kelvora {
namespace {

using namespace std::string_literals;

// Walks exactly `bytes`, as the packet layer leaves them in its receive buffer.
InterpretationMode Walk(TFrameJob& job, std::string_view bytes) {
    // The bytes are passed exactly as given, with no framing added, so these tests control what
    // stands in the first place, which the walk skips.
    return InterpretPacket(
        job, std::span(reinterpret_cast<const std::uint8_t*>(bytes.data()), bytes.size()));
}

// Walks a tracer packet carrying `text`, framed as the tracer frames it.
InterpretationMode Interpret(TFrameJob& job, std::string_view text) {
    return Walk(job, FramePacket(text));
}

// The value after REQ= or ANS= is kept as the request text, cut to 20 characters. Only an exact,
// upper-case INI marks an initialization packet; any other value under REQ= is a job request and
// ANS=UPL is data. Labels must start the record with no blanks before them.
TEST(RecordInterpreter, OpeningRecordSetsTheMode) {
    struct Row {
        const char* name;
        std::string text;
        InterpretationMode mode;
        std::string requestText;
    };
    const Row rows[] = {
        {"initialization request", "REQ=INI\r\n", InterpretationMode::InitRequest, "INI"},
        {"lower case ini is a job request", "REQ=ini\r\n", InterpretationMode::JobRequest, "ini"},
        {"INI compared exactly", "REQ=INIT\r\n", InterpretationMode::JobRequest, "INIT"},
        {"initialization answer", "ANS=INI\r\n", InterpretationMode::InitAnswer, "INI"},
        {"data packet", "ANS=UPL\r\n", InterpretationMode::JobData, "UPL"},
        {"no opening record", "DEF=X\r\nSTATUS=0\r\n", InterpretationMode::None, ""},
        {"empty text", "", InterpretationMode::None, ""},
        {"no blanks skipped", " REQ=INI\r\n", InterpretationMode::None, ""},
        {"labels are case-sensitive", "req=INI\r\n", InterpretationMode::None, ""},
        {"only the first opening record counts", "STATUS=0\r\nREQ=UPL\r\nANS=INI\r\n",
         InterpretationMode::JobRequest, "UPL"},
        {"opening record cut to 20 characters", "REQ=ABCDEFGHIJKLMNOPQRSTUVWXY\r\n",
         InterpretationMode::JobRequest, "ABCDEFGHIJKLMNOPQRST"},
    };
    // A fresh job for each row, so that nothing from one row's walk leaks into the next.
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        TFrameJob job;
        EXPECT_EQ(Interpret(job, row.text), row.mode);
        EXPECT_EQ(job.requestText, row.requestText);
    }
}

TEST(RecordInterpreter, TooShortOrUnframedBuffers) {
    TFrameJob job;
    EXPECT_EQ(Walk(job, ""), InterpretationMode::None);
    // A single byte leaves nothing to walk after the skipped first byte.
    EXPECT_EQ(Walk(job, "\x1C"), InterpretationMode::None);
    // The first byte is skipped whatever it is.
    EXPECT_EQ(Walk(job, "REQ=UPL\r\n"), InterpretationMode::None);
    // Any byte in the first place lets the record after it be read.
    EXPECT_EQ(Walk(job, "XREQ=UPL\r\n"), InterpretationMode::JobRequest);
}

// JOB=A1 comes before REQ=UPL and is dropped; only B2, after the opening record, reaches the job.
TEST(RecordInterpreter, RecordsBeforeTheOpeningRecordAreIgnored) {
    TFrameJob job;
    EXPECT_EQ(Interpret(job, "JOB=A1\r\nREQ=UPL\r\nJOB=B2\r\n"), InterpretationMode::JobRequest);
    EXPECT_EQ(job.jobText, "B2");
    EXPECT_EQ(job.requestText, "UPL");
}

// In InitRequest mode no later label has any effect, not even the format offers.
TEST(RecordInterpreter, InitRequestRecordsHaveNoEffect) {
    TFrameJob job;
    EXPECT_EQ(Interpret(job, "REQ=INI\r\nDEF=X\r\nJOB=Y\r\nTRCFMT=1;400;E;R;F\r\n"),
              InterpretationMode::InitRequest);
    EXPECT_EQ(job.defText, "");
    EXPECT_EQ(job.jobText, "");
    EXPECT_EQ(job.offeredFormats, "");
    EXPECT_FALSE(job.traceFormatChosen);
}

// Formats chosen earlier with 900 points would make the new 400-point offers be refused. The
// offers are accepted here, so the initialization answer must clear the old choice before it reads
// its own offers.
TEST(RecordInterpreter, InitAnswerClearsEarlierOffersBeforeItsOwn) {
    TFrameJob job;
    job.offeredFormats = "old";
    job.traceFormat = 1;
    job.tracePointCount = 900; // would refuse a 400-point offer while still chosen
    job.traceFormatChosen = true;
    job.zFormat = 1;
    job.zPointCount = 900;
    job.zFormatChosen = true;
    EXPECT_EQ(Interpret(job, "ANS=INI\r\nSTATUS=0\r\nDEF=ACCURA3\r\nTRCFMT=1;400;E;B;F\r\n"
                             "ZFMT=1;400;E;B;F\r\nJOB=X\r\nDBL=5\r\n"),
              InterpretationMode::InitAnswer);
    EXPECT_EQ(job.defText, "ACCURA3");
    // Only the TRCFMT offer is added to offeredFormats; the ZFMT offer is not.
    EXPECT_EQ(job.offeredFormats, "1;400;E;B;F");
    EXPECT_TRUE(job.traceFormatChosen);
    EXPECT_EQ(job.traceDescriptor, "1;400;E;B;F");
    EXPECT_EQ(job.tracePointCount, 400);
    EXPECT_TRUE(job.zFormatChosen);
    EXPECT_EQ(job.zDescriptor, "1;400;E;B;F");
    EXPECT_EQ(job.zPointCount, 400);
    // Offers of the initialization packet are not echoed; other labels do nothing here.
    EXPECT_FALSE(job.echoFormats);
    // JOB and DBL are ignored in an initialization answer, so the job text and dbl keep their
    // defaults.
    EXPECT_EQ(job.jobText, "");
    EXPECT_EQ(job.dbl, 0.0f);
}

// Only the label's letters are compared. The next character is skipped whatever it is, so 'x' and
// ':' work like '='.
TEST(RecordInterpreter, InitAnswerComparesFormatLabelsWithoutTheirEquals) {
    TFrameJob job;
    EXPECT_EQ(Interpret(job, "ANS=INI\r\nTRCFMTx1;400;E;R;F\r\nZFMT:3;400;E;R;F\r\n"),
              InterpretationMode::InitAnswer);
    EXPECT_EQ(job.traceDescriptor, "1;400;E;R;F");
    EXPECT_EQ(job.offeredFormats, "1;400;E;R;F");
    EXPECT_EQ(job.zDescriptor, "3;400;E;R;F");
}

// With DEF=SCN6REQ earlier in the same packet, the 400-point offer is refused and the 200-point
// one is chosen. Both offers are still appended to offeredFormats, one after the other with no
// separator.
TEST(RecordInterpreter, OfferRefusedForDefinitionOfTheSamePacket) {
    TFrameJob job;
    Interpret(job, "ANS=INI\r\nDEF=SCN6REQ\r\nTRCFMT=1;400;E;R;F\r\nTRCFMT=3;200;E;R;F\r\n");
    EXPECT_EQ(job.traceDescriptor, "3;200;E;R;F");
    EXPECT_EQ(job.offeredFormats, "1;400;E;R;F3;200;E;R;F");
}

// In a job request, TRCFMT and ZFMT set the descriptors and ask for the formats to be echoed back,
// while DEF is ignored.
TEST(RecordInterpreter, JobRequest) {
    TFrameJob job;
    EXPECT_EQ(Interpret(job, "REQ=UPL\r\nJOB=J1\r\nMODEL=OPTRONICS X\r\nTRCFMT=3;400;E;B;F\r\n"
                             "ZFMT=3;400;E;B;F\r\nDEF=NEW\r\n"),
              InterpretationMode::JobRequest);
    EXPECT_EQ(job.jobText, "J1");
    EXPECT_EQ(job.modelText, "OPTRONICS X");
    EXPECT_TRUE(job.echoFormats);
    EXPECT_EQ(job.traceDescriptor, "3;400;E;B;F");
    EXPECT_EQ(job.zDescriptor, "3;400;E;B;F");
    EXPECT_EQ(job.offeredFormats, "3;400;E;B;F");
    EXPECT_EQ(job.defText, "");

    // Without any format record, echoFormats stays false.
    TFrameJob plain;
    Interpret(plain, "REQ=UPL\r\nJOB=J2\r\n");
    EXPECT_FALSE(plain.echoFormats);
}

// Once REQ=UPL has opened the packet, a later ANS=INI is just an ordinary record. The mode and
// request text stay the same, and the earlier offers and choices are not cleared.
TEST(RecordInterpreter, SecondInitAnswerInAJobRequestDoesNothing) {
    TFrameJob job;
    job.offeredFormats = "kept";
    job.traceFormatChosen = true;
    job.zFormatChosen = true;
    EXPECT_EQ(Interpret(job, "REQ=UPL\r\nANS=INI\r\nJOB=7\r\n"), InterpretationMode::JobRequest);
    EXPECT_EQ(job.requestText, "UPL");
    EXPECT_EQ(job.offeredFormats, "kept");
    EXPECT_TRUE(job.traceFormatChosen);
    EXPECT_TRUE(job.zFormatChosen);
    EXPECT_EQ(job.jobText, "7");
}

// DBL is applied only in a data packet and only after its opening record; in every other case it
// stays 0.
TEST(RecordInterpreter, ScalarRecordsCountOnlyInDataPackets) {
    struct Row {
        const char* name;
        std::string text;
        float dbl;
    };
    const Row rows[] = {
        {"job request", "REQ=UPL\r\nDBL=64.5\r\n", 0.0f},
        {"initialization answer", "ANS=INI\r\nDBL=64.5\r\n", 0.0f},
        {"data packet", "ANS=UPL\r\nDBL=64.5\r\n", 64.5f},
        {"before the opening record", "DBL=64.5\r\nANS=UPL\r\n", 0.0f},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        TFrameJob job;
        Interpret(job, row.text);
        EXPECT_EQ(job.dbl, row.dbl);
    }
}

// Record values are cut to 20 characters, the same as the request text.
TEST(RecordInterpreter, ValuesAreCutTo20Characters) {
    TFrameJob job;
    Interpret(job,
              "REQ=UPL\r\nJOB=ABCDEFGHIJKLMNOPQRSTUVWXY\r\nMODEL=0123456789012345678901234\r\n");
    EXPECT_EQ(job.jobText, "ABCDEFGHIJKLMNOPQRST");
    EXPECT_EQ(job.modelText, "01234567890123456789");
}

// GS ends the walk at once. DBL is cut off before its CR LF and is never applied, which shows that
// a record takes effect only at its end. VBOX comes after the GS and is never reached.
TEST(RecordInterpreter, GsEndsTheWalkEvenInsideARecord) {
    TFrameJob job;
    EXPECT_EQ(Walk(job, "\x1C"
                        "ANS=UPL\r\nHBOX=45\r\nDBL=64.5\x1D\r\nVBOX=30\r\n"),
              InterpretationMode::JobData);
    EXPECT_EQ(job.hbox[0], 45.0f);
    EXPECT_EQ(job.dbl, 0.0f);
    EXPECT_EQ(job.vbox[0], 0.0f);
}

// The walk covers only the bytes received. The final HBOX record has no line end, so it is not
// applied.
TEST(RecordInterpreter, PacketCutShortIsWalkedOverTheBytesReceived) {
    TFrameJob job;
    EXPECT_EQ(Walk(job, "\x1C"
                        "ANS=UPL\r\nDBL=64.5\r\nHBOX=45"),
              InterpretationMode::JobData);
    EXPECT_EQ(job.dbl, 64.5f);
    EXPECT_EQ(job.hbox[0], 0.0f); // its record never ended
}

TEST(RecordInterpreter, DecodersStopAtTheEndOfTheBytesReceived) {
    // A differential record holds a raw CR (a step of +13), so the walk hands it on at that
    // CR; the bytes after the received ones must not be read.
    const std::string buffer = "\x1C"
                               "ANS=UPL\r\nTRCFMT=3;5;E;R;F\r\nR=\x10\x27\x05\x0D"
                               "\x05\x05\n"s;
    // The received length ends just after the raw CR inside the R= record. The decoder must take
    // its points from there without reading the bytes that follow.
    const std::size_t received = buffer.find('\x0D', buffer.find("R=")) + 1;
    TFrameJob job;
    EXPECT_EQ(Walk(job, std::string_view(buffer).substr(0, received)), InterpretationMode::JobData);
    // Three points come from the received bytes: the start value, then the +5 step and the +13
    // step. The fourth slot stays 0.
    EXPECT_EQ(job.radiiStored, 3);
    EXPECT_EQ(job.radii[0][0], 10000);
    EXPECT_EQ(job.radii[0][1], 10005);
    EXPECT_EQ(job.radii[0][2], 10018);
    EXPECT_EQ(job.radii[0][3], 0);
}

// One whole data packet per row, with the first four radii and heights expected for each eye
// (index 0 right, 1 left).
struct DataPacketRow {
    const char* name;
    std::string text;
    std::int32_t format;
    std::vector<std::int32_t> rightRadii;
    std::vector<std::int32_t> leftRadii;
    std::vector<std::int32_t> rightHeights;
    std::vector<std::int32_t> leftHeights;
};

// Copies the first `count` values of `values`; `count` must not exceed N.
template <std::size_t N>
std::vector<std::int32_t> Head(const std::array<std::int32_t, N>& values, std::size_t count) {
    return {values.begin(), values.begin() + static_cast<std::ptrdiff_t>(count)};
}

TEST(RecordInterpreter, WholeDataPacketForBothEyes) {
    const std::string scalars = "DBL=18.5\r\nHBOX=50.2;50.4\r\nVBOX=30.1\r\nCIRC=160;161\r\n"
                                "FCRV=5.25;5.5\r\nFTYP=2\r\nZTILT=1.5\r\nJOB=IGNORED\r\n";
    const DataPacketRow rows[] = {
        {"ascii",
         "ANS=UPL\r\nTRCFMT=1;4;E;R;F\r\nR=2500;2510\r\nR=2520;2530\r\nTRCFMT=1;4;E;L;F\r\n"
         "R=2600;2610;2620;2630\r\nZFMT=1;4;E;R;F\r\nZ=10;20;30;40\r\nZFMT=1;4;E;L;F\r\n"
         "Z=15;25;35;45\r\n" +
             scalars,
         1,
         {2500, 2510, 2520, 2530},
         {2600, 2610, 2620, 2630},
         {10, 20, 30, 40},
         {15, 25, 35, 45}},
        // Binary records end at LF alone; the right eye's raw CR is a step of +13 and the
        // left eye's start value carries an escaped LF.
        {"differential",
         "ANS=UPL\r\nTRCFMT=3;4;E;R;F\r\nR=\xC4\x09\x05\xFD\x0D\n"
         "TRCFMT=3;4;E;L;F\r\nR=\x28\x1B\x8A\x01\xFF\x1B\x8A\n"
         "ZFMT=3;4;E;R;F\r\nZ=\x64"
         "\x00\x01\xFF\x02\n"
         "ZFMT=3;4;E;L;F\r\nZ=\x96"
         "\x00\xFE\x02\x02\n"s +
             scalars,
         3,
         {2500, 2505, 2502, 2515},
         {2600, 2601, 2600, 2610},
         {100, 101, 100, 102},
         {150, 148, 150, 152}},
    };
    // Each row must reach JobData, and both the ASCII and the differential encoding must give the
    // same set of expectations.
    for (const DataPacketRow& row : rows) {
        SCOPED_TRACE(row.name);
        TFrameJob job;
        job.jobText = "J1";
        EXPECT_EQ(Interpret(job, row.text), InterpretationMode::JobData);
        EXPECT_EQ(Head(job.radii[0], 4), row.rightRadii);
        EXPECT_EQ(Head(job.radii[1], 4), row.leftRadii);
        // Nothing is stored past the four points that the header declares.
        EXPECT_EQ(job.radii[0][4], 0);
        EXPECT_EQ(Head(job.heights[0], 4), row.rightHeights);
        EXPECT_EQ(Head(job.heights[1], 4), row.leftHeights);
        EXPECT_EQ(job.radii[1][4], 0);
        EXPECT_EQ(job.heights[1][4], 0);
        // The format number comes from the first field of the TRCFMT and ZFMT headers: 1 for
        // ASCII, 3 for differential.
        EXPECT_EQ(job.traceFormat, row.format);
        EXPECT_EQ(job.zFormat, row.format);
        EXPECT_EQ(job.tracePointCount, 4);
        EXPECT_EQ(job.zPointCount, 4);
        EXPECT_TRUE(job.rightTraced);
        EXPECT_TRUE(job.leftTraced);
        EXPECT_EQ(job.radiiStored, 4);
        EXPECT_EQ(job.heightsStored, 4);
        EXPECT_EQ(job.dbl, 18.5f);
        EXPECT_EQ(job.hbox, (std::array<float, 2>{50.2f, 50.4f}));
        // A single VBOX value fills both eyes, 30.1 in each.
        EXPECT_EQ(job.vbox, (std::array<float, 2>{30.1f, 30.1f}));
        EXPECT_EQ(job.circ, (std::array<float, 2>{160.0f, 161.0f}));
        EXPECT_EQ(job.fcrv, (std::array<float, 2>{5.25f, 5.5f}));
        EXPECT_EQ(job.ftyp, 2);
        EXPECT_EQ(job.ztilt, 1.5f);
        // The job text set before the walk survives the JOB record in the data packet.
        EXPECT_EQ(job.jobText, "J1");
    }
}

// The initialization answer sets trace format 1 but names no eye for the points. R= points that
// arrive in a later packet with no header are then stored as left heights, and no radii are
// stored.
TEST(RecordInterpreter, PointsBeforeAnyHeaderGoToTheLeftHeights) {
    TFrameJob job;
    Interpret(job, "ANS=INI\r\nTRCFMT=1;400;E;R;F\r\n");
    ASSERT_EQ(job.traceFormat, 1);
    Interpret(job, "ANS=UPL\r\nR=5;6\r\n");
    EXPECT_EQ(job.heightsStored, 2);
    EXPECT_EQ(job.heights[1][0], 5);
    EXPECT_EQ(job.heights[1][1], 6);
    EXPECT_EQ(job.radiiStored, 0);
    EXPECT_EQ(job.radii[0][0], 0);
    EXPECT_EQ(job.radii[1][0], 0);
}

// Point records in formats 0, 5 (radii) and 2 (heights) store nothing, and the packet is still
// walked as data.
TEST(RecordInterpreter, PointRecordsOfFormatsWithoutDecoderAreIgnored) {
    struct Row {
        const char* name;
        std::string text;
    };
    const Row rows[] = {
        {"heights in format 2", "ANS=UPL\r\nZFMT=2;3;E;R;F\r\nZ=1;2;3\r\n"},
        {"radii in format 5", "ANS=UPL\r\nTRCFMT=5;3;E;R;F\r\nR=1;2;3\r\n"},
        {"radii in format 0", "ANS=UPL\r\nTRCFMT=0;3;E;R;F\r\nR=1;2;3\r\n"},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        TFrameJob job;
        EXPECT_EQ(Interpret(job, row.text), InterpretationMode::JobData);
        EXPECT_EQ(job.radiiStored, 0);
        EXPECT_EQ(job.heightsStored, 0);
        EXPECT_EQ(job.radii[0][0], 0);
        EXPECT_EQ(job.heights[0][0], 0);
    }
}

// A second header for the right eye restarts its run at index 0. The 7 overwrites the 1, while the
// 2 and 3 from the first run remain. The stored count and the point count come from the second
// run: 1 and 2.
TEST(RecordInterpreter, SecondHeaderForTheSameEyeRestartsTheRun) {
    TFrameJob job;
    Interpret(job, "ANS=UPL\r\nTRCFMT=1;3;E;R;F\r\nR=1;2;3\r\nTRCFMT=1;2;E;R;F\r\nR=7\r\n");
    EXPECT_EQ(job.radiiStored, 1);
    EXPECT_EQ(Head(job.radii[0], 3), (std::vector<std::int32_t>{7, 2, 3}));
    EXPECT_EQ(job.tracePointCount, 2);
}

} // namespace
} // namespace kelvora
