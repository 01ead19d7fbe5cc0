// ComRs232 against a pseudo-terminal: the test holds the master side and plays the tracer.
#include "link/ComRs232.h"

#include "link/ExpectSerialError.h"
#include "link/PacketCrc.h"
#include "session/ConsoleRecorder.h"
#include "session/PacketLayer.h"
#include "support/PseudoTerminal.h"

#include <array>
#include <atomic>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <fcntl.h>
#include <fstream>
#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <poll.h>
#include <string>
#include <termios.h>
#include <thread>
#include <unistd.h>
#include <vector>

namespace kelvora {
namespace {

using testing::PseudoTerminal;

using std::chrono::milliseconds;
using ::testing::ElementsAre;
using ::testing::IsEmpty;

// The read interval the tests use, so that a read on a silent line returns after 50 ms.
constexpr milliseconds kShortInterval{50};

// Bytes 0 to 255 in order, including control characters that a terminal not in raw mode would
// translate, strip or act on.
std::string AllByteValues() {
    std::string bytes;
    for (int value = 0; value < 256; ++value) {
        bytes.push_back(static_cast<char>(value));
    }
    return bytes;
}

// Joins caption and text with '|', so one string comparison checks both. An empty caption shows as
// a leading '|'.
struct Messages {
    std::vector<std::string> shown; // "caption|text"
    ComRs232::MessageSink Sink() {
        return [this](std::string_view caption, std::string_view text) {
            shown.push_back(std::string(caption) + "|" + std::string(text));
        };
    }
};

// SetOverlapped comes before Abrepuerto because on an open port it only shows a message and keeps
// the mode. The port is named COM3 but opens the pseudo-terminal's path.
std::unique_ptr<ComRs232> OpenPort(const PseudoTerminal& pty, int speed = 9600, int parity = 0,
                                   int stopBits = 1) {
    auto port =
        std::make_unique<ComRs232>("COM3", LineSettings{speed, 8, parity, stopBits}, pty.Path());
    port->SetOverlapped(true);
    port->SetReadInterval(kShortInterval);
    port->Abrepuerto();
    return port;
}

// ---------------------------------------------------------------------------------------
// Device names

TEST(ComRs232Device, DefaultDeviceForPort) {
    // Port n maps to /dev/ttyS(n - 1); numbers below 1 give an empty device.
    EXPECT_EQ(DefaultDeviceForPort(1), "/dev/ttyS0");
    EXPECT_EQ(DefaultDeviceForPort(12), "/dev/ttyS11");
    EXPECT_EQ(DefaultDeviceForPort(0), "");
    EXPECT_EQ(DefaultDeviceForPort(-3), "");
}

TEST(ComRs232Device, DevicePathFromPortName) {
    struct Row {
        const char* name;
        const char* path;
        const char* device;
    };
    // Only "COM" followed by digits alone maps to a ttyS device: COM3 gives /dev/ttyS2. Any other
    // name is used as the device as it stands, and a nonempty path overrides the name.
    const Row rows[] = {
        {"COM3", "", "/dev/ttyS2"},
        {"COM12", "", "/dev/ttyS11"},
        {"COM0", "", ""},
        {"COMX", "", "COMX"},
        {"COM3a", "", "COM3a"},
        {"/dev/ttyUSB0", "", "/dev/ttyUSB0"},
        {"COM3", "/dev/ttyUSB1", "/dev/ttyUSB1"},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        const ComRs232 port(row.name, LineSettings{9600, 8, 0, 1}, row.path);
        EXPECT_EQ(port.DevicePath(), row.device);
        EXPECT_EQ(port.PortName(), row.name);
        EXPECT_FALSE(port.IsOpen());
    }
}

TEST(ComRs232Device, FactoryBuildsAnOverlappedPortNamedAfterItsNumber) {
    // The factory names the port "COM" plus its number, sets overlapped mode and leaves the port
    // closed. A default LineSettings is 9600 baud, 8 data bits, no parity, 1 stop bit.
    const LineSettings line{19200, 7, 2, 2};
    const auto mapped = MakeSerialPort(4, line, "/dev/ttyUSB3");
    EXPECT_EQ(mapped->PortName(), "COM4");
    EXPECT_EQ(mapped->DevicePath(), "/dev/ttyUSB3");
    EXPECT_EQ(mapped->Line(), line);
    EXPECT_TRUE(mapped->IsOverlapped());
    EXPECT_FALSE(mapped->IsOpen());

    const auto unmapped = MakeSerialPort(2, LineSettings{});
    EXPECT_EQ(unmapped->PortName(), "COM2");
    EXPECT_EQ(unmapped->DevicePath(), "/dev/ttyS1");
    EXPECT_EQ(unmapped->Line(), (LineSettings{9600, 8, 0, 1}));
}

// ---------------------------------------------------------------------------------------
// Opening

TEST(ComRs232Open, MissingDeviceNamesThePort) {
    // The open fails on a missing device, and a read on the still-closed port gives -1.
    ComRs232 port("COM7", LineSettings{9600, 8, 0, 1},
                  ::testing::TempDir() + "kelvora-absent-device");
    EXPECT_TRUE(ThrowsSerialError([&] { port.Abrepuerto(); }, "Imposible abrir puerto COM7"));
    EXPECT_FALSE(port.IsOpen());
    std::uint8_t byte = 0;
    EXPECT_EQ(port.Leecaracter(byte), -1);
}

TEST(ComRs232Open, NotATerminalIsReleasedAfterTheFailure) {
    // A regular file opens but is no terminal, so reading its settings fails.
    const std::string path = ::testing::TempDir() + "kelvora-not-a-terminal";
    std::ofstream(path) << "x";
    ComRs232 port("COM2", LineSettings{9600, 8, 0, 1}, path);
    EXPECT_TRUE(ThrowsSerialError([&] { port.Abrepuerto(); }, "Error: GetCommState COM2"));
    // Had the first attempt kept the file (and its lock), this one would give
    // "Imposible abrir puerto COM2".
    EXPECT_TRUE(ThrowsSerialError([&] { port.Abrepuerto(); }, "Error: GetCommState COM2"));
    EXPECT_FALSE(port.IsOpen());
    std::remove(path.c_str());
}

TEST(ComRs232Open, RefusedSettingsLeaveTheDeviceFree) {
    PseudoTerminal pty;
    struct Row {
        const char* name;
        int speed;
        int dataBits;
        int parity;
    };
    // For each refused setting, a second port on the same pseudo-terminal must open, which shows
    // the refused one let the device go.
    const Row rows[] = {
        {"speed without a code", 12345, 8, 0},
        {"parity code 5", 9600, 8, 5},
        {"nine data bits", 9600, 9, 0},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        ComRs232 refused("COM4", LineSettings{row.speed, row.dataBits, row.parity, 1}, pty.Path());
        EXPECT_TRUE(ThrowsSerialError([&] { refused.Abrepuerto(); }, "Error: SetCommState"));
        EXPECT_FALSE(refused.IsOpen());

        ComRs232 good("COM4", LineSettings{9600, 8, 0, 1}, pty.Path());
        EXPECT_NO_THROW(good.Abrepuerto());
        EXPECT_TRUE(good.IsOpen());
        good.Cierrapuerto();
    }
}

TEST(ComRs232Open, DeviceHeldByAnotherPortIsRefused) {
    PseudoTerminal pty;
    ComRs232 first("COM4", LineSettings{9600, 8, 0, 1}, pty.Path());
    ComRs232 second("COM4", LineSettings{9600, 8, 0, 1}, pty.Path());
    // While the first port holds the device, a second open of the same path is refused until the
    // first closes.
    first.Abrepuerto();
    EXPECT_TRUE(ThrowsSerialError([&] { second.Abrepuerto(); }, "Imposible abrir puerto COM4"));
    first.Cierrapuerto();
    EXPECT_NO_THROW(second.Abrepuerto());
    EXPECT_TRUE(second.IsOpen());
    second.Cierrapuerto();
}

TEST(ComRs232Open, LineSettings) {
    struct Row {
        const char* name;
        int speed;
        int parity;
        int stopBits;
        speed_t code;
        bool oddParity; // PARODD read back (a pseudo-terminal keeps it, drops PARENB)
        bool twoStopBits;
    };
    // Parity codes run 0 none, 1 odd, 2 even, 3 mark, 4 space; 257 has low byte 1. Only stop bits
    // 2 sets CSTOPB.
    const Row rows[] = {
        {"9600, no parity, 1 stop bit", 9600, 0, 1, B9600, false, false},
        {"19200, odd, 2 stop bits", 19200, 1, 2, B19200, true, true},
        {"115200, even, 1 stop bit", 115200, 2, 1, B115200, false, false},
        {"stop bits 3 give one", 4800, 0, 3, B4800, false, false},
        {"stop bits 0 give one", 2400, 0, 0, B2400, false, false},
        {"parity 257 counts its low byte: odd", 9600, 257, 1, B9600, true, false},
#ifdef CMSPAR
        {"mark parity", 9600, 3, 1, B9600, true, false},
        {"space parity", 9600, 4, 1, B9600, false, false},
#endif
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        PseudoTerminal pty;
        auto port = OpenPort(pty, row.speed, row.parity, row.stopBits);
        ASSERT_TRUE(port->IsOpen());
        // Twice on the same line: the second open changes nothing but the dropped parity.
        port->Cierrapuerto();
        ASSERT_NO_THROW(port->Abrepuerto());

        // Checks full raw mode: 8 data bits, receiver on, modem lines ignored, and no hardware or
        // software flow control, canonical input, echo, signals, CR translation, stripping or
        // output processing.
        const termios settings = pty.Settings();
        EXPECT_EQ(::cfgetospeed(&settings), row.code);
        EXPECT_EQ(::cfgetispeed(&settings), row.code);
        EXPECT_EQ(settings.c_cflag & CSIZE, static_cast<tcflag_t>(CS8));
        EXPECT_EQ((settings.c_cflag & PARODD) != 0, row.oddParity);
        EXPECT_EQ((settings.c_cflag & CSTOPB) != 0, row.twoStopBits);
        EXPECT_NE(settings.c_cflag & CLOCAL, 0u);
        EXPECT_NE(settings.c_cflag & CREAD, 0u);
        EXPECT_EQ(settings.c_cflag & CRTSCTS, 0u);
        EXPECT_EQ(settings.c_lflag & (ICANON | ECHO | ISIG | IEXTEN), 0u);
        EXPECT_EQ(settings.c_iflag & (IXON | IXOFF | ICRNL | ISTRIP), 0u);
        EXPECT_EQ(settings.c_oflag & OPOST, 0u);
    }
}

TEST(ComRs232Open, OpeningFlushesWhatAnEarlierClientLeft) {
    PseudoTerminal pty;
    // Written before the open; the open discards it, so the first read finds a silent line.
    pty.Write("stale");
    auto port = OpenPort(pty);
    std::uint8_t byte = 0;
    EXPECT_EQ(port->Leecaracter(byte), 0);
    port->Abrepuerto(); // an open port: nothing happens
    EXPECT_TRUE(port->IsOpen());
}

// ---------------------------------------------------------------------------------------
// Reading and writing

TEST(ComRs232Io, AllByteValuesBothWays) {
    PseudoTerminal pty;
    auto port = OpenPort(pty);
    const std::string values = AllByteValues();

    pty.Write(values);
    std::string read;
    for (std::size_t i = 0; i < values.size(); ++i) {
        std::uint8_t byte = 0;
        ASSERT_EQ(port->Leecaracter(byte), 1) << "byte " << i;
        read.push_back(static_cast<char>(byte));
    }
    EXPECT_EQ(read, values);

    // Both the string write and the single-byte write must carry every byte value through
    // unchanged.
    port->Escribepuerto(values);
    EXPECT_EQ(pty.Read(values.size()), values);
    for (int value = 0; value < 256; ++value) {
        port->Escribecaracter(static_cast<std::uint8_t>(value));
    }
    EXPECT_EQ(pty.Read(values.size()), values);
}

TEST(ComRs232Io, SilentLineGivesZeroAfterTheReadInterval) {
    PseudoTerminal pty;
    auto port = OpenPort(pty);
    // A silent read returns 0 and must leave the caller's byte as it was.
    std::uint8_t byte = 0x5A;
    EXPECT_EQ(port->Leecaracter(byte), 0);
    EXPECT_EQ(byte, 0x5A);
    pty.Write("k");
    EXPECT_EQ(port->Leecaracter(byte), 1);
    EXPECT_EQ(byte, 'k');
}

TEST(ComRs232Io, ClosedPortReadsFailAndWritesNothing) {
    PseudoTerminal pty;
    ComRs232 port("COM3", LineSettings{9600, 8, 0, 1}, pty.Path());
    port.SetOverlapped(true);
    std::uint8_t byte = 0;
    // On a closed port, reads give -1 and writes return quietly without sending.
    EXPECT_EQ(port.Leecaracter(byte), -1);
    EXPECT_NO_THROW(port.Escribepuerto("never"));
    EXPECT_NO_THROW(port.Escribecaracter(0x06));

    port.Abrepuerto();
    port.Cierrapuerto();
    port.Cierrapuerto(); // a closed port: nothing happens
    EXPECT_EQ(port.Leecaracter(byte), -1);
    EXPECT_NO_THROW(port.Escribepuerto("never"));
    // Nothing sent while closed reaches the master within 20 ms.
    EXPECT_EQ(pty.Read(1, milliseconds(20)), "");
}

TEST(ComRs232Io, HungUpDeviceFailsEveryRead) {
    PseudoTerminal pty;
    auto port = OpenPort(pty);
    // With the master closed, the device hangs up: reads fail at once instead of waiting out the
    // interval.
    pty.CloseMaster();
    for (int i = 0; i < 3; ++i) {
        std::uint8_t byte = 0;
        EXPECT_EQ(port->Leecaracter(byte), -1) << "read " << i;
    }
    EXPECT_TRUE(ThrowsSerialError([&] { port->Escribepuerto("x"); }, "Sin respuesta al escribir"));
    EXPECT_TRUE(port->IsOpen()); // a failed read or write does not close the port
}

TEST(ComRs232Io, CloseFromAnotherThreadEndsAWaitingRead) {
    PseudoTerminal pty;
    auto port = OpenPort(pty);
    // Only the close in the other thread can end this read.
    port->SetReadInterval(std::chrono::minutes(10)); // only the close can end this read
    std::thread closer([&] {
        std::this_thread::sleep_for(milliseconds(50));
        port->Cierrapuerto();
    });
    std::uint8_t byte = 0;
    const int result = port->Leecaracter(byte);
    closer.join();
    EXPECT_EQ(result, -1);
    EXPECT_FALSE(port->IsOpen());

    // The same object opens again, with no wake-up left over from the close.
    port->SetReadInterval(kShortInterval);
    port->Abrepuerto();
    // Gives 0 after the short interval, not -1, so the reopened port carries no state from the
    // earlier close.
    EXPECT_EQ(port->Leecaracter(byte), 0);
}

// A watched cancel flag ends a read that waits on a silent line, as a silent read (0): the
// port stays open and usable. With the flag set, a read on a silent line answers at once.
TEST(ComRs232Io, WatchedCancelFlagEndsAWaitingReadAsSilent) {
    PseudoTerminal pty;
    auto port = OpenPort(pty);
    port->SetReadInterval(std::chrono::minutes(10)); // only the cancel can end these reads
    std::atomic<std::uint8_t> cancel{0};
    // The port polls this flag while a read waits. Once the flag is nonzero, a read on a silent
    // line ends as silent.
    port->WatchCancel(&cancel);
    std::thread canceller([&] {
        std::this_thread::sleep_for(milliseconds(50));
        cancel.store(1);
    });
    std::uint8_t byte = 0x5A;
    EXPECT_EQ(port->Leecaracter(byte), 0);
    canceller.join();
    EXPECT_EQ(byte, 0x5A);
    EXPECT_TRUE(port->IsOpen());
    // Passing nullptr stops the watch, after which a read on a silent line waits out the interval
    // again.
    EXPECT_EQ(port->Leecaracter(byte), 0); // already set: no wait

    // Without the watch the port reads as before.
    port->WatchCancel(nullptr);
    port->SetReadInterval(kShortInterval);
    pty.Write("k");
    EXPECT_EQ(port->Leecaracter(byte), 1);
    EXPECT_EQ(byte, 'k');
}

TEST(ComRs232Io, ReadsAndCloseFromAnotherThreadRepeatedly) {
    PseudoTerminal pty;
    // The close may land before a read or during one. Each round checks that the read sees -1
    // either way and that the race leaves no hang.
    for (int round = 0; round < 20; ++round) {
        SCOPED_TRACE(round);
        auto port = OpenPort(pty);
        port->SetReadInterval(std::chrono::minutes(10));
        std::thread closer([&] { port->Cierrapuerto(); });
        int result = 0;
        // With a 10-minute interval, the 100-read bound only keeps a faulty round from looping on.
        for (int i = 0; i < 100 && result != -1; ++i) {
            std::uint8_t byte = 0;
            result = port->Leecaracter(byte);
        }
        closer.join();
        EXPECT_EQ(result, -1);
    }
}

TEST(ComRs232Io, WriteThatCannotCompleteFails) {
    struct Row {
        const char* name;
        bool overlapped;
        const char* text;
    };
    const Row rows[] = {
        {"overlapped", true, "Sin respuesta al escribir"},
        {"plain", false, "Comrs232: Error escribepuerto"},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        PseudoTerminal pty; // its master never reads: the line fills up
        ComRs232 port("COM3", LineSettings{9600, 8, 0, 1}, pty.Path());
        port.SetOverlapped(row.overlapped);
        port.Abrepuerto();
        // Small writes, so that the plain mode's wait (10 ms a byte) stays short.
        const std::string chunk(64, 'w');
        bool failed = false;
        // 16384 writes of 64 bytes is 1,048,576 bytes. The loop stops at the first SerialError,
        // whose text depends on the mode.
        for (int i = 0; i < 16384 && !failed; ++i) {
            try {
                port.Escribepuerto(chunk);
            } catch (const SerialError& error) {
                EXPECT_STREQ(error.what(), row.text);
                failed = true;
            }
        }
        EXPECT_TRUE(failed) << "1 MiB written to a line nobody reads";
        if (!row.overlapped) {
            // A plain single-byte write does not report its failure.
            EXPECT_NO_THROW(port.Escribecaracter('w'));
        }
    }
}

TEST(ComRs232Io, CloseFromAnotherThreadEndsAWaitingWrite) {
    PseudoTerminal pty; // its master never reads: the line fills up
    ComRs232 port("COM3", LineSettings{9600, 8, 0, 1}, pty.Path());
    port.SetOverlapped(false); // plain mode: 10 ms a byte, so 1,000 s for this text
    port.Abrepuerto();
    std::thread closer([&] {
        std::this_thread::sleep_for(milliseconds(50));
        port.Cierrapuerto();
    });
    // A plain write cut short by a close ends without an exception, and the port is closed
    // afterwards.
    EXPECT_NO_THROW(port.Escribepuerto(std::string(100000, 'w')));
    closer.join();
    EXPECT_FALSE(port.IsOpen());
}

// ---------------------------------------------------------------------------------------
// Mode, messages and destruction

TEST(ComRs232Lifecycle, SetOverlappedOnAnOpenPortShowsTheMessageAndKeepsTheMode) {
    PseudoTerminal pty;
    Messages messages;
    ComRs232 port("COM3", LineSettings{9600, 8, 0, 1}, pty.Path());
    port.SetMessageSink(messages.Sink());
    EXPECT_FALSE(port.IsOverlapped());
    port.SetOverlapped(true);
    port.Abrepuerto();
    // On an open port the mode stays overlapped. One message with an empty caption is shown.
    port.SetOverlapped(false);
    EXPECT_TRUE(port.IsOverlapped());
    EXPECT_THAT(messages.shown, ElementsAre("|Comrs232: SetOverlapped con Puerto Abierto"));
    port.Cierrapuerto();
    // Once the port is closed the mode changes, and no second message appears.
    port.SetOverlapped(false);
    EXPECT_FALSE(port.IsOverlapped());
    EXPECT_EQ(messages.shown.size(), 1u);
}

TEST(ComRs232Lifecycle, DestroyedWhileOpenClosesAndFreesTheDevice) {
    PseudoTerminal pty;
    Messages messages;
    {
        ComRs232 port("COM3", LineSettings{9600, 8, 0, 1}, pty.Path());
        port.SetMessageSink(messages.Sink());
        port.Abrepuerto();
    }
    // A port destroyed while open closes itself, reports it with caption DEBUG, and frees the
    // device for the next open.
    EXPECT_THAT(messages.shown, ElementsAre("DEBUG|Cierrapuerto en destructor"));
    ComRs232 again("COM3", LineSettings{9600, 8, 0, 1}, pty.Path());
    EXPECT_NO_THROW(again.Abrepuerto());
    again.Cierrapuerto();

    // Without a sink the port shows nothing (a library never writes to stderr).
    ::testing::internal::CaptureStderr();
    {
        ComRs232 silent("COM6", LineSettings{9600, 8, 0, 1}, pty.Path());
        silent.SetOverlapped(true);
        silent.Abrepuerto();
        silent.SetOverlapped(false);
    }
    EXPECT_EQ(::testing::internal::GetCapturedStderr(), "");

    Messages none;
    {
        // A port never opened is destroyed with no message.
        ComRs232 closed("COM5", LineSettings{9600, 8, 0, 1}, pty.Path());
        closed.SetMessageSink(none.Sink());
    }
    EXPECT_THAT(none.shown, IsEmpty());
}

// ---------------------------------------------------------------------------------------
// The packet layer over the serial port

TEST(ComRs232WithPacketLayer, ReceiveAndSendOverThePseudoTerminal) {
    PseudoTerminal pty;
    auto port = OpenPort(pty);
    ConsoleRecorder console;
    SessionLog log;
    SessionValues values;
    values.state = SessionState::Negotiating;
    SleepingPacer pacer;
    // The layer reads from and writes to the port, shows status through the recorder and appends
    // raw traffic to the log.
    PacketLayer layer(*port, console, log, values, pacer);

    const std::string request = FramePacket("REQ=INI\r\n");
    pty.Write(request);
    // A whole framed packet comes back as Complete, and the layer answers it with one ACK byte
    // (0x06).
    ASSERT_EQ(layer.ReceivePacket(), ReceiveResult::Complete);
    EXPECT_EQ(std::string(layer.Received().begin(), layer.Received().end()), request);
    EXPECT_EQ(pty.Read(1), "\x06");

    // The tracer's answers wait on the line: NAK for the first write, ACK for the second.
    pty.Write("\x15\x06");
    // The NAK makes the layer send the same framed packet again; the ACK ends the send after two
    // copies.
    layer.SendPacket("ANS=INI\r\nSTATUS=0\r\n");
    const std::string answer = FramePacket("ANS=INI\r\nSTATUS=0\r\n");
    EXPECT_EQ(pty.Read(2 * answer.size()), answer + answer);
    // The log holds each packet as it crossed the line, then the line written for each answer
    // byte.
    EXPECT_EQ(log.Text(), request + answer + "\nRecibo NAk\nRecibo Ack\n");
}

// A pacer that counts the pauses and cancels at the third, so the test ends.
class CancellingPacer final : public Pacer {
public:
    explicit CancellingPacer(std::atomic<std::uint8_t>& cancel) : cancel_(cancel) {}
    // Records each pause and checks that the layer pauses on the session's own cancel flag.
    // Setting that flag at the third pause is what makes the receive return Cancelled.
    void Pause(milliseconds duration, const std::atomic<std::uint8_t>* stopFlag) override {
        pauses.push_back(duration);
        EXPECT_EQ(stopFlag, &cancel_);
        if (pauses.size() == 3) {
            cancel_ = 1;
        }
    }
    std::vector<milliseconds> pauses;

private:
    std::atomic<std::uint8_t>& cancel_;
};

TEST(ComRs232WithPacketLayer, HungUpDeviceMakesTheReceivePauseBetweenReads) {
    PseudoTerminal pty;
    auto port = OpenPort(pty);
    pty.CloseMaster();
    ConsoleRecorder console;
    SessionLog log;
    SessionValues values;
    values.state = SessionState::Negotiating;
    CancellingPacer pacer(values.cancelFlag);
    PacketLayer layer(*port, console, log, values, pacer);

    // Every read on the hung-up line fails. The layer pauses 200 ms after each failure and checks
    // the cancel flag, which is set at the third pause, and reports the cancel through the console
    // status.
    EXPECT_EQ(layer.ReceivePacket(), ReceiveResult::Cancelled);
    EXPECT_THAT(pacer.pauses, ElementsAre(milliseconds(200), milliseconds(200), milliseconds(200)));
    EXPECT_EQ(console.status, "Cancelado por el usuario");
}

} // namespace
} // namespace kelvora
