// The tracer simulator on a real pseudo-terminal, against a system side built from the
// link layer (ComRs232, PacketLayer) that plays the session as the system does.
#include "sim/TracerSimulator.h"

#include "SimTestSupport.h"
#include "link/ComRs232.h"
#include "link/PacketCrc.h"
#include "session/ConsoleRecorder.h"
#include "session/PacketLayer.h"
#include "session/PassSteps.h"
#include "session/RecordInterpreter.h"
#include "support/RunningTracer.h"

#include <algorithm>
#include <chrono>
#include <ctime>
#include <functional>
#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <memory>
#include <sstream>
#include <string>
#include <thread>
#include <unistd.h>
#include <vector>

namespace kelvora {
namespace {

using std::chrono::milliseconds;
using ::testing::ElementsAre;
using ::testing::HasSubstr;
using ::testing::IsEmpty;
using ::testing::Not;

// The system side reads in short intervals: its line clearing ends after this much
// silence, well within the simulator's start delay below.
constexpr milliseconds kReadInterval{100};
const std::string kStartDelay = "300";

using testing::RunningTracer;

// A byte port that hands every write through `edit` first: a system that sends wrong bytes.
class EditingPort final : public BytePort {
public:
    EditingPort(BytePort& port, std::function<std::string(std::string_view)> edit)
        : port_(port), edit_(std::move(edit)) {}
    int Leecaracter(std::uint8_t& byte) override { return port_.Leecaracter(byte); }
    void Escribepuerto(std::string_view text) override { port_.Escribepuerto(edit_(text)); }
    void Escribecaracter(std::uint8_t byte) override { port_.Escribecaracter(byte); }

private:
    BytePort& port_;
    std::function<std::string(std::string_view)> edit_;
};

std::string ClockText() {
    const std::time_t now = std::time(nullptr);
    std::tm local{};
    ::localtime_r(&now, &local);
    const int value = local.tm_hour * 100 + local.tm_min;
    return std::to_string(value == 0 ? 99 : value);
}

// The system's side of the line: the serial port on the simulator's device, the packet
// layer, and the job record its packets go to.
class SystemSide {
public:
    explicit SystemSide(const std::string& device,
                        std::function<std::string(std::string_view)> edit = {})
        : port_("COM1", LineSettings{9600, 8, 0, 1}, device),
          editing_(
              port_,
              edit ? std::move(edit) : [](std::string_view text) { return std::string(text); }),
          layer_(editing_, console, log, values, pacer_) {
        port_.SetOverlapped(true);
        port_.SetReadInterval(kReadInterval);
        port_.Abrepuerto();
    }
    ~SystemSide() { Close(); }
    SystemSide(const SystemSide&) = delete;
    SystemSide& operator=(const SystemSide&) = delete;

    void Close() { port_.Cierrapuerto(); }

    InterpretationMode Receive() {
        layer_.ReceivePacket();
        return InterpretPacket(job, layer_.Received());
    }

    // One OMA pass in the order the system runs it; its answers built from the job record.
    void PlayOma() {
        values.state = SessionState::WaitingInitial;
        layer_.ClearLine();
        ASSERT_EQ(Receive(), InterpretationMode::InitRequest);
        values.state = SessionState::Negotiating;
        layer_.SendPacket("ANS=INI\r\nSTATUS=0\r\n");
        Receive();
        std::string format =
            "ANS=INI\r\nSTATUS=0\r\nDEF=" + job.defText + ";" + ClockText() + "\r\n";
        if (!job.traceDescriptor.empty()) {
            format += "TRCFMT=" + job.traceDescriptor + "\r\n";
        }
        if (!job.zDescriptor.empty()) {
            format += "ZFMT=" + job.zDescriptor + "\r\n";
        }
        layer_.SendPacket(format);
        Receive();
        values.state = SessionState::ReceivingJob;
        job.radiiStored = 0;
        job.heightsStored = 0;
        const std::string answer =
            "ANS=" + job.requestText + "\r\nJOB=" + job.jobText + "\r\nSTATUS=0\r\n";
        layer_.SendPacket(answer);
        layer_.ReceivePacket();
        layer_.SendPacket(answer);
        InterpretPacket(job, layer_.Received());
    }

    void PlayHoya() {
        values.protocol = static_cast<std::uint8_t>(Protocol::Hoya);
        values.state = SessionState::WaitingInitial;
        layer_.ClearLine();
        editing_.Escribepuerto("C");
        std::uint8_t byte = 0;
        while (editing_.Leecaracter(byte) != kReadByte && !values.CancelRequested()) {
        }
        editing_.Escribepuerto("I");
        layer_.ReceivePacket();
        values.state = SessionState::ReceivingJob;
        layer_.ReceivePacket();
        DecodeHoyaPass(job, layer_.Received(), console);
    }

    PacketLayer& Layer() { return layer_; }

    ConsoleRecorder console;
    SessionLog log;
    SessionValues values;
    TFrameJob job;

private:
    ComRs232 port_;
    EditingPort editing_;
    SleepingPacer pacer_;
    PacketLayer layer_;
};

std::vector<std::int32_t> Stored(const std::array<std::int32_t, kRadiusCapacity>& values,
                                 int count) {
    return {values.begin(), values.begin() + count};
}

std::vector<std::int32_t> StoredHeights(const std::array<std::int32_t, kHeightCapacity>& values,
                                        int count) {
    return {values.begin(), values.begin() + count};
}

// ---------------------------------------------------------------------------------------

// The tracer offers two formats; the system chooses 3;400 (its preferred format), so the
// data come in format 3 with 400 radii although 1;200 was requested. Stray bytes at the
// open are cleared by the system; the transcript holds both directions.
TEST(TracerSimulator, OmaSessionInTheChosenFormat) {
    const testing::TempFile transcript;
    RunningTracer tracer({"--format", "1", "--points", "200", "--offer", "1;200;E;B;F", "--offer",
                          "3;400;E;B;F", "--base-curve", "5", "--dbl", "18", "--ftyp", "1",
                          "--garbage", "--transcript", transcript.Path(), "--start-delay",
                          kStartDelay});
    {
        SystemSide system(tracer.Device());
        system.PlayOma();
        const TFrameJob& job = system.job;
        const FrameShape frame;
        EXPECT_EQ(job.traceDescriptor, "3;400;E;B;F");
        EXPECT_EQ(job.traceFormat, 3);
        ASSERT_EQ(job.TraceCount(), 400);
        EXPECT_TRUE(job.rightTraced);
        EXPECT_TRUE(job.leftTraced);
        EXPECT_EQ(Stored(job.RadiiOf(1), 400), TraceRadii(frame, 1, 400));
        EXPECT_EQ(Stored(job.RadiiOf(2), 400), TraceRadii(frame, 2, 400));
        EXPECT_EQ(job.zFormat, 1);
        ASSERT_EQ(job.HeightCount(), 200);
        EXPECT_EQ(StoredHeights(job.HeightsOf(1), 200), SphereHeights(frame, 1, 200, 5.0));
        EXPECT_EQ(StoredHeights(job.HeightsOf(2), 200), SphereHeights(frame, 2, 200, 5.0));
        EXPECT_EQ(job.dbl, 18.0f);
        EXPECT_EQ(job.ftyp, 1);
        EXPECT_THAT(std::string(system.log.Text()), HasSubstr(">>limpia linea>>"));
        EXPECT_THAT(std::string(system.log.Text()), Not(HasSubstr("NAk")));
    }
    EXPECT_EQ(tracer.Finish(), 0);
    EXPECT_EQ(tracer.Errors(), "");

    const std::string lines = testing::ReadFile(transcript.Path());
    EXPECT_THAT(lines, HasSubstr("\ntracer 0 <NUL><FF>~NOISE<GS><ACK><NAK><FS>T<7F>\n"));
    EXPECT_THAT(lines, HasSubstr("\ntracer 14 <FS>REQ=INI<CR><LF><RS>CRC=04255<CR><LF><GS>\n"));
    EXPECT_THAT(lines, HasSubstr("\nsystem 0 <ACK>\n"));
    EXPECT_THAT(
        lines, HasSubstr("\nsystem 1 <FS>ANS=INI<CR><LF>STATUS=0<CR><LF><RS>CRC=57654<CR><LF><GS>\n"
                         "tracer 37 <ACK>\n"));
    EXPECT_THAT(lines, HasSubstr("TRCFMT=3;400;E;B;F"));
    EXPECT_THAT(lines, Not(HasSubstr("# mismatch")));
    EXPECT_THAT(lines, HasSubstr("# end: 1 sessions, 0 mismatches\n"));
}

// Refusals: the system writes a refused packet again; after its fifth transmission it
// gives up, and the simulator goes on with the packet as it came.
TEST(TracerSimulator, RefusedPackets) {
    // The shape comes from a radius table: an ellipse of 26 x 19 mm half axes.
    std::string table = "# ellipse 26 x 19\n";
    const std::vector<std::int32_t> ellipse = TraceRadii(*ParseFrameShape("ellipse:26,19"), 1, 360);
    for (const std::int32_t radius : ellipse) {
        table += std::to_string(radius) + "\r\n";
    }
    const testing::TempFile shape(table);
    struct Row {
        const char* name;
        const char* naks;
        std::string log; // the system's log from its initialization answer on
    };
    const std::string initAnswer = FramePacket("ANS=INI\r\nSTATUS=0\r\n") + "\n";
    const Row rows[] = {
        {"two refusals", "2", initAnswer + "Recibo NAk\nRecibo NAk\nRecibo Ack\n"},
        {"the system gives up", "6",
         initAnswer + "Recibo NAk\nRecibo NAk\nRecibo NAk\nRecibo NAk\nRecibo NAk\n5 reintentos\n"},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        RunningTracer tracer(
            {"--nak", row.naks, "--format", "1", "--points", "360", "--zformat", "0", "--shape",
             "file:" + shape.Path(), "--start-delay", kStartDelay},
            [](TracerOptions& options) { options.resendAfter = milliseconds(600); });
        {
            SystemSide system(tracer.Device());
            system.PlayOma();
            EXPECT_THAT(std::string(system.log.Text()), HasSubstr(row.log));
            ASSERT_EQ(system.job.TraceCount(), 360);
            EXPECT_EQ(Stored(system.job.RadiiOf(1), 360), ellipse);
            EXPECT_EQ(system.job.RadiiOf(1)[90], 1900);
        }
        EXPECT_EQ(tracer.Finish(), 0);
        EXPECT_EQ(tracer.Errors(), "");
    }
}

// What the system sends wrong is reported, one line each, and the run ends with 1.
TEST(TracerSimulator, ReportsWhatTheSystemSendsWrong) {
    RunningTracer tracer({"--format", "3", "--points", "400", "--zformat", "0", "--job", "77",
                          "--start-delay", kStartDelay});
    {
        SystemSide system(tracer.Device(), [](std::string_view text) {
            std::string bytes(text);
            if (bytes.find("ANS=INI\r\nSTATUS=0\r\n\x1e") != std::string::npos) {
                bytes.replace(bytes.find("CRC=") + 4, 5, "12345"); // its CRC is 57654
            }
            if (const std::size_t at = bytes.find("TRCFMT=3;400"); at != std::string::npos) {
                bytes.replace(at, 12, "TRCFMT=1;400");
                bytes = FramePacket(bytes.substr(1, bytes.find('\x1e') - 1));
            }
            if (const std::size_t at = bytes.find("JOB=77"); at != std::string::npos) {
                bytes.replace(at, 6, "JOB=78");
                bytes = FramePacket(bytes.substr(1, bytes.find('\x1e') - 1));
            }
            return bytes;
        });
        system.PlayOma();
        // The data follow the format the system named, though it was not the right one.
        EXPECT_EQ(system.job.traceFormat, 1);
        EXPECT_EQ(Stored(system.job.RadiiOf(1), 400), TraceRadii(FrameShape{}, 1, 400));
    }
    EXPECT_EQ(tracer.Finish(), 1);
    EXPECT_EQ(tracer.Errors(),
              "kelvora-tracer: session 1: the initialization answer: CRC record "
              "\"CRC=12345<CR><LF><GS>\", expected \"CRC=57654<CR><LF><GS>\"\n"
              "kelvora-tracer: session 1: the format answer: line 4 is "
              "\"TRCFMT=1;400;E;B;F\", expected \"TRCFMT=3;400;E;B;F\"\n"
              "kelvora-tracer: session 1: the job answer: line 2 is \"JOB=78\", expected "
              "\"JOB=77\"\n");
}

// The format answer is checked against the format the system is set to prefer: a system
// preferring 3 answered to a tracer told it prefers 1 is a mismatch, the same system told
// right is not.
TEST(TracerSimulator, FormatAnswerFollowsThePreferredFormat) {
    struct Row {
        const char* name;
        std::int32_t systemPrefers;
        const char* tracerTold;
        int code;
        const char* errors;
    };
    const Row rows[] = {
        {"both 1", 1, "1", 0, ""},
        {"both 3", 3, "3", 0, ""},
        {"the system prefers 3, the tracer is told 1", 3, "1", 1,
         "kelvora-tracer: session 1: the format answer: line 4 is \"TRCFMT=3;400;E;B;F\", "
         "expected \"TRCFMT=1;400;E;B;F\"\n"},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        RunningTracer tracer({"--offer", "1;400;E;B;F", "--offer", "3;400;E;B;F", "--zformat", "0",
                              "--preferred-format", row.tracerTold, "--start-delay", kStartDelay});
        {
            SystemSide system(tracer.Device());
            system.job.preferredFormat = row.systemPrefers;
            system.PlayOma();
        }
        EXPECT_EQ(tracer.Finish(), row.code);
        EXPECT_EQ(tracer.Errors(), row.errors);
    }
}

// A system that leaves in the middle of the dialogue: a mismatch, unless the simulator
// itself had gone silent (--silent-after), which is what made the system give up.
TEST(TracerSimulator, SystemLeavingEarly) {
    struct Row {
        const char* name;
        std::vector<std::string> args;
        bool answerFirst; // the system sends its initialization answer before closing
        const char* systemLog;
        int code;
        const char* errors;
    };
    const Row rows[] = {
        {"silent after the first packet", {"--silent-after", "1"}, true, "NO recibo Ack\n", 0, ""},
        {"closed after the first packet",
         {},
         false,
         "",
         1,
         "kelvora-tracer: session 1: the system closed the line while waiting for the "
         "initialization answer\n"},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        std::vector<std::string> args = row.args;
        args.insert(args.end(), {"--start-delay", kStartDelay});
        RunningTracer tracer(args);
        {
            SystemSide system(tracer.Device());
            system.Layer().ClearLine();
            ASSERT_EQ(system.Receive(), InterpretationMode::InitRequest);
            if (row.answerFirst) {
                system.values.state = SessionState::Negotiating;
                system.Layer().SendPacket("ANS=INI\r\nSTATUS=0\r\n");
            }
            EXPECT_THAT(std::string(system.log.Text()), HasSubstr(row.systemLog));
        }
        EXPECT_EQ(tracer.Finish(), row.code);
        EXPECT_EQ(tracer.Errors(), row.errors);
    }
}

TEST(TracerSimulator, HoyaSession) {
    RunningTracer tracer(
        {"--protocol", "hoya", "--dbl", "18", "--baud", "115200", "--start-delay", kStartDelay});
    {
        SystemSide system(tracer.Device());
        system.PlayHoya();
        const FrameShape frame;
        EXPECT_THAT(system.console.messages, ElementsAre("envio TS", "envio F"));
        EXPECT_EQ(system.Layer().Received().size(), kHoyaBlockSize);
        ASSERT_EQ(system.job.TraceCount(), kHoyaPoints);
        EXPECT_EQ(Stored(system.job.RadiiOf(1), kHoyaPoints), TraceRadii(frame, 1, kHoyaPoints));
        EXPECT_EQ(Stored(system.job.RadiiOf(2), kHoyaPoints), TraceRadii(frame, 2, kHoyaPoints));
        EXPECT_NEAR(system.job.dbl, 18.0f, 0.05f);
    }
    EXPECT_EQ(tracer.Finish(), 0);
    EXPECT_EQ(tracer.Errors(), "");
}

// --hangup-after 1: the initialization packet breaks off in its middle and the device
// disappears; the system's receive sees half a packet and then a dead port until cancel.
TEST(TracerSimulator, HangUpRemovesTheDevice) {
    RunningTracer tracer({"--hangup-after", "1", "--start-delay", kStartDelay});
    SystemSide system(tracer.Device());
    system.values.state = SessionState::WaitingInitial;
    system.Layer().ClearLine();
    ASSERT_EQ(system.Receive(), InterpretationMode::InitRequest);
    system.values.state = SessionState::Negotiating;
    system.Layer().SendPacket("ANS=INI\r\nSTATUS=0\r\n");
    ReceiveResult result = ReceiveResult::Complete;
    std::thread receiver([&] { result = system.Layer().ReceivePacket(); });
    EXPECT_EQ(tracer.Finish(), 0);
    system.values.cancelFlag = 1;
    receiver.join();
    EXPECT_EQ(result, ReceiveResult::Cancelled);
    OmaSession oma;
    oma.traceFormat = 3;
    oma.zFormat = 3;
    oma.baseCurve = 4.0;
    const std::string packet = FramePacket(InitAnswerText(oma));
    const auto received = system.Layer().Received();
    EXPECT_EQ(std::string(received.begin(), received.end()), packet.substr(0, packet.size() / 2));
    EXPECT_NE(::access(tracer.Device().c_str(), F_OK), 0);
    EXPECT_EQ(tracer.Errors(), "");
}

TEST(TracerSimulatorCommandLine, WrongArgumentsGiveTwo) {
    const testing::TempFile badTable("2500\n2500\nwide\n");
    const std::vector<std::vector<std::string>> rows = {
        {"--format", "5"},
        {"--zformat", "2"},
        {"--shape", "square:3"},
        {"--shape", "file:" + badTable.Path()},
        {"--shape", "file:" + badTable.Path() + ".absent"},
        {"--eyes", "none"},
        {"--count", "2", "--forever"},
        {"--baud", "0"},
        {"--hbox", "wide"},
        {"--protocol", "vca"},
    };
    for (const std::vector<std::string>& row : rows) {
        SCOPED_TRACE(row.front() + " " + row.back());
        std::vector<std::string> args = {"kelvora-tracer"};
        args.insert(args.end(), row.begin(), row.end());
        const testing::CommandOutput result = testing::RunInProcess(
            [](int argc, const char* const* argv, std::ostream& out, std::ostream& err) {
                return RunKelvoraTracer(argc, argv, out, err);
            },
            args);
        EXPECT_EQ(result.code, 2);
        EXPECT_EQ(result.out, "");
        EXPECT_THAT(result.err, Not(IsEmpty()));
    }
}

TEST(TracerSimulatorCommandLine, RadiusTables) {
    struct Row {
        const char* name;
        const char* text;
        std::vector<std::int32_t> table; // empty: refused
        const char* error;
    };
    const Row rows[] = {
        {"plain", "2500\n2400\n2300\n", {2500, 2400, 2300}, ""},
        {"comments, blanks, CR LF", "# r\r\n\r\n 2500 \r\n2400\r\n2300", {2500, 2400, 2300}, ""},
        {"a word", "2500\n24x0\n2300\n", {}, "line 2: expected a radius in 1/100 mm"},
        {"zero", "2500\n0\n2300\n", {}, "line 2"},
        {"beyond 16 bits", "2500\n65536\n2300\n", {}, "line 2"},
        {"too few", "2500\n2400\n", {}, "fewer than 3 radii"},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        std::string error;
        const std::optional<FrameShape> shape = ParseRadiusTable(row.text, error);
        if (row.table.empty()) {
            EXPECT_FALSE(shape.has_value());
            EXPECT_THAT(error, HasSubstr(row.error));
        } else {
            ASSERT_TRUE(shape.has_value()) << error;
            EXPECT_EQ(shape->table, row.table);
        }
    }
    // A trace with as many points as the table gives the table; the left eye its mirror;
    // between two points the radius is interpolated.
    std::string error;
    const FrameShape shape = *ParseRadiusTable("3000\n2000\n1000\n2000\n", error);
    EXPECT_EQ(TraceRadii(shape, 1, 4), (std::vector<std::int32_t>{3000, 2000, 1000, 2000}));
    EXPECT_EQ(TraceRadii(shape, 2, 4), (std::vector<std::int32_t>{1000, 2000, 3000, 2000}));
    EXPECT_EQ(TraceRadii(shape, 1, 8),
              (std::vector<std::int32_t>{3000, 2500, 2000, 1500, 1000, 1500, 2000, 2500}));
}

} // namespace
} // namespace kelvora
