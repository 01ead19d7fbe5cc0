// The packet layer against a scripted tracer: what is written, what the session log shows,
// what the console shows, and which pauses are asked of the pacer.
#include "session/PacketLayer.h"

#include "link/ExpectSerialError.h"
#include "link/PacketCrc.h"
#include "session/ConsoleRecorder.h"
#include "testing/RecordingPacer.h"
#include "testing/ScriptedPort.h"

#include <functional>
#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <stdexcept>
#include <string>
#include <vector>

namespace kelvora {
namespace {

using std::chrono::milliseconds;
using ::testing::ElementsAre;
using ::testing::ElementsAreArray;
using ::testing::IsEmpty;

// Each control byte as a one-byte string, so it can be joined into scripted answers and compared
// with the strings the port records as written.
const std::string kAckText(1, kAck);
const std::string kNakText(1, kNak);
const std::string kGsText(1, kPacketEnd);
const std::string kFsText(1, kPacketStart);

// Builds the expected log for received bytes. The layer keeps NUL bytes in the receive buffer but
// leaves them out of the session log, so tests erase them before comparing.
std::string WithoutNul(std::string bytes) {
    std::erase(bytes, '\0');
    return bytes;
}

// Joins `times` copies of `text`; a count of zero or less gives an empty string.
std::string Repeat(const std::string& text, int times) {
    std::string all;
    for (int i = 0; i < times; ++i) {
        all += text;
    }
    return all;
}

// `length` bytes cycling through every value except GS and "T", so that nothing ends a
// packet early unless a test puts it there.
std::string Filler(std::size_t length) {
    // Each byte's value is its index modulo 256, so a long filler also holds NUL and FS bytes.
    // Only the two bytes that could end a receive are swapped out.
    std::string bytes;
    for (std::size_t i = 0; i < length; ++i) {
        char c = static_cast<char>(i % 256);
        // GS ends an OMA packet and "T" ends a HOYA greeting, so both become "x". For example,
        // index 29 (0x1D) and index 84 ('T') both yield "x".
        if (c == kPacketEnd || c == 'T') {
            c = 'x';
        }
        bytes.push_back(c);
    }
    return bytes;
}

// Gives the bytes as unsigned values of the same element type as Received(), so the two compare
// element by element.
std::vector<std::uint8_t> AsBytes(const std::string& text) {
    return {text.begin(), text.end()};
}

// Copies the layer's receive buffer into a vector so it can be compared with AsBytes in EXPECT_EQ.
std::vector<std::uint8_t> Received(const PacketLayer& layer) {
    return {layer.Received().begin(), layer.Received().end()};
}

class PacketLayerTest : public ::testing::Test {
protected:
    PacketLayerTest() {
        // A script that runs out is a tracer that fell silent: cancel, so no loop runs on.
        port.OnExhausted([this] { values.cancelFlag = 1; });
    }
    // The port reports any scripted step that did not match what the layer did, and that fails the
    // test here. Rows that build their own port check its problems themselves.
    void TearDown() override { EXPECT_THAT(port.Problems(), IsEmpty()); }

    // The protocol is stored as a raw byte, as in SessionValues, where only the value 1 reads as
    // HOYA.
    void Use(Protocol protocol, SessionState state) {
        values.protocol = static_cast<std::uint8_t>(protocol);
        values.state = state;
    }
    // Collects, in order, the positions reported for the data progress bar. Each such event is
    // "data: " followed by the number, so the number starts six characters in.
    std::vector<int> DataProgressValues() const {
        std::vector<int> positions;
        for (const std::string& event : console.events) {
            if (event.starts_with("data: ")) {
                positions.push_back(std::stoi(event.substr(6)));
            }
        }
        return positions;
    }
    // Every console event except data progress, such as the waiting indicator and status lines.
    std::vector<std::string> EventsBesidesData() const {
        std::vector<std::string> events;
        for (const std::string& event : console.events) {
            if (!event.starts_with("data: ")) {
                events.push_back(event);
            }
        }
        return events;
    }
    // Counts the pacer's pauses and checks that each is a failed-read pause: 200 ms, cut short by
    // the cancel flag. A test that also completes an OMA packet would see that packet's 100 ms
    // pause fail here, so use this only where no packet completes.
    std::size_t FailedReadPauses() const {
        std::size_t count = 0;
        for (const RecordingPacer::Record& pause : pacer.pauses) {
            EXPECT_EQ(pause.duration, milliseconds(200));
            EXPECT_EQ(pause.stopFlag, &values.cancelFlag) << "a pause cancel cannot cut short";
            ++count;
        }
        return count;
    }

    ScriptedPort port;
    ConsoleRecorder console;
    SessionLog log;
    SessionValues values;
    RecordingPacer pacer;
    // Declared after the objects it refers to, so they are built before the layer takes them.
    // Moving it above them would hand the layer references to objects not yet constructed.
    PacketLayer layer{port, console, log, values, pacer};
};

// ---------------------------------------------------------------------------------------
// SendPacket

struct SendCase {
    const char* name;
    // Fills the port's script for one row. It receives the framed packet so that each transmission
    // can be expected byte for byte.
    std::function<void(ScriptedPort&, const std::string& packet)> script;
    // How often the framed packet was written: once, plus one resend per NAK, up to five in all.
    std::size_t transmissions;
    std::string logAfterPacket; // what follows the packet and its "\n"
    // Reads counted by the port over the whole call, across every transmission.
    std::size_t reads;
    // Each failed read that another read follows costs one 200 ms pause; a failed read that ends
    // the eleven costs none.
    std::size_t failedReadPauses;
};

// SendPacket writes the framed packet, logs it with "\n" and then reads up to eleven times for an
// answer. An ACK logs "Recibo Ack" and ends the call. A NAK logs "Recibo NAk" and sends the packet
// again; after the fifth NAK it logs "5 reintentos" and ends. Eleven reads with neither answer log
// "NO recibo Ack" and end the call without a resend.
TEST_F(PacketLayerTest, SendPacketAnswers) {
    const SendCase cases[] = {
        {"ACK at once",
         [](ScriptedPort& p, const std::string& packet) { p.Expect(packet).Answer(kAckText); }, 1,
         "Recibo Ack\n", 1, 0},
        {"NAK then ACK",
         [](ScriptedPort& p, const std::string& packet) {
             p.Expect(packet).Answer(kNakText).Expect(packet).Answer(kAckText);
         },
         2, "Recibo NAk\nRecibo Ack\n", 2, 0},
        {"five NAKs",
         [](ScriptedPort& p, const std::string& packet) {
             for (int i = 0; i < 5; ++i) {
                 p.Expect(packet).Answer(kNakText);
             }
         },
         5, Repeat("Recibo NAk\n", 5) + "5 reintentos\n", 5, 0},
        {"four NAKs, then no answer",
         [](ScriptedPort& p, const std::string& packet) {
             for (int i = 0; i < 4; ++i) {
                 p.Expect(packet).Answer(kNakText);
             }
             // The fifth transmission meets eleven silent reads: 4 + 11 = 15 reads in all, and the
             // call ends without a sixth transmission.
             p.Expect(packet).Silent(11);
         },
         5, Repeat("Recibo NAk\n", 4) + "NO recibo Ack\n", 15, 0},
        {"other bytes only",
         [](ScriptedPort& p, const std::string& packet) {
             // Eleven bytes, one per read: 3 letters, 4 control bytes, then 3 letters and one more
             // control byte. None is ACK or NAK, so the eleventh read ends the wait.
             p.Expect(packet).Answer(std::string("abc\0\x1c\x1d\x1e", 7) + "xyz\x07");
         },
         1, "NO recibo Ack\n", 11, 0},
        {"silence, failures and stray bytes use up the eleven reads",
         [](ScriptedPort& p, const std::string& packet) {
             // 5 silent + 3 failed + 3 stray bytes = 11 reads. Another read follows each failed
             // read, so there are three pauses.
             p.Expect(packet).Silent(5).FailReads(3).Answer("q\r\n");
         },
         1, "NO recibo Ack\n", 11, 3},
        {"failed reads only: a pause before every further read",
         [](ScriptedPort& p, const std::string& packet) { p.Expect(packet).FailReads(11); }, 1,
         "NO recibo Ack\n", 11, 10},
        {"ACK at the eleventh read",
         [](ScriptedPort& p, const std::string& packet) {
             // 1 + 4 + 5 + 1 = 11, so an ACK still counts on the last allowed read. Each of the
             // five failed reads has a read after it, giving five pauses.
             p.Expect(packet).Answer("x").Silent(4).FailReads(5).Answer(kAckText);
         },
         1, "Recibo Ack\n", 11, 5},
        {"NAK after stray bytes, then ACK",
         [](ScriptedPort& p, const std::string& packet) {
             // Stray bytes before the NAK are skipped: 3 reads for the first transmission and 1
             // for the second, 4 in all.
             p.Expect(packet).Answer("zz" + kNakText).Expect(packet).Answer(kAckText);
         },
         2, "Recibo NAk\nRecibo Ack\n", 4, 0},
    };
    const std::string text = "ANS=INI\r\nSTATUS=0\r\n";
    const std::string packet = FramePacket(text);
    for (const SendCase& row : cases) {
        SCOPED_TRACE(row.name);
        // Each row gets a fresh port, pacer and log, so counts and text do not carry over. The
        // console and values still come from the fixture.
        ScriptedPort script;
        RecordingPacer rowPacer;
        SessionLog rowLog;
        PacketLayer rowLayer(script, console, rowLog, values, rowPacer);
        row.script(script, packet);

        rowLayer.SendPacket(text);

        EXPECT_THAT(script.Problems(), IsEmpty());
        EXPECT_TRUE(script.Finished());
        // Each resend is the same framed packet, byte for byte.
        EXPECT_EQ(script.Writes(), std::vector<std::string>(row.transmissions, packet));
        // The packet enters the log once however often it is resent; only the answers add lines.
        EXPECT_EQ(rowLog.Text(), packet + "\n" + row.logAfterPacket);
        EXPECT_EQ(script.Reads(), row.reads);
        ASSERT_EQ(rowPacer.pauses.size(), row.failedReadPauses);
        for (const RecordingPacer::Record& pause : rowPacer.pauses) {
            EXPECT_EQ(pause.duration, milliseconds(200));
            EXPECT_EQ(pause.stopFlag, &values.cancelFlag);
        }
    }
}

TEST_F(PacketLayerTest, SendPacketDoesNotConsultTheCancelFlag) {
    // Even with cancel already set, SendPacket resends after the NAK and reads on until the ACK.
    values.cancelFlag = 1;
    const std::string packet = FramePacket("REQ=INI\r\n");
    port.Expect(packet).Answer(kNakText).Expect(packet).Answer(kAckText);

    layer.SendPacket("REQ=INI\r\n");

    EXPECT_EQ(port.Writes().size(), 2u);
    EXPECT_EQ(log.Text(), packet + "\nRecibo NAk\nRecibo Ack\n");
}

TEST_F(PacketLayerTest, SendPacketTakesTextsUpTo241Bytes) {
    // The longest text accepted. Framing makes it 255 bytes on the line, 14 more than the text.
    const std::string longest(241, 'A');
    port.Expect(FramePacket(longest)).Answer(kAckText);
    layer.SendPacket(longest);
    ASSERT_EQ(port.Writes().size(), 1u);
    EXPECT_EQ(port.Writes()[0].size(), 255u); // with a terminating NUL: 256

    // One byte more is refused before anything is logged or written.
    SessionLog before = log;
    // The copy taken before this call lets the log be compared after the refused call.
    EXPECT_THROW(layer.SendPacket(std::string(242, 'A')), std::length_error);
    EXPECT_EQ(port.Writes().size(), 1u);
    EXPECT_EQ(log.Text(), before.Text());
}

TEST_F(PacketLayerTest, WriteFailureLeavesSendPacket) {
    const std::string packet = FramePacket("REQ=INI\r\n");
    // The second transmission fails to write, so the scripted ACK after it is never read.
    port.Expect(packet).Answer(kNakText).FailWrite("Sin respuesta al escribir").Answer(kAckText);

    EXPECT_TRUE(
        ThrowsSerialError([&] { layer.SendPacket("REQ=INI\r\n"); }, "Sin respuesta al escribir"));
    // Only the first transmission's packet and its NAK reach the log before the error leaves
    // SendPacket.
    EXPECT_EQ(log.Text(), packet + "\nRecibo NAk\n");
    EXPECT_EQ(port.Reads(), 1u); // nothing read after the failed write
}

// ---------------------------------------------------------------------------------------
// ReceivePacket: OMA packets

struct OmaPacketCase {
    const char* name;
    std::string bytes; // one packet, ending at its GS
};

// In every state, whatever arrives up to the first GS is taken as one complete packet. Stray bytes
// before FS, a wrong or missing CRC, a lone GS and a second FS are all accepted. Each packet gets
// a 100 ms pause that no flag can cut short, then a single ACK.
TEST_F(PacketLayerTest, OmaPacketIsKeptAsItCameAndAcknowledgedAfter100ms) {
    const OmaPacketCase cases[] = {
        {"framed packet", FramePacket("ANS=INI\r\nSTATUS=0\r\n")},
        {"stray bytes before FS", "\r\n?" + FramePacket("REQ=INI\r\n")},
        {"wrong CRC", kFsText + "REQ=INI\r\n\x1e" + "CRC=00000\r\n" + kGsText},
        {"no CRC record", kFsText + "REQ=INI\r\n" + kGsText},
        {"NUL bytes stored and counted, not logged",
         kFsText + std::string("R=1\0\0002\r\n\0", 10) + kGsText},
        {"GS alone", kGsText},
        {"bytes above 127", kFsText + "\x80\xff\xfe" + kGsText},
        {"a second FS inside", kFsText + "A=1" + kFsText + "B=2" + kGsText},
    };
    for (const OmaPacketCase& row : cases) {
        // Every case runs in each of the three states; none of them changes how an OMA packet is
        // taken.
        for (SessionState state : {SessionState::WaitingInitial, SessionState::Negotiating,
                                   SessionState::ReceivingJob}) {
            SCOPED_TRACE(std::string(row.name) + ", state " +
                         std::to_string(static_cast<int>(state)));
            ScriptedPort script;
            RecordingPacer rowPacer;
            SessionLog rowLog;
            PacketLayer rowLayer(script, console, rowLog, values, rowPacer);
            Use(Protocol::Oma, state);
            script.Answer(row.bytes).Expect(kAckText);
            // Starts at a value the write count cannot reach here, so if it is still 99 after the
            // receive, no pause happened.
            std::size_t writesAtPause = 99;
            rowPacer.onPause = [&](milliseconds) { writesAtPause = script.Writes().size(); };

            EXPECT_EQ(rowLayer.ReceivePacket(), ReceiveResult::Complete);

            EXPECT_THAT(script.Problems(), IsEmpty());
            EXPECT_EQ(Received(rowLayer), AsBytes(row.bytes));
            EXPECT_EQ(rowLayer.DroppedBytes(), 0u);
            EXPECT_EQ(rowLog.Text(), WithoutNul(row.bytes));
            EXPECT_EQ(script.Writes(), std::vector<std::string>{kAckText});
            ASSERT_EQ(rowPacer.pauses.size(), 1u);
            EXPECT_EQ(rowPacer.pauses[0].duration, milliseconds(100));
            // A null stop flag, so a cancel cannot cut this pause short.
            EXPECT_EQ(rowPacer.pauses[0].stopFlag, nullptr);
            EXPECT_EQ(writesAtPause, 0u) << "the pause comes before the ACK";
        }
    }
}

// The port is read one byte at a time and the receive stops at the first GS, so the bytes after it
// stay on the line for the next call. The second packet here has no FS and still completes.
TEST_F(PacketLayerTest, PacketEndsAtTheFirstGsAndTheRestWaitsForTheNextReceive) {
    Use(Protocol::Oma, SessionState::Negotiating);
    const std::string first = kFsText + "R=1" + kGsText;
    const std::string second = "2\r\n" + kGsText;
    port.Answer(first).Expect(kAckText).Answer(second).Expect(kAckText);

    EXPECT_EQ(layer.ReceivePacket(), ReceiveResult::Complete);
    EXPECT_EQ(Received(layer), AsBytes(first));
    // One read per byte of the first packet, and none beyond it.
    EXPECT_EQ(port.Reads(), first.size());

    EXPECT_EQ(layer.ReceivePacket(), ReceiveResult::Complete);
    EXPECT_EQ(Received(layer), AsBytes(second));
    EXPECT_TRUE(port.Finished());
    // Both packets appear in the log one after the other, with no marker and no ACK between them.
    EXPECT_EQ(log.Text(), first + second);
}

// The cancel flag is read after every byte: a cancel in the middle of a packet ends the
// receive at the next byte (a data packet at 2,400 baud would otherwise hold it for many
// seconds). A byte that ends the packet has it answered all the same.
struct ByteCancelCase {
    const char* name;
    Protocol protocol;
    SessionState state;
    std::string before; // bytes delivered before the cancel
    std::string after;  // bytes the tracer still has to send
    // Complete when the byte read after the cancel ends the packet; in that case the packet is
    // answered as usual.
    ReceiveResult result;
    std::string received; // what the receive buffer holds afterwards
    std::vector<std::string> writes;
};

// The byte read after the cancel is still stored, so the buffer holds one byte more than was
// delivered before it. Even a cancel set before any byte lets one byte in. If that byte ends the
// packet, the receive completes and answers.
TEST_F(PacketLayerTest, CancelIsSeenAtTheNextByte) {
    const std::string packet = FramePacket("ANS=JOB\r\nR=2;3;4\r\n");
    // A filler the size of a HOYA block, with no GS and no "T", so nothing but the count could end
    // it.
    const std::string block = Filler(kHoyaBlockSize);
    const ByteCancelCase cases[] = {
        {"OMA data packet, cancel after 10 bytes",
         Protocol::Oma,
         SessionState::ReceivingJob,
         packet.substr(0, 10),
         packet.substr(10),
         ReceiveResult::Cancelled,
         packet.substr(0, 11),
         {}},
        {"OMA, cancel before the first byte",
         Protocol::Oma,
         SessionState::Negotiating,
         "",
         packet,
         ReceiveResult::Cancelled,
         packet.substr(0, 1),
         {}},
        {"OMA, cancel before the packet's last byte",
         Protocol::Oma,
         SessionState::Negotiating,
         packet.substr(0, packet.size() - 1),
         packet.substr(packet.size() - 1),
         ReceiveResult::Complete,
         packet,
         {kAckText}},
        {"HOYA block, cancel after 100 bytes",
         Protocol::Hoya,
         SessionState::ReceivingJob,
         block.substr(0, 100),
         block.substr(100),
         ReceiveResult::Cancelled,
         block.substr(0, 101),
         {}},
        {"HOYA greeting, cancel before its T",
         Protocol::Hoya,
         SessionState::WaitingInitial,
         "xyz",
         "T",
         ReceiveResult::Complete,
         "xyzT",
         {"TS"}},
    };
    for (const ByteCancelCase& row : cases) {
        SCOPED_TRACE(row.name);
        // The script has no expected writes; the writes are compared with the row's list after the
        // receive instead.
        ScriptedPort script(ScriptedPort::WriteCheck::Ignored);
        ConsoleRecorder rowConsole;
        SessionLog rowLog;
        SessionValues rowValues;
        RecordingPacer rowPacer;
        PacketLayer rowLayer(script, rowConsole, rowLog, rowValues, rowPacer);
        rowValues.protocol = static_cast<std::uint8_t>(row.protocol);
        rowValues.state = row.state;
        // Then runs its action between the two scripted answers, so the flag is set after exactly
        // the `before` bytes have been read.
        script.Answer(row.before).Then([&] { rowValues.cancelFlag = 1; }).Answer(row.after);

        EXPECT_EQ(rowLayer.ReceivePacket(), row.result);

        EXPECT_EQ(Received(rowLayer), AsBytes(row.received));
        EXPECT_EQ(script.Reads(), row.received.size()); // not one read more
        EXPECT_EQ(script.Writes(), row.writes);
        // The cancel status appears exactly when the receive reports a cancel.
        EXPECT_EQ(rowConsole.status == "Cancelado por el usuario",
                  row.result == ReceiveResult::Cancelled);
    }
}

// 1 + 16,499 + 1 = 16,501 bytes against a 16,000-byte buffer. The first 16,000 are kept and the
// rest are counted as dropped. Reading goes on to the GS, so the next packet starts at its own FS.
TEST_F(PacketLayerTest, PacketLongerThanTheBufferKeepsItsBeginningAndStaysInStep) {
    Use(Protocol::Oma, SessionState::ReceivingJob);
    const std::string body = kFsText + Filler(16499);
    const std::string packet = body + kGsText; // 16,501 bytes
    const std::string next = FramePacket("ANS=JOB\r\n");
    port.Answer(packet).Expect(kAckText).Answer(next).Expect(kAckText);

    EXPECT_EQ(layer.ReceivePacket(), ReceiveResult::Complete);
    EXPECT_EQ(Received(layer), AsBytes(packet.substr(0, 16000)));
    // 16,501 − 16,000 = 501.
    EXPECT_EQ(layer.DroppedBytes(), 501u);
    EXPECT_EQ(port.Writes(), std::vector<std::string>{kAckText});
    EXPECT_EQ(log.Text(), WithoutNul(packet)); // logged in full: it fits in the log

    // The next packet is received on its own.
    EXPECT_EQ(layer.ReceivePacket(), ReceiveResult::Complete);
    EXPECT_EQ(Received(layer), AsBytes(next));
    // The dropped count starts again at zero with each receive.
    EXPECT_EQ(layer.DroppedBytes(), 0u);
}

// The log holds at most SessionLog::kCapacity bytes and keeps the first ones. A packet that
// overflows it is still completed and acknowledged.
TEST_F(PacketLayerTest, LogKeepsItsBeginningWhenFull) {
    Use(Protocol::Oma, SessionState::ReceivingJob);
    // Every byte is "a" and none is NUL, so the start of the log is the start of the packet.
    const std::string packet = kFsText + std::string(19000, 'a') + kGsText;
    port.Answer(packet).Expect(kAckText);

    EXPECT_EQ(layer.ReceivePacket(), ReceiveResult::Complete);
    EXPECT_EQ(log.Text(), packet.substr(0, SessionLog::kCapacity));
    EXPECT_EQ(port.Writes(), std::vector<std::string>{kAckText});
}

// ---------------------------------------------------------------------------------------
// ReceivePacket: HOYA

TEST_F(PacketLayerTest, HoyaGreetingEndsAtTAndIsAnsweredTS) {
    // A bare "T", and a "T" after text: either way the greeting ends at its first "T".
    const std::vector<std::string> greetings = {"T", "HOYA 5000\r\nT"};
    for (const std::string& greeting : greetings) {
        SCOPED_TRACE(greeting);
        ScriptedPort script;
        RecordingPacer rowPacer;
        SessionLog rowLog;
        ConsoleRecorder rowConsole;
        PacketLayer rowLayer(script, rowConsole, rowLog, values, rowPacer);
        Use(Protocol::Hoya, SessionState::WaitingInitial);
        script.Answer(greeting).Expect("TS").Answer("T"); // the last T stays unread

        EXPECT_EQ(rowLayer.ReceivePacket(), ReceiveResult::Complete);

        EXPECT_THAT(script.Problems(), IsEmpty());
        EXPECT_EQ(Received(rowLayer), AsBytes(greeting));
        EXPECT_EQ(script.Writes(), std::vector<std::string>{"TS"}); // one write
        // The answer is also announced on the console as a message.
        EXPECT_EQ(rowConsole.messages, std::vector<std::string>{"envio TS"});
        EXPECT_EQ(rowLog.Text(), greeting); // the answer is not logged
        // A HOYA greeting is answered without the pause an OMA packet gets.
        EXPECT_THAT(rowPacer.pauses, IsEmpty());
        // One read per greeting byte; the "T" left in the script is never read.
        EXPECT_EQ(script.Reads(), greeting.size());
    }
}

// In ReceivingJob only the byte count ends a HOYA block. It completes with the 3,056th byte and is
// answered "F", with no pause.
TEST_F(PacketLayerTest, HoyaBlockEndsOnlyAtIts3056thByte) {
    Use(Protocol::Hoya, SessionState::ReceivingJob);
    // T, GS and NUL bytes inside the block end nothing.
    std::string block = Filler(3056);
    // Bytes that would end an OMA packet or a HOYA greeting, placed at the start, in the middle
    // and two bytes before the end.
    block[0] = 'T';
    block[1] = kPacketEnd;
    block[1000] = 'T';
    block[2000] = kPacketEnd;
    block[3054] = 'T';
    // The "T" and GS after the block stay unread, which is why Reads is exactly 3,056.
    port.Answer(block).Expect("F").Answer("T" + kGsText);

    EXPECT_EQ(layer.ReceivePacket(), ReceiveResult::Complete);

    EXPECT_EQ(Received(layer), AsBytes(block));
    EXPECT_EQ(port.Reads(), 3056u);
    EXPECT_EQ(port.Writes(), std::vector<std::string>{"F"});
    EXPECT_EQ(console.messages, std::vector<std::string>{"envio F"});
    EXPECT_EQ(log.Text(), WithoutNul(block));
    EXPECT_THAT(pacer.pauses, IsEmpty());
}

// One call of PacketEndAfter. The byte just read and `count`, the number of bytes received
// including it, decide whether a packet ends and which kind of end it is.
struct EndCase {
    const char* name;
    Protocol protocol;
    SessionState state;
    // The byte just read.
    std::uint8_t byte;
    // Bytes received including this one, so a first byte has count 1.
    std::size_t count;
    PacketEnd end;
};

// For OMA, a GS ends the packet at count 1 or 7, while "T", FS or a count of 3,056 does not. For
// HOYA in WaitingInitial, an uppercase "T" ends a greeting, and GS or 3,056 bytes do not. In
// Negotiating and ReceivingJob, a count of 3,056 or more ends a block whatever the byte.
TEST(PacketEndAfter, Rules) {
    const EndCase cases[] = {
        {"OMA GS", Protocol::Oma, SessionState::Negotiating, 0x1D, 7, PacketEnd::OmaPacketEnd},
        {"OMA GS as first byte", Protocol::Oma, SessionState::WaitingInitial, 0x1D, 1,
         PacketEnd::OmaPacketEnd},
        {"OMA T in state 1", Protocol::Oma, SessionState::WaitingInitial, 'T', 1, PacketEnd::None},
        {"OMA at 3056 bytes", Protocol::Oma, SessionState::ReceivingJob, 'x', 3056,
         PacketEnd::None},
        {"OMA FS", Protocol::Oma, SessionState::ReceivingJob, 0x1C, 1, PacketEnd::None},
        {"HOYA T as first byte", Protocol::Hoya, SessionState::WaitingInitial, 'T', 1,
         PacketEnd::HoyaGreeting},
        {"HOYA lowercase t", Protocol::Hoya, SessionState::WaitingInitial, 't', 1, PacketEnd::None},
        {"HOYA GS in state 1", Protocol::Hoya, SessionState::WaitingInitial, 0x1D, 4,
         PacketEnd::None},
        {"HOYA 3056 bytes in state 1", Protocol::Hoya, SessionState::WaitingInitial, 'x', 3056,
         PacketEnd::None},
        {"HOYA T in state 4", Protocol::Hoya, SessionState::ReceivingJob, 'T', 1, PacketEnd::None},
        {"HOYA GS in state 4", Protocol::Hoya, SessionState::ReceivingJob, 0x1D, 3055,
         PacketEnd::None},
        {"HOYA 3056th byte", Protocol::Hoya, SessionState::ReceivingJob, 'x', 3056,
         PacketEnd::HoyaBlock},
        {"HOYA 3056th byte in state 2", Protocol::Hoya, SessionState::Negotiating, 'T', 3056,
         PacketEnd::HoyaBlock},
        {"HOYA past 3056 bytes", Protocol::Hoya, SessionState::ReceivingJob, 'x', 5000,
         PacketEnd::HoyaBlock},
    };
    for (const EndCase& row : cases) {
        SCOPED_TRACE(row.name);
        EXPECT_EQ(PacketEndAfter(row.protocol, row.state, row.byte, row.count), row.end);
    }
}

// Byte 1 gives HOYA; 0, 2 and 255 all read as OMA.
TEST(SessionValues, OnlyProtocolByteOneIsHoya) {
    const std::pair<std::uint8_t, Protocol> cases[] = {
        {0, Protocol::Oma}, {1, Protocol::Hoya}, {2, Protocol::Oma}, {255, Protocol::Oma}};
    for (const auto& [stored, protocol] : cases) {
        SCOPED_TRACE(static_cast<int>(stored));
        SessionValues values;
        values.protocol = stored;
        EXPECT_EQ(values.CurrentProtocol(), protocol);
    }
}

// ---------------------------------------------------------------------------------------
// ReceivePacket: the data progress bar

TEST_F(PacketLayerTest, DataProgressReaches100AtTheReadAfterThe1080thByte) {
    // Each read made while the byte count is a multiple of 120 moves the bar on by 10. The reads
    // here reach counts 0, 120, ..., 1,080: ten steps after the 0 set at the start. The completed
    // receive then sets the bar back to 0.
    Use(Protocol::Oma, SessionState::ReceivingJob);
    const std::string packet = kFsText + Filler(1080) + kGsText; // 1,082 bytes
    port.Answer(packet).Expect(kAckText);

    EXPECT_EQ(layer.ReceivePacket(), ReceiveResult::Complete);
    EXPECT_THAT(DataProgressValues(), ElementsAre(0, 10, 20, 30, 40, 50, 60, 70, 80, 90, 100, 0));
}

TEST_F(PacketLayerTest, DataProgressCountsSilentReadsAtAStepAndUsesTheCountBeforeTheByte) {
    Use(Protocol::Oma, SessionState::ReceivingJob);
    // Silent reads at count 0 (two), the first byte at count 0, a silent read at count 120,
    // the GS at count 120.
    port.Silent(2).Answer(Filler(120)).Silent(1).Answer(kGsText).Expect(kAckText);

    EXPECT_EQ(layer.ReceivePacket(), ReceiveResult::Complete);
    // The three reads at count 0 give 10, 20 and 30; the two reads at count 120 give 40 and 50.
    EXPECT_THAT(DataProgressValues(), ElementsAre(0, 10, 20, 30, 40, 50, 0));
}

TEST_F(PacketLayerTest, DataProgressReadsTheBarAsItShowsItsPosition) {
    Use(Protocol::Oma, SessionState::ReceivingJob);
    const std::string packet = Filler(1440) + kGsText; // steps at 0, 120, ..., 1440
    port.Answer(packet).Expect(kAckText);

    EXPECT_EQ(layer.ReceivePacket(), ReceiveResult::Complete);
    // There are thirteen steps, at counts 0 to 1,440, yet the last two report 110 again. Each step
    // adds 10 to the position the console reports, and that position stays at 110 here.
    EXPECT_THAT(DataProgressValues(),
                ElementsAre(0, 10, 20, 30, 40, 50, 60, 70, 80, 90, 100, 110, 110, 110, 0));
}

// Receives in WaitingInitial or Negotiating report no data progress, even across a silent read.
TEST_F(PacketLayerTest, DataProgressRunsOnlyInStateReceivingJob) {
    for (SessionState state : {SessionState::WaitingInitial, SessionState::Negotiating}) {
        SCOPED_TRACE(static_cast<int>(state));
        ScriptedPort script;
        ConsoleRecorder rowConsole;
        PacketLayer rowLayer(script, rowConsole, log, values, pacer);
        Use(Protocol::Oma, state);
        script.Silent(1).Answer(FramePacket("REQ=INI\r\n")).Expect(kAckText);

        EXPECT_EQ(rowLayer.ReceivePacket(), ReceiveResult::Complete);
        for (const std::string& event : rowConsole.events) {
            EXPECT_FALSE(event.starts_with("data: ")) << event;
        }
    }
}

// ---------------------------------------------------------------------------------------
// ReceivePacket: waiting and cancel

struct WaitingCase {
    const char* name;
    // The raw protocol byte, so values other than 0 and 1 can be tried.
    std::uint8_t protocol;
    SessionState state;
    bool failedReads;
    std::vector<std::string> shown; // console events of the waiting reads
};

// Each silent or failed read shows the waiting display. In OMA's WaitingInitial and in all three
// HOYA states tried, the indicator turns silver, then white. OMA's Negotiating and ReceivingJob
// show the timeout status instead. The cancel then adds its own status, and nothing is written.
TEST_F(PacketLayerTest, WaitingDisplayAfterSilentOrFailedReads) {
    const std::string timeout = "status: puerto, tiempo espera agotado";
    const WaitingCase cases[] = {
        {"OMA state 1",
         0,
         SessionState::WaitingInitial,
         false,
         {"indicator: silver", "indicator: white"}},
        {"OMA state 2", 0, SessionState::Negotiating, false, {timeout, timeout}},
        {"OMA state 4", 0, SessionState::ReceivingJob, false, {timeout, timeout}},
        {"HOYA state 1",
         1,
         SessionState::WaitingInitial,
         false,
         {"indicator: silver", "indicator: white"}},
        {"HOYA state 2",
         1,
         SessionState::Negotiating,
         false,
         {"indicator: silver", "indicator: white"}},
        {"HOYA state 4",
         1,
         SessionState::ReceivingJob,
         false,
         {"indicator: silver", "indicator: white"}},
        {"OMA state 1, failed reads",
         0,
         SessionState::WaitingInitial,
         true,
         {"indicator: silver", "indicator: white"}},
        {"OMA state 2, failed reads", 0, SessionState::Negotiating, true, {timeout, timeout}},
        {"HOYA state 4, failed reads",
         1,
         SessionState::ReceivingJob,
         true,
         {"indicator: silver", "indicator: white"}},
        {"protocol byte 3 counts as OMA", 3, SessionState::Negotiating, false, {timeout, timeout}},
    };
    for (const WaitingCase& row : cases) {
        SCOPED_TRACE(row.name);
        ScriptedPort script;
        ConsoleRecorder rowConsole;
        RecordingPacer rowPacer;
        SessionValues rowValues;
        PacketLayer rowLayer(script, rowConsole, log, rowValues, rowPacer);
        rowValues.protocol = row.protocol;
        rowValues.state = row.state;
        if (row.failedReads) {
            script.FailReads(2);
        } else {
            script.Silent(2);
        }
        // The flag is set after the two waiting reads. The receive then ends as cancelled before
        // the GS is read.
        script.Then([&] { rowValues.cancelFlag = 1; }).Silent(1).Answer(kGsText);

        EXPECT_EQ(rowLayer.ReceivePacket(), ReceiveResult::Cancelled);

        std::vector<std::string> expected = row.shown;
        expected.push_back("status: Cancelado por el usuario");
        std::vector<std::string> shown;
        for (const std::string& event : rowConsole.events) {
            if (!event.starts_with("data: ")) {
                shown.push_back(event);
            }
        }
        EXPECT_EQ(shown, expected);
        EXPECT_THAT(script.Writes(), IsEmpty());
        // Two failed reads mean two pauses, since a read follows each one.
        EXPECT_EQ(rowPacer.pauses.size(), row.failedReads ? 2u : 0u);
        for (const RecordingPacer::Record& pause : rowPacer.pauses) {
            EXPECT_EQ(pause.duration, milliseconds(200));
            EXPECT_EQ(pause.stopFlag, &rowValues.cancelFlag);
        }
    }
}

// A silent read after the cancel ends the receive with no ACK. The buffer and the log keep the
// partial packet.
TEST_F(PacketLayerTest, CancelDuringASilentReadKeepsWhatCameAndAnswersNothing) {
    Use(Protocol::Oma, SessionState::ReceivingJob);
    const std::string partial = kFsText + "ANS=JOB\r\nR=2";
    port.Answer(partial).Then([this] { values.cancelFlag = 1; }).Silent(1).Answer(kGsText);

    EXPECT_EQ(layer.ReceivePacket(), ReceiveResult::Cancelled);

    EXPECT_EQ(console.status, "Cancelado por el usuario");
    EXPECT_EQ(console.events.back(), "status: Cancelado por el usuario");
    EXPECT_THAT(port.Writes(), IsEmpty());
    EXPECT_EQ(Received(layer), AsBytes(partial));
    EXPECT_EQ(log.Text(), partial);
    EXPECT_EQ(console.dataProgress, 10); // the bar keeps its position
    // No pause, because silent reads are not paced.
    EXPECT_THAT(pacer.pauses, IsEmpty());
}

TEST_F(PacketLayerTest, DeadPortPausesBetweenReadsAndLeavesOnCancel) {
    Use(Protocol::Oma, SessionState::Negotiating);
    // The fourth failed read is made with cancel set. It ends the receive without a pause of its
    // own.
    port.FailReads(3).Then([this] { values.cancelFlag = 1; }).FailReads(1);

    EXPECT_EQ(layer.ReceivePacket(), ReceiveResult::Cancelled);

    EXPECT_EQ(port.Reads(), 4u);
    EXPECT_EQ(FailedReadPauses(), 3u); // one after each failed read before the cancel
    EXPECT_EQ(console.status, "Cancelado por el usuario");
}

// ---------------------------------------------------------------------------------------
// ReceivePacket: the line watch

// A clock the tests move by hand: the silence of the line watch is measured on it.
struct HandClock {
    // Starts one hour past the clock's epoch rather than at it.
    LineWatch::Clock::time_point now{std::chrono::hours(1)};
    void Advance(milliseconds step) { now += step; }
};

struct WatchCase {
    const char* name;
    // The first member turns on the device-gone rule; the second is the silence limit. A default
    // LineLimits watches neither, as the last row shows.
    LineLimits limits;
    // The tracer's side; `wait` moves the clock on by a read interval of silence.
    std::function<void(ScriptedPort&, const std::function<void()>& wait)> script;
    ReceiveResult result;
    std::size_t reads;
    std::size_t received; // bytes in the receive buffer afterwards
};

// With the device-gone rule on, five failed reads in a row end a receive as DeviceGone. With a
// silence limit, once the tracer has sent a byte, reaching the limit without another byte ends it
// as TracerSilent. Neither outcome sets the cancel flag or writes anything.
TEST_F(PacketLayerTest, LineWatchEndsAReceiveThatCannotFinish) {
    const LineLimits gone{true, milliseconds(0)};
    const LineLimits silence{false, milliseconds(60000)};
    const LineLimits both{true, milliseconds(60000)};
    // Each `wait` moves the hand clock on 2,000 ms. So 30 waits reach the 60,000 ms limit, and 29
    // (58,000 ms) stay short of it.
    const milliseconds interval(2000);
    const WatchCase cases[] = {
        {"five failed reads in a row: the device is gone", gone,
         [](ScriptedPort& p, const auto&) { p.FailReads(10); }, ReceiveResult::DeviceGone, 5, 0},
        {"gone also in the middle of a packet", both,
         [](ScriptedPort& p, const auto&) { p.Answer(kFsText + "ANS=JOB\r\nR=").FailReads(10); },
         ReceiveResult::DeviceGone, 12 + 5, 12},
        {"a byte or a silent read starts the count again", gone,
         [](ScriptedPort& p, const auto&) {
             // 4 + 1 + 4 + 1 + 5 = 15 reads. The byte and the silent read each restart the run of
             // failed reads, and only the last run reaches five.
             p.FailReads(4).Answer("a").FailReads(4).Silent(1).FailReads(5);
         },
         ReceiveResult::DeviceGone, 15, 1},
        {"silence after the tracer's first byte", silence,
         [](ScriptedPort& p, const auto& wait) {
             // FS plus "REQ=" is five bytes. The thirtieth silent read after them brings the
             // silence to 60,000 ms.
             p.Answer(kFsText + "REQ=");
             for (int i = 0; i < 30; ++i) {
                 p.Then(wait).Silent(1);
             }
         },
         ReceiveResult::TracerSilent, 5 + 30, 5},
        {"silence of failed reads too, when gone is not watched", silence,
         [](ScriptedPort& p, const auto& wait) {
             // With the gone rule off, failed reads count as silence.
             p.Answer("a");
             for (int i = 0; i < 30; ++i) {
                 p.Then(wait).FailReads(1);
             }
         },
         ReceiveResult::TracerSilent, 1 + 30, 1},
        {"a byte restarts the silence", silence,
         [](ScriptedPort& p, const auto& wait) {
             // The 29 waits before "b" add up to 58,000 ms, under the limit. The byte starts the
             // measure again, so 30 more waits are needed.
             p.Answer("a");
             for (int i = 0; i < 29; ++i) {
                 p.Then(wait).Silent(1);
             }
             p.Answer("b");
             for (int i = 0; i < 30; ++i) {
                 p.Then(wait).Silent(1);
             }
         },
         ReceiveResult::TracerSilent, 1 + 29 + 1 + 30, 2},
        // The script's end sets the cancel flag: the only way these receives end.
        {"no silence limit before the tracer's first byte", both,
         [](ScriptedPort& p, const auto& wait) {
             // The 100 waits add up to 200,000 ms, but silence is not measured before the tracer's
             // first byte. The read after the script's end sets cancel, hence 101 reads.
             for (int i = 0; i < 100; ++i) {
                 p.Then(wait).Silent(1);
             }
         },
         ReceiveResult::Cancelled, 101, 0},
        {"limits off: failed reads and silence go on until cancel", LineLimits{},
         [](ScriptedPort& p, const auto& wait) {
             // With the default limits, 20 failed reads do not end the receive, and neither do
             // 200,000 ms of silence after a byte.
             p.Answer("a").FailReads(20);
             for (int i = 0; i < 100; ++i) {
                 p.Then(wait).Silent(1);
             }
         },
         ReceiveResult::Cancelled, 1 + 20 + 101, 1},
    };
    for (const WatchCase& row : cases) {
        SCOPED_TRACE(row.name);
        ScriptedPort script;
        ConsoleRecorder rowConsole;
        SessionLog rowLog;
        SessionValues rowValues;
        RecordingPacer rowPacer;
        PacketLayer rowLayer(script, rowConsole, rowLog, rowValues, rowPacer);
        HandClock clock;
        // The watch reads time from the hand clock, so time passes only when a row calls `wait`.
        rowLayer.Watch().SetClock([&clock] { return clock.now; });
        rowLayer.Watch().SetLimits(row.limits);
        rowValues.state = SessionState::Negotiating;
        script.OnExhausted([&rowValues] { rowValues.cancelFlag = 1; });
        row.script(script, [&clock, interval] { clock.Advance(interval); });

        EXPECT_EQ(rowLayer.ReceivePacket(), row.result);

        EXPECT_EQ(script.Reads(), row.reads);
        EXPECT_EQ(rowLayer.Received().size(), row.received);
        EXPECT_THAT(script.Writes(), IsEmpty()); // a receive that did not finish answers nothing
        // Only a cancel ends with the flag set; the watch itself never sets it.
        EXPECT_EQ(rowValues.cancelFlag.load(), row.result == ReceiveResult::Cancelled ? 1 : 0);
        // The waiting display still follows every empty read.
        EXPECT_EQ(rowConsole.status, row.result == ReceiveResult::Cancelled
                                         ? "Cancelado por el usuario"
                                         : "puerto, tiempo espera agotado");
    }
}

// The reads of SendPacket count for the watch as well: the failed reads while waiting for
// an answer, and the answer itself as the tracer's byte.
TEST_F(PacketLayerTest, LineWatchCountsTheReadsOfSendPacket) {
    Use(Protocol::Oma, SessionState::Negotiating);
    layer.Watch().SetLimits(LineLimits{true, milliseconds(0)});
    const std::string packet = FramePacket("ANS=INI\r\nSTATUS=0\r\n");
    // Eleven failed reads while waiting for the ACK, then one more for the receive.
    port.Expect(packet).FailReads(kAnswerReads).FailReads(1);

    layer.SendPacket("ANS=INI\r\nSTATUS=0\r\n");
    EXPECT_EQ(log.Text(), packet + "\nNO recibo Ack\n");
    // Eleven failed reads in a row already: the receive's first failed read ends it.
    EXPECT_EQ(layer.ReceivePacket(), ReceiveResult::DeviceGone);
    // SendPacket makes all eleven reads although the run passes five; only the receive ends on it.
    EXPECT_EQ(port.Reads(), kAnswerReads + 1u);
}

// ReceivePacket clears the buffer before reading, so a receive that gets no byte leaves it empty.
TEST_F(PacketLayerTest, ReceiveEmptiesTheBufferFirst) {
    Use(Protocol::Oma, SessionState::Negotiating);
    port.Answer(FramePacket("REQ=INI\r\n")).Expect(kAckText);
    ASSERT_EQ(layer.ReceivePacket(), ReceiveResult::Complete);
    ASSERT_FALSE(layer.Received().empty());

    values.cancelFlag = 1; // the script's end is a silent line
    EXPECT_EQ(layer.ReceivePacket(), ReceiveResult::Cancelled);
    EXPECT_TRUE(layer.Received().empty());
}

// ---------------------------------------------------------------------------------------
// ClearLine

struct ClearCase {
    const char* name;
    std::function<void(ScriptedPort&, SessionValues&)> script;
    std::string log;
    std::size_t reads;
};

// ClearLine reads and discards bytes until a silent or failed read, or until a byte is read while
// cancel is set. Discarded bytes go to the log without their NULs, followed by the marker; a NUL
// alone still earns the marker. It writes nothing, never pauses and does not fill the receive
// buffer.
TEST_F(PacketLayerTest, ClearLine) {
    const ClearCase cases[] = {
        {"silent line logs nothing", [](ScriptedPort& p, SessionValues&) { p.Silent(1); }, "", 1},
        {"failed read ends it", [](ScriptedPort& p, SessionValues&) { p.FailReads(1); }, "", 1},
        {"stray bytes, NUL left out of the log",
         [](ScriptedPort& p, SessionValues&) { p.Answer(std::string("ab\0c", 4)).Silent(1); },
         "abc>>limpia linea>>\n", 5},
        {"a NUL alone is still a discarded byte",
         [](ScriptedPort& p, SessionValues&) { p.Answer(std::string(1, '\0')).Silent(1); },
         ">>limpia linea>>\n", 2},
        {"a byte read while cancel is set ends it at once",
         [](ScriptedPort& p, SessionValues& v) {
             // The "c" is read with cancel set: three reads, "ab" in the log, and neither that
             // byte nor the marker is logged.
             p.Answer("ab").Then([&v] { v.cancelFlag = 1; }).Answer("cd");
         },
         "ab", 3},
    };
    for (const ClearCase& row : cases) {
        SCOPED_TRACE(row.name);
        ScriptedPort script;
        SessionLog rowLog;
        SessionValues rowValues;
        RecordingPacer rowPacer;
        PacketLayer rowLayer(script, console, rowLog, rowValues, rowPacer);
        row.script(script, rowValues);

        rowLayer.ClearLine();

        EXPECT_THAT(script.Problems(), IsEmpty());
        EXPECT_EQ(rowLog.Text(), row.log);
        EXPECT_EQ(script.Reads(), row.reads);
        EXPECT_THAT(script.Writes(), IsEmpty());
        EXPECT_THAT(rowPacer.pauses, IsEmpty());
        EXPECT_TRUE(rowLayer.Received().empty());
    }
}

// After a packet, ClearLine sends "junk" to the log with its marker but leaves the packet in the
// receive buffer.
TEST_F(PacketLayerTest, ClearLineLeavesTheReceiveBufferAlone) {
    Use(Protocol::Oma, SessionState::WaitingInitial);
    const std::string packet = FramePacket("REQ=INI\r\n");
    port.Answer(packet).Expect(kAckText).Answer("junk").Silent(1);

    ASSERT_EQ(layer.ReceivePacket(), ReceiveResult::Complete);
    layer.ClearLine();

    EXPECT_EQ(Received(layer), AsBytes(packet));
    EXPECT_EQ(log.Text(), packet + "junk>>limpia linea>>\n");
}

// ---------------------------------------------------------------------------------------
// A short dialogue: the layer's calls in the order of a pass.

TEST_F(PacketLayerTest, DialogueInStep) {
    // The calls in the order of a pass: clear the line, receive the request, move to Negotiating,
    // send the answer.
    Use(Protocol::Oma, SessionState::WaitingInitial);
    const std::string request = FramePacket("REQ=INI\r\n");
    const std::string answer = FramePacket("ANS=INI\r\nSTATUS=0\r\n");
    // ClearLine takes the first silent read. The receive takes the second, then the request, and
    // acknowledges it. The send then meets a silent read and a NAK before its ACK.
    port.Silent(1)
        .Silent(1)
        .Answer(request)
        .Expect(kAckText)
        .Expect(answer)
        .Silent(1)
        .Answer(kNakText)
        .Expect(answer)
        .Answer(kAckText);

    layer.ClearLine();
    EXPECT_EQ(layer.ReceivePacket(), ReceiveResult::Complete);
    values.state = SessionState::Negotiating;
    // The state moves to Negotiating before the send, as a pass does after the request.
    layer.SendPacket("ANS=INI\r\nSTATUS=0\r\n");

    EXPECT_TRUE(port.Finished());
    // Everything written, in order: the receive's ACK, then the answer twice because of the NAK.
    EXPECT_EQ(port.Written(), kAckText + answer + answer);
    // The ACK written by the receive is not logged, and the answer is logged once.
    EXPECT_EQ(log.Text(), request + answer + "\nRecibo NAk\nRecibo Ack\n");
    // Only the receive's silent read shows the waiting indicator. ClearLine's silent read and the
    // one during the send show nothing.
    EXPECT_THAT(EventsBesidesData(), ElementsAre("indicator: silver"));
}

} // namespace
} // namespace kelvora
