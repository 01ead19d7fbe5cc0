// The scripted port itself: a tracer stand-in that must report every departure from its
// script, or the packet layer's tests would pass on wrong behaviour.
#include "testing/ScriptedPort.h"

#include "link/ExpectSerialError.h"
#include "link/PacketCrc.h"
#include "session/ConsoleRecorder.h"
#include "session/PacketLayer.h"
#include "testing/RecordingPacer.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <vector>

namespace kelvora {
namespace {

using ::testing::ElementsAre;
using ::testing::HasSubstr;
using ::testing::IsEmpty;

// One call to Leecaracter as a table row: what it returned and the byte it gave. Comparing whole
// vectors of these lets one EXPECT_EQ check a full read sequence.
struct ReadOutcome {
    int result;
    int byte; // -1: not written
};

// Calls Leecaracter `reads` times, each time on a fresh 0xAA byte. The byte is recorded only when
// the call returned kReadByte; any other result is stored with -1.
std::vector<ReadOutcome> ReadAll(ScriptedPort& port, int reads) {
    std::vector<ReadOutcome> outcomes;
    for (int i = 0; i < reads; ++i) {
        std::uint8_t byte = 0xAA;
        const int result = port.Leecaracter(byte);
        outcomes.push_back({result, result == kReadByte ? byte : -1});
    }
    return outcomes;
}

// Needed by EXPECT_EQ on vectors of ReadOutcome. It sits in the same anonymous namespace as the
// struct, so lookup finds it.
bool operator==(const ReadOutcome& a, const ReadOutcome& b) {
    return a.result == b.result && a.byte == b.byte;
}

TEST(ScriptedPort, ReadStepsInOrderThenSilencePastTheEnd) {
    ScriptedPort port;
    int exhausted = 0;
    port.OnExhausted([&] { ++exhausted; });
    // The std::string with length 3 keeps the embedded NUL. The script is: three answered bytes,
    // two silent reads, one failed read, then 'z'.
    port.Answer(std::string("a\0\xff", 3)).Silent(2).FailReads(1).Answer("z");

    // Traced: reads 1 to 3 give 'a', 0 and 0xFF (255, since the byte is unsigned). Reads 4 and 5
    // return 0 and read 6 returns -1. Read 7 gives 'z'. Reads 8 and 9 are past the script, and
    // there the port answers 0, as silence does.
    const std::vector<ReadOutcome> expected = {{1, 'a'}, {1, 0},   {1, 0xFF}, {0, -1}, {0, -1},
                                               {-1, -1}, {1, 'z'}, {0, -1},   {0, -1}};
    EXPECT_EQ(ReadAll(port, 9), expected);
    // Reads counts all nine calls. ReadsPastEnd and the OnExhausted callback count only the two
    // calls after the last step, so the callback fires on each read past the end.
    EXPECT_EQ(port.Reads(), 9u);
    EXPECT_EQ(port.ReadsPastEnd(), 2u);
    EXPECT_EQ(exhausted, 2);
    EXPECT_TRUE(port.Finished());
    EXPECT_THAT(port.Problems(), IsEmpty());
}

TEST(ScriptedPort, WritesAreCapturedPerCallAndMatchedAcrossCalls) {
    ScriptedPort port;
    // "TS" arrives in two write calls and still matches one Expect step. Matching runs over the
    // written bytes in sequence, while Writes keeps one entry per call.
    port.Expect("TS").Expect("\x06").Answer("x");
    port.Escribepuerto("T");
    port.Escribepuerto("S");
    port.Escribecaracter(0x06);

    EXPECT_THAT(port.Writes(), ElementsAre("T", "S", "\x06"));
    EXPECT_EQ(port.Written(), "TS\x06");
    EXPECT_THAT(port.Problems(), IsEmpty());
    // The Answer("x") step was never read, so the script is not finished.
    EXPECT_FALSE(port.Finished());
}

TEST(ScriptedPort, DeparturesFromTheScriptAreReported) {
    {
        SCOPED_TRACE("wrong byte");
        ScriptedPort port;
        port.Expect("\x06");
        port.Escribecaracter(0x15);
        ASSERT_EQ(port.Problems().size(), 1u);
        // The problem text shows both bytes in Printable form.
        EXPECT_THAT(port.Problems()[0], HasSubstr("expected <0x06>, written <0x15>"));
    }
    {
        SCOPED_TRACE("write while the script answers");
        ScriptedPort port;
        port.Answer("x");
        port.Escribepuerto("TS");
        ASSERT_EQ(port.Problems().size(), 1u);
        EXPECT_THAT(port.Problems()[0], HasSubstr("not expected: TS"));
    }
    {
        SCOPED_TRACE("read while a write is expected: the step is dropped, the script goes on");
        ScriptedPort port;
        port.Expect("F").Answer("y");
        std::uint8_t byte = 0;
        // The pending Expect("F") is dropped and logged as one problem. The read is then served
        // from the next step, so the script stays usable after a departure.
        EXPECT_EQ(port.Leecaracter(byte), kReadByte);
        EXPECT_EQ(byte, 'y');
        ASSERT_EQ(port.Problems().size(), 1u);
        EXPECT_THAT(port.Problems()[0], HasSubstr("expecting a write of F"));
    }
    {
        SCOPED_TRACE("write past the end");
        ScriptedPort port;
        port.Escribecaracter(0x06);
        // With no steps at all, any write counts as exactly one problem.
        EXPECT_EQ(port.Problems().size(), 1u);
    }
}

TEST(ScriptedPort, FailWriteThrowsThePortFailureAndWritesNothing) {
    ScriptedPort port;
    // The FailWrite step takes the next write: that write throws the given message and is not
    // recorded. The following write must then match Expect("I").
    port.FailWrite("Sin respuesta al escribir").Expect("I");
    EXPECT_TRUE(ThrowsSerialError([&] { port.Escribepuerto("C"); }, "Sin respuesta al escribir"));
    EXPECT_THAT(port.Writes(), IsEmpty());
    port.Escribepuerto("I");
    EXPECT_TRUE(port.Finished());
    EXPECT_THAT(port.Problems(), IsEmpty());
}

TEST(ScriptedPort, ThenRunsWhenThePortIsNextUsed) {
    ScriptedPort port;
    int step = 0;
    // Both Then callbacks are queued after the "a" step. They do not run when that step is read;
    // they run in order at the next use of the port.
    port.Answer("a").Then([&] { step = 1; }).Then([&] { step = 2; }).Answer("b");
    std::uint8_t byte = 0;
    port.Leecaracter(byte);
    EXPECT_EQ(step, 0);
    port.Leecaracter(byte);
    // The second read first ran both callbacks in order, leaving 2, and was then answered 'b'.
    EXPECT_EQ(step, 2);
    EXPECT_EQ(byte, 'b');
}

// Serving a capture: the bytes a tracer sent, answered at once; what the system writes is
// kept but not checked.
TEST(ScriptedPort, ServesACaptureToThePacketLayer) {
    const std::string first = FramePacket("REQ=INI\r\n");
    const std::string second = FramePacket("ANS=INI\r\nDEF=X\r\n");
    // With writes Ignored, the ACKs the layer sends are recorded but not matched. The script
    // therefore needs no Expect steps for them.
    ScriptedPort port(ScriptedPort::WriteCheck::Ignored);
    // Both framed packets form one Answer step, handed out byte by byte in order.
    port.Answer(first + second);
    ConsoleRecorder console;
    SessionLog log;
    SessionValues values;
    values.state = SessionState::Negotiating;
    RecordingPacer pacer;
    PacketLayer layer(port, console, log, values, pacer);
    // Once the capture is used up, each further read sets cancelFlag. The third ReceivePacket
    // reports this as Cancelled.
    port.OnExhausted([&] { values.cancelFlag = 1; });

    EXPECT_EQ(layer.ReceivePacket(), ReceiveResult::Complete);
    EXPECT_EQ(layer.ReceivePacket(), ReceiveResult::Complete);
    // Received holds only the most recent packet, frame included.
    EXPECT_EQ(std::string(layer.Received().begin(), layer.Received().end()), second);
    EXPECT_EQ(layer.ReceivePacket(), ReceiveResult::Cancelled); // the capture has ended

    // One 0x06 is written per complete packet.
    EXPECT_EQ(port.Written(), "\x06\x06");
    EXPECT_THAT(port.Problems(), IsEmpty());
    EXPECT_EQ(log.Text(), first + second);
}

TEST(ScriptedPort, PrintableShowsControlBytes) {
    // Printable bytes stay as they are; any other byte becomes <0xHH> in upper-case hex. The
    // explicit length 4 keeps the NUL.
    EXPECT_EQ(ScriptedPort::Printable(std::string("A\x1c\0\xff", 4)), "A<0x1C><0x00><0xFF>");
}

} // namespace
} // namespace kelvora
