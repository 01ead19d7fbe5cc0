// The replay of a capture through a session pass: the order of the packets, the markers
// of the log, the messages, what a short or long capture leaves, and the repeated pass.
#include "session/CaptureReplay.h"

#include "link/PacketCrc.h"
#include "session/ConsoleRecorder.h"

#include <algorithm>
#include <cstdint>
#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <memory>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace kelvora {
namespace {

using ::testing::ElementsAre;
using ::testing::HasSubstr;
using ::testing::IsEmpty;

const std::string kInitRequest = FramePacket("REQ=INI\r\n");
const std::string kOffers = FramePacket("ANS=INI\r\nDEF=TR7\r\nTRCFMT=1;4;E;B;F\r\n");
const std::string kJobRequest = FramePacket("REQ=UPL\r\nJOB=J42\r\nMODEL=M1\r\n");
// A circle of radius 25.00 mm in four points, both eyes.
const std::string kCircleData = FramePacket("ANS=UPL\r\nDBL=18\r\n"
                                            "TRCFMT=1;4;E;R;F\r\nR=2500;2500;2500;2500\r\n"
                                            "TRCFMT=1;4;E;L;F\r\nR=2500;2500;2500;2500\r\n");

// What the log shows of a packet the system sent and the tracer acknowledged.
std::string Sent(std::string_view text) {
    return FramePacket(text) + "\nRecibo Ack\n";
}
const std::string kInitAnswerSent = Sent("ANS=INI\r\nSTATUS=0\r\n");
// The replays send the DEF time 1405.
const std::string kFormatAnswerSent =
    Sent("ANS=INI\r\nSTATUS=0\r\nDEF=TR7;1405\r\nTRCFMT=1;4;E;B;F\r\n");
const std::string kJobAnswerSent = Sent("ANS=UPL\r\nJOB=J42\r\nSTATUS=0\r\n");

// Everything one replay leaves behind.
struct Replay {
    TFrameJob job;
    SessionLog log;
    ConsoleRecorder console;
    ReplayResult result;
};

std::unique_ptr<Replay> ReplayOf(std::string_view capture, Protocol protocol = Protocol::Oma) {
    auto replay = std::make_unique<Replay>();
    replay->result = ReplayCapture(
        std::span(reinterpret_cast<const std::uint8_t*>(capture.data()), capture.size()), protocol,
        replay->job, replay->log, replay->console, [] { return 1405; });
    return replay;
}

TEST(CaptureReplay, FullOmaSessionInTheOrderOfAPass) {
    const std::string capture = kInitRequest + kOffers + kJobRequest + kCircleData;
    const auto replay = ReplayOf(capture);

    EXPECT_EQ(replay->result.passes, 1);
    EXPECT_EQ(replay->result.packets, 4u);
    EXPECT_FALSE(replay->result.ranOut);
    EXPECT_EQ(replay->job.defText, "TR7");
    EXPECT_EQ(replay->job.jobText, "J42");
    EXPECT_EQ(replay->job.modelText, "M1");
    EXPECT_EQ(replay->job.requestText, "UPL");
    EXPECT_TRUE(replay->job.traceFormatChosen);
    EXPECT_FLOAT_EQ(replay->job.dbl, 18.0f);
    // The analysis ran: the boxes of the circle.
    EXPECT_NEAR(replay->job.hbox[0], 50.0f, 0.01f);
    EXPECT_NEAR(replay->job.hbox[1], 50.0f, 0.01f);
    EXPECT_FLOAT_EQ(replay->job.firstRadius[0], 25.002f);

    // The log reads as a session's: each marker where the pass sets it, the bytes received
    // and the packets sent between them, each answered by the capture's line with ACK.
    const std::string expectedLog = ">>Paquete inicial>>\n" + kInitRequest +
                                    ">>Peticion inicializacion>>\n" + kInitAnswerSent + kOffers +
                                    ">>Peticion formato>>\n" + kFormatAnswerSent + kJobRequest +
                                    ">>Datos montura>>\n" + kJobAnswerSent + kCircleData +
                                    kJobAnswerSent + ">>Datos montura>>\n";
    EXPECT_EQ(replay->log.Text(), expectedLog);
    EXPECT_EQ(replay->console.identification, "TR7");
    EXPECT_EQ(replay->console.mainProgress, 100);
    EXPECT_EQ(replay->console.status, "Analizando");
    EXPECT_THAT(replay->console.messages, IsEmpty());
}

TEST(CaptureReplay, TracerOpeningWithTheJobRequestSkipsTheInitialization) {
    const std::string capture = kJobRequest + kCircleData;
    const auto replay = ReplayOf(capture);

    EXPECT_EQ(replay->result.packets, 2u);
    EXPECT_FALSE(replay->result.ranOut);
    EXPECT_EQ(replay->job.jobText, "J42");
    EXPECT_NEAR(replay->job.hbox[0], 50.0f, 0.01f);
    EXPECT_EQ(replay->log.Text(), ">>Paquete inicial>>\n" + kJobRequest + ">>Datos montura>>\n" +
                                      kJobAnswerSent + kCircleData + kJobAnswerSent +
                                      ">>Datos montura>>\n");
    EXPECT_THAT(replay->console.identification, IsEmpty());
}

// A first packet opened by ANS=<job> is data at once, and the job phase still takes the
// next packet as data too.
TEST(CaptureReplay, DataPacketFirstIsInterpretedAndSoIsTheNext) {
    const std::string capture =
        FramePacket("ANS=UPL\r\nHBOX=45.5\r\nVBOX=30\r\n") + FramePacket("ANS=UPL\r\nDBL=20\r\n");
    const auto replay = ReplayOf(capture);

    EXPECT_EQ(replay->result.packets, 2u);
    EXPECT_FLOAT_EQ(replay->job.hbox[0], 45.5f);
    EXPECT_FLOAT_EQ(replay->job.vbox[1], 30.0f);
    EXPECT_FLOAT_EQ(replay->job.dbl, 20.0f);
}

TEST(CaptureReplay, NoAcceptableTraceFormatIsReportedWithTheOffers) {
    const std::string offers =
        FramePacket("ANS=INI\r\nDEF=TR7\r\nTRCFMT=2;400;E;B;F\r\nTRCFMT=4;400;E;B;F\r\n");
    const auto replay = ReplayOf(kInitRequest + offers + kJobRequest + kCircleData);

    EXPECT_THAT(replay->console.messages,
                ElementsAre("Formato no reconocido 2;400;E;B;F4;400;E;B;F"));
    // The dialogue goes on: the data packet's own headers decode the trace.
    EXPECT_NEAR(replay->job.hbox[0], 50.0f, 0.01f);
}

TEST(CaptureReplay, CaptureThatEndsEarlyStopsTheDialogueAndStillAnalyses) {
    struct Row {
        const char* name;
        std::string capture;
        std::size_t packets;
        std::string logEnd;
    };
    const Row rows[] = {
        {"empty", "", 0, ">>Paquete inicial>>\n"},
        {"initialization request only", kInitRequest, 1, kInitAnswerSent},
        {"no job request", kInitRequest + kOffers, 2, kFormatAnswerSent},
        {"no data packet", kInitRequest + kOffers + kJobRequest, 3, kJobAnswerSent},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        const auto replay = ReplayOf(row.capture);
        EXPECT_TRUE(replay->result.ranOut);
        EXPECT_EQ(replay->result.passes, 1);
        EXPECT_EQ(replay->result.packets, row.packets);
        EXPECT_TRUE(replay->log.Text().ends_with(row.logEnd)) << replay->log.Text();
        // AnalyseShape ran on what there was: a first radius of 0 plus 0.002 mm.
        EXPECT_FLOAT_EQ(replay->job.firstRadius[0], 0.002f);
    }
}

TEST(CaptureReplay, LastPacketWithoutGsIsTakenAsReceived) {
    std::string data = kCircleData;
    data.pop_back(); // no GS
    const auto replay = ReplayOf(kJobRequest + data);

    EXPECT_TRUE(replay->result.ranOut);
    EXPECT_EQ(replay->result.packets, 2u);
    EXPECT_NEAR(replay->job.hbox[0], 50.0f, 0.01f);
}

// The receive buffer holds 16,000 bytes: records beyond them are dropped, and the packet
// still ends at its GS, so the next packet starts where the tracer's next packet starts.
TEST(CaptureReplay, PacketLongerThanTheReceiveBufferKeepsItsBeginning) {
    std::string text = "ANS=UPL\r\nHBOX=45\r\n";
    while (text.size() < 16100) {
        text += "XPAD=0123456789\r\n";
    }
    text += "DBL=20\r\n";
    const std::string capture = FramePacket("ANS=UPL\r\nVBOX=33\r\n") + FramePacket(text);
    const auto replay = ReplayOf(capture);

    EXPECT_EQ(replay->result.packets, 2u);
    EXPECT_FALSE(replay->result.ranOut);
    EXPECT_FLOAT_EQ(replay->job.vbox[0], 33.0f);
    EXPECT_FLOAT_EQ(replay->job.hbox[0], 45.0f);
    EXPECT_FLOAT_EQ(replay->job.dbl, 0.0f);
}

// An OPTRONICS tracer whose trace is steep has its pass run again on the packets that
// follow; the tilt of the first pass is carried into the second.
TEST(CaptureReplay, SteepOptronicsTraceRunsAnotherPass) {
    const std::string request = FramePacket("REQ=UPL\r\nJOB=J1\r\nMODEL=OPTRONICS 7\r\n");
    // Heights rise by 20 mm across a 50 mm trace: atan2(2000, 5000) = 0.38 > 0.33.
    const std::string steep = FramePacket("ANS=UPL\r\nDBL=18\r\nZTILT=5\r\n"
                                          "TRCFMT=1;4;E;R;F\r\nR=2500;2500;2500;2500\r\n"
                                          "ZFMT=1;4;E;R;F\r\nZ=0;0;2000;0\r\n");
    const std::string flat = FramePacket("ANS=UPL\r\n"
                                         "TRCFMT=1;4;E;R;F\r\nR=2500;2500;2500;2500\r\n");
    const auto replay = ReplayOf(request + steep + request + flat);

    EXPECT_EQ(replay->result.passes, 2);
    EXPECT_EQ(replay->result.packets, 4u);
    EXPECT_FLOAT_EQ(replay->job.carriedZtilt, 5.0f);
    // The second pass has no DBL: its tilt is 0, then the carried one.
    EXPECT_FLOAT_EQ(replay->job.ztilt, 5.0f);
    EXPECT_FLOAT_EQ(replay->job.dbl, 0.0f);
    const auto pass = [](const std::string& first, const std::string& data) {
        const std::string answer = Sent("ANS=UPL\r\nJOB=J1\r\nSTATUS=0\r\n");
        return ">>Paquete inicial>>\n" + first + ">>Datos montura>>\n" + answer + data + answer +
               ">>Datos montura>>\n";
    };
    EXPECT_EQ(replay->log.Text(), pass(request, steep) + pass(request, flat));

    // Without packets left the replay ends after the first pass.
    const auto single = ReplayOf(request + steep);
    EXPECT_EQ(single->result.passes, 1);
    EXPECT_FALSE(single->result.ranOut);
    EXPECT_FLOAT_EQ(single->job.carriedZtilt, 0.0f);
}

// A trace that stays steep asks for a repeat after every pass. The replay runs the second
// pass and no more: neither further sessions in the capture nor a tail of lone GS bytes
// (a packet each, two to a pass) make it analyse the frame again and again.
TEST(CaptureReplay, SteepTraceThatStaysSteepRunsTwoPasses) {
    const std::string request = FramePacket("REQ=UPL\r\nJOB=J1\r\nMODEL=OPTRONICS 7\r\n");
    const std::string steep = FramePacket("ANS=UPL\r\nDBL=18\r\nZTILT=5\r\n"
                                          "TRCFMT=1;4;E;R;F\r\nR=2500;2500;2500;2500\r\n"
                                          "ZFMT=1;4;E;R;F\r\nZ=0;0;2000;0\r\n");
    struct Row {
        const char* name;
        std::string tail; // what follows the first session
    };
    const Row rows[] = {
        {"three more sessions", request + steep + request + steep + request + steep},
        {"lone GS bytes", std::string(1000, '\x1D')},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        const auto replay = ReplayOf(request + steep + row.tail);
        EXPECT_EQ(replay->result.passes, 2);
        EXPECT_EQ(replay->result.packets, 4u);
        EXPECT_FALSE(replay->result.ranOut);
    }
}

std::string HoyaCircleBlock(std::size_t position) {
    std::string block(3056, '\0');
    block[position] = 0x01;
    block.replace(position + 1, 4, "HOYA");
    for (std::size_t start : {position + 21, position + 1536}) {
        block[start] = static_cast<char>(2500 & 0xFF);
        block[start + 1] = static_cast<char>(2500 >> 8);
    }
    return block;
}

TEST(CaptureReplay, HoyaFirstMessageThroughTheFirstTThenTheBlock) {
    // A "T" inside the block does not end it: after the first message only the count does.
    std::string block = HoyaCircleBlock(3);
    block[10] = 'T';
    const std::string capture = "xyT" + block + "trailing";
    const auto replay = ReplayOf(capture, Protocol::Hoya);

    EXPECT_EQ(replay->result.passes, 1);
    EXPECT_EQ(replay->result.packets, 2u);
    EXPECT_FALSE(replay->result.ranOut);
    EXPECT_TRUE(replay->job.rightTraced);
    EXPECT_TRUE(replay->job.leftTraced);
    EXPECT_NEAR(replay->job.hbox[0], 50.0f, 0.01f);
    EXPECT_NEAR(replay->job.hbox[1], 50.0f, 0.01f);
    EXPECT_THAT(replay->console.messages, ElementsAre("envio TS", "envio F"));
    EXPECT_TRUE(replay->log.Text().starts_with(">>Paquete inicial>>\nxyT>>Datos montura>>\n"));
    EXPECT_TRUE(replay->log.Text().ends_with(">>Datos montura>>\n"));
    EXPECT_THAT(std::string(replay->log.Text()), HasSubstr("\x01HOYA"));
}

TEST(CaptureReplay, HoyaCaptureCutShort) {
    struct Row {
        const char* name;
        std::string capture;
        bool ranOut;
        std::vector<std::string> messages;
        bool decoded;
    };
    const std::string block = HoyaCircleBlock(0);
    const Row rows[] = {
        {"no T at all", "xyz", true, {}, false},
        {"nothing after the T", "T", true, {"envio TS"}, false},
        {"block cut short", "T" + block.substr(0, 2000), true, {"envio TS"}, true},
        {"block without identifier",
         "T" + std::string(3056, 'A'),
         false,
         {"envio TS", "envio F", "Identificador HOYA no encontrado"},
         false},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        const auto replay = ReplayOf(row.capture, Protocol::Hoya);
        EXPECT_EQ(replay->result.ranOut, row.ranOut);
        EXPECT_EQ(replay->console.messages, row.messages);
        EXPECT_EQ(replay->job.rightTraced, row.decoded);
    }
}

} // namespace
} // namespace kelvora
