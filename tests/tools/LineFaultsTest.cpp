// The faults a lab meets on the serial line, end to end: the session engine (TracerSession
// over ComRs232, with the sleeping pacer) on the tracer simulator's pseudo-terminal, the
// simulator playing the faulty tracer. Each test checks how the session ends, the session
// log as it was written to its file, and, in the sanitizer build, that nothing went out of
// bounds. The system reads in intervals of 100 ms, so a second of silence here stands for
// ten read intervals of a real line.
#include "ToolsTestSupport.h"
#include "console/LogFile.h"
#include "link/ComRs232.h"
#include "link/PacketCrc.h"
#include "session/ConsoleRecorder.h"
#include "session/PacketLayer.h"
#include "session/TracerSession.h"
#include "sim/TracerSimulator.h"
#include "support/RunningTracer.h"

#include <algorithm>
#include <atomic>
#include <chrono>
#include <exception>
#include <filesystem>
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
using ::testing::Contains;
using ::testing::ElementsAre;
using ::testing::HasSubstr;
using ::testing::Not;

constexpr milliseconds kReadInterval{100};
// Longest wait for something the test waits for; reached only when the system is broken.
constexpr milliseconds kWatchdog{30000};

const std::string kInitAnswer = "ANS=INI\r\nSTATUS=0\r\n";

// The simulator on its own thread, set up from its command line. It starts talking 400 ms
// after the open: the system's line clearing ends after one silent read interval.
class Tracer : public testing::RunningTracer {
public:
    explicit Tracer(std::vector<std::string> args,
                    const std::function<void(TracerOptions&)>& adjust = {})
        : RunningTracer(WithDefaults(std::move(args)), adjust) {}

private:
    static std::vector<std::string> WithDefaults(std::vector<std::string> args) {
        args.insert(args.begin(), {"--start-delay", "400", "--dbl", "18"});
        return args;
    }
};

// The serial port as the session sees it, with its reads counted: a session that spins on
// a dead port shows as thousands of reads a second. The atomic counters may be read while
// the session runs; the line events only after it has ended.
class CountingPort final : public LinePort {
public:
    struct LineEvent {
        bool write = false;     // Escribepuerto (a packet or a HOYA command); else a read
        std::size_t logged = 0; // the session log's size just before
    };

    explicit CountingPort(LinePort& port) : port_(port) {}
    void WatchLog(const SessionLog& log) { log_ = &log; }

    void Abrepuerto() override { port_.Abrepuerto(); }
    void Cierrapuerto() override { port_.Cierrapuerto(); }
    int Leecaracter(std::uint8_t& byte) override {
        events.push_back({false, Logged()});
        const int result = port_.Leecaracter(byte);
        reads.fetch_add(1);
        silentRun.store(result == kReadSilent ? silentRun.load() + 1 : 0);
        if (result == kReadFailed) {
            failedReads.fetch_add(1);
        }
        return result;
    }
    void Escribepuerto(std::string_view text) override {
        events.push_back({true, Logged()});
        port_.Escribepuerto(text);
    }
    void Escribecaracter(std::uint8_t byte) override { port_.Escribecaracter(byte); }
    void WatchCancel(const std::atomic<std::uint8_t>* flag) override { port_.WatchCancel(flag); }

    std::atomic<long> reads{0};
    std::atomic<long> failedReads{0};
    std::atomic<long> silentRun{0}; // silent reads in a row up to now
    std::vector<LineEvent> events;

private:
    std::size_t Logged() const { return log_ != nullptr ? log_->Size() : 0; }

    LinePort& port_;
    const SessionLog* log_ = nullptr;
};

// The system's side: the session engine on the simulator's device, run on a worker thread
// as the console runs it, writing its log file into a scratch folder after every pass.
class SystemSide {
public:
    explicit SystemSide(const std::string& device, Protocol protocol = Protocol::Oma)
        : serial("COM1", LineSettings{9600, 8, 0, 1}, device), port(serial),
          session(port, console, values, job, pacer) {
        serial.SetOverlapped(true);
        serial.SetReadInterval(kReadInterval);
        values.protocol.store(static_cast<std::uint8_t>(protocol));
        port.WatchLog(session.Log());
        session.SetLogWriter(
            [this](std::string_view log) { WriteLogFile(log, (folder_ / kLogFileName).string()); });
        worker_ = std::thread([this] {
            try {
                session.RunSession();
            } catch (const std::exception& e) {
                failure = e.what();
            }
            done_.store(true);
        });
    }
    ~SystemSide() {
        if (worker_.joinable()) {
            values.cancelFlag.store(1);
            worker_.join();
        }
    }
    SystemSide(const SystemSide&) = delete;
    SystemSide& operator=(const SystemSide&) = delete;

    // Polls `condition` until it holds; false (and a failure) after kWatchdog.
    static bool WaitFor(const std::function<bool()>& condition, const char* what) {
        const auto end = std::chrono::steady_clock::now() + kWatchdog;
        while (!condition()) {
            if (std::chrono::steady_clock::now() >= end) {
                ADD_FAILURE() << "gave up waiting for " << what;
                return false;
            }
            std::this_thread::sleep_for(milliseconds(10));
        }
        return true;
    }

    // Waits for the session to end by itself; one that does not is cancelled (a failure).
    void Finish() {
        if (!WaitFor([this] { return done_.load(); }, "the end of the session")) {
            values.cancelFlag.store(1);
        }
        worker_.join();
    }
    // What the console's Cancel does: sets the flag, then the session ends.
    void Cancel() {
        values.cancelFlag.store(1);
        Finish();
    }

    std::string Log() const { return std::string(session.Log().Text()); }
    std::string LogFile() const { return testing::ReadFile((folder_ / kLogFileName).string()); }
    std::string Received() const {
        const auto bytes = session.Packets().Received();
        return {bytes.begin(), bytes.end()};
    }

    // For each packet left without an answer ("NO recibo Ack\n" right after it in the log):
    // the reads made between its last write and that marker.
    std::vector<int> ReadsBeforeNoAnswer() const {
        const std::string log = Log();
        std::vector<int> counts;
        const auto& events = port.events;
        for (std::size_t i = 0; i < events.size(); ++i) {
            const std::size_t at = events[i].logged;
            if (!events[i].write || log.compare(at, 14, "NO recibo Ack\n") != 0) {
                continue;
            }
            int reads = 0;
            for (std::size_t k = i + 1;
                 k < events.size() && !events[k].write && events[k].logged == at; ++k) {
                ++reads;
            }
            counts.push_back(reads);
        }
        return counts;
    }

    // In this order: each is built on those before it.
    ComRs232 serial;
    CountingPort port;
    ConsoleRecorder console;
    SessionValues values;
    TFrameJob job;
    SleepingPacer pacer;
    TracerSession session;
    std::string failure; // what escaped RunSession, if anything

private:
    testing::TestFolder folder_{"faults"};
    std::atomic<bool> done_{false};
    std::thread worker_;
};

std::size_t Occurrences(std::string_view text, std::string_view piece) {
    std::size_t count = 0;
    for (std::size_t at = text.find(piece); at != std::string_view::npos;
         at = text.find(piece, at + piece.size())) {
        ++count;
    }
    return count;
}

std::string WithoutNul(std::string bytes) {
    std::erase(bytes, '\0');
    return bytes;
}

template <std::size_t N>
std::vector<std::int32_t> First(const std::array<std::int32_t, N>& values, std::size_t count) {
    return {values.begin(), values.begin() + static_cast<std::ptrdiff_t>(count)};
}

// The session ended by itself and its log file holds the whole log, without NUL.
void ExpectEndedAndLogged(const SystemSide& system) {
    EXPECT_EQ(system.failure, "");
    EXPECT_EQ(system.values.cancelFlag.load(), 0);
    EXPECT_EQ(system.values.portErrorFlag.load(), 0);
    EXPECT_TRUE(system.session.LastPassAnalysed());
    EXPECT_EQ(system.session.Passes(), 1);
    EXPECT_EQ(system.LogFile(), system.Log());
    EXPECT_EQ(system.Log().find('\0'), std::string::npos);
}

// The simulator's default frame (the built-in outline, 400 points per eye) with DBL 18.
void ExpectDefaultFrame(const TFrameJob& job) {
    const FrameShape frame;
    ASSERT_EQ(job.TraceCount(), 400);
    EXPECT_TRUE(job.rightTraced && job.leftTraced);
    EXPECT_EQ(First(job.RadiiOf(1), 400), TraceRadii(frame, 1, 400));
    EXPECT_EQ(First(job.RadiiOf(2), 400), TraceRadii(frame, 2, 400));
    EXPECT_FLOAT_EQ(job.dbl, 18.0f);
}

// ---------------------------------------------------------------------------------------

// Every packet of the system is refused: five transmissions each, then the system gives
// up and the dialogue goes on to the frame.
TEST(LineFaults, EveryPacketRefused) {
    Tracer tracer({"--nak", "100"}, [](TracerOptions& options) {
        options.resendAfter = milliseconds(600); // how long it waits for a sixth transmission
    });
    SystemSide system(tracer.Device());
    system.Finish();
    EXPECT_EQ(tracer.Finish(), 0) << tracer.Errors();

    ExpectEndedAndLogged(system);
    ExpectDefaultFrame(system.job);
    std::string refused = "\n";
    for (int i = 0; i < kTransmissions; ++i) {
        refused += "Recibo NAk\n";
    }
    refused += "5 reintentos\n";
    const std::string log = system.Log();
    // Initialization answer, format answer, job answer twice: each logged once.
    EXPECT_EQ(Occurrences(log, std::string(1, kPacketEnd) + refused), 4u);
    EXPECT_THAT(log, HasSubstr(FramePacket(kInitAnswer) + refused));
    EXPECT_THAT(log, Not(HasSubstr("Recibo Ack")));
    EXPECT_EQ(std::ranges::count_if(system.port.events, [](const auto& e) { return e.write; }),
              4 * kTransmissions);
}

// The tracer never answers the system's packets but goes on with its own: each packet
// is given up after 11 reads, and the dialogue still brings the frame.
TEST(LineFaults, PacketsNeverAnswered) {
    // The tracer opens with its job request, so the system sends only its job answer twice.
    Tracer tracer({"--skip-init", "--no-ack", "1500"});
    SystemSide system(tracer.Device());
    system.Finish();
    EXPECT_EQ(tracer.Finish(), 0) << tracer.Errors();

    ExpectEndedAndLogged(system);
    ExpectDefaultFrame(system.job);
    EXPECT_THAT(system.ReadsBeforeNoAnswer(), ElementsAre(kAnswerReads, kAnswerReads));
    EXPECT_EQ(Occurrences(system.Log(), "NO recibo Ack\n"), 2u);
    EXPECT_THAT(system.Log(), Not(HasSubstr("Recibo Ack")));
}

// Stray bytes wait on the line when the dialogue begins: discarded, logged (NUL left
// out) and marked; the dialogue then runs as usual.
TEST(LineFaults, StrayBytesBeforeTheDialogue) {
    Tracer tracer({"--garbage"});
    SystemSide system(tracer.Device());
    system.Finish();
    EXPECT_EQ(tracer.Finish(), 0) << tracer.Errors();

    ExpectEndedAndLogged(system);
    ExpectDefaultFrame(system.job);
    EXPECT_TRUE(system.Log().starts_with(WithoutNul(std::string(kGarbage)) +
                                         ">>limpia linea>>\n>>Paquete inicial>>\n" +
                                         FramePacket("REQ=INI\r\n")))
        << system.Log();
}

// The tracer falls silent, before the dialogue or in its middle; after a long wait the
// user cancels: the pass ends at once and its log file holds the markers so far.
TEST(LineFaults, SilentTracerCancelled) {
    struct Row {
        const char* name;
        const char* silentAfter; // packets of the session before the silence
        std::string log;
        const char* waiting; // what the console showed while the system waited
    };
    const Row rows[] = {
        {"before the first packet", "0", ">>Paquete inicial>>\n", "indicator: silver"},
        {"after the initialization answer", "2",
         ">>Paquete inicial>>\n" + FramePacket("REQ=INI\r\n") + ">>Peticion inicializacion>>\n" +
             FramePacket(kInitAnswer) + "\nRecibo Ack\n",
         "status: puerto, tiempo espera agotado"},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        Tracer tracer({"--silent-after", row.silentAfter});
        SystemSide system(tracer.Device());
        // A second and a half of silence, then Cancel.
        ASSERT_TRUE(
            SystemSide::WaitFor([&] { return system.port.silentRun.load() >= 15; }, "the silence"));
        system.Cancel();
        EXPECT_EQ(tracer.Finish(), 0) << tracer.Errors();

        EXPECT_EQ(system.failure, "");
        EXPECT_EQ(system.console.status, "Cancelado por el usuario");
        EXPECT_THAT(system.console.events, Contains(row.waiting));
        EXPECT_FALSE(system.session.LastPassAnalysed());
        EXPECT_EQ(system.session.Passes(), 1);
        EXPECT_EQ(system.Log(), row.log);
        EXPECT_EQ(system.LogFile(), row.log);
    }
}

// The tracer hangs up in the middle of a packet and its device disappears: every read
// fails at once, and the session waits without spinning until the user cancels.
TEST(LineFaults, TracerHangsUpMidPacket) {
    struct Row {
        const char* name;
        const char* hangupAfter; // own packets sent whole before the broken one
        std::function<std::string(const OmaSession&)> packet; // the broken packet
    };
    const Row rows[] = {
        {"the first packet", "0", [](const OmaSession&) { return FramePacket("REQ=INI\r\n"); }},
        {"the data packet", "3", [](const OmaSession& oma) { return FramePacket(DataText(oma)); }},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        Tracer tracer({"--hangup-after", row.hangupAfter});
        SystemSide system(tracer.Device());
        EXPECT_EQ(tracer.Finish(), 0) << tracer.Errors(); // it ends with the hang-up
        ASSERT_TRUE(SystemSide::WaitFor([&] { return system.port.failedReads.load() > 0; },
                                        "a failed read"));
        const long before = system.port.reads.load();
        std::this_thread::sleep_for(std::chrono::seconds(1));
        // A failed read is followed by a 200 ms pause: a handful of reads, not thousands.
        EXPECT_LT(system.port.reads.load() - before, 100);
        system.Cancel();

        EXPECT_EQ(system.failure, "");
        EXPECT_EQ(system.console.status, "Cancelado por el usuario");
        EXPECT_FALSE(system.session.LastPassAnalysed());
        const std::string packet = row.packet(tracer.Options().oma);
        const std::string half = packet.substr(0, packet.size() / 2);
        EXPECT_EQ(system.Received(), half);
        EXPECT_TRUE(system.Log().ends_with(WithoutNul(half)));
        EXPECT_EQ(system.LogFile(), system.Log());
    }
}

// The user cancels while the data packet comes at 2,400 baud (about 240 bytes a second):
// the receive ends at the next byte, with the packet only partly received. The cancel
// flag used to be read only after a silent read, so the whole packet came first.
TEST(LineFaults, CancelWhileTheDataPacketArrivesSlowly) {
    Tracer tracer({"--baud", "2400"});
    SystemSide system(tracer.Device());
    // In the job phase, once the job answer's ACK and 50 bytes of the data packet are in.
    ASSERT_TRUE(SystemSide::WaitFor(
        [&] { return system.values.State() == SessionState::ReceivingJob; }, "the job phase"));
    const long jobPhase = system.port.reads.load();
    ASSERT_TRUE(SystemSide::WaitFor([&] { return system.port.reads.load() > jobPhase + 50; },
                                    "the data packet"));
    system.Cancel(); // the simulator, cut off in the middle of its packet, is stopped

    EXPECT_EQ(system.failure, "");
    EXPECT_EQ(system.console.status, "Cancelado por el usuario");
    EXPECT_FALSE(system.session.LastPassAnalysed());
    const std::string packet = FramePacket(DataText(tracer.Options().oma));
    const std::string received = system.Received();
    ASSERT_GE(received.size(), 40u);
    EXPECT_LT(received.size(), packet.size());
    EXPECT_EQ(received, packet.substr(0, received.size()));
    // The log file ends with the part that came, and the job answer was not sent again.
    EXPECT_TRUE(system.LogFile().ends_with(WithoutNul(received)));
    EXPECT_EQ(Occurrences(system.Log(), ">>Datos montura>>\n"), 1u);
}

// A data packet longer than the receive buffer keeps its first 16,000 bytes, which hold
// the whole frame; it is answered, so the dialogue ends in step. The log keeps its first
// 18,000 characters.
TEST(LineFaults, DataPacketLongerThanTheReceiveBuffer) {
    Tracer tracer({"--pad-bytes", "20000"});
    SystemSide system(tracer.Device());
    system.Finish();
    EXPECT_EQ(tracer.Finish(), 0) << tracer.Errors(); // the second job answer came

    ExpectEndedAndLogged(system);
    ExpectDefaultFrame(system.job);
    const std::string packet = FramePacket(DataText(tracer.Options().oma));
    ASSERT_GT(packet.size(), 20000u);
    EXPECT_EQ(system.Received(), packet.substr(0, kReceiveBufferSize));
    EXPECT_EQ(system.session.Packets().DroppedBytes(), packet.size() - kReceiveBufferSize);
    EXPECT_EQ(system.Log().size(), SessionLog::kCapacity);
    EXPECT_GT(system.session.Log().Dropped(), 0u);
}

// The data headers declare a million points while 400 come: the analysis works within
// the arrays (N and NZ brought into their capacities) and fills every result.
TEST(LineFaults, DeclaredPointCountsOfAMillion) {
    Tracer tracer({"--declare-points", "1000000"});
    SystemSide system(tracer.Device());
    system.Finish();
    EXPECT_EQ(tracer.Finish(), 0) << tracer.Errors();

    ExpectEndedAndLogged(system);
    const TFrameJob& job = system.job;
    EXPECT_EQ(job.tracePointCount, 1000000);
    EXPECT_EQ(job.zPointCount, 1000000);
    EXPECT_EQ(job.TraceCount(), kRadiusCapacity);
    EXPECT_EQ(job.HeightCount(), kHeightCapacity);
    EXPECT_EQ(First(job.RadiiOf(1), 400), TraceRadii(FrameShape{}, 1, 400));
    for (int eye : {1, 2}) {
        SCOPED_TRACE(eye);
        const std::size_t e = EyeIndex(eye);
        EXPECT_NEAR(job.firstRadius[e], static_cast<float>(job.RadiiOf(eye)[0]) * 0.01f, 0.01f);
        EXPECT_GT(job.hbox[e], 0.0f);
        EXPECT_GT(job.vbox[e], 0.0f);
        EXPECT_TRUE(
            std::ranges::any_of(job.radiusDeltas[e], [](std::int16_t d) { return d != 0; }));
    }
}

// Every text record of the data packet ends with NUL CR LF. The NUL bytes are stored and
// counted with the packet but never logged; a number reader skips them, and an ASCII
// point record stops at its NUL, so the last value of each record is not stored.
TEST(LineFaults, NulBytesInsideRecords) {
    Tracer tracer({"--nul-in-records", "--format", "1", "--zformat", "1"});
    SystemSide system(tracer.Device());
    system.Finish();
    EXPECT_EQ(tracer.Finish(), 0) << tracer.Errors();

    ExpectEndedAndLogged(system);
    const std::string packet = FramePacket(DataText(tracer.Options().oma));
    EXPECT_EQ(system.Received(), packet);
    // ANS, JOB, DBL; per eye a header and 40 records of radii, a header and 40 of heights.
    EXPECT_EQ(Occurrences(packet, std::string_view("\0\r\n", 3)), 3u + 2u * (1u + 40u + 1u + 40u));
    EXPECT_THAT(system.Log(), HasSubstr(WithoutNul(packet)));

    const TFrameJob& job = system.job;
    EXPECT_EQ(job.requestText, "UPL");
    EXPECT_FLOAT_EQ(job.dbl, 18.0f);
    EXPECT_EQ(job.traceFormat, 1);
    EXPECT_EQ(job.TraceCount(), 400);
    const auto withoutEveryTenth = [](const std::vector<std::int32_t>& values) {
        std::vector<std::int32_t> kept;
        for (std::size_t i = 0; i < values.size(); ++i) {
            if (i % 10 != 9) {
                kept.push_back(values[i]);
            }
        }
        kept.resize(values.size(), 0); // the places of the lost values stay empty
        return kept;
    };
    const FrameShape frame;
    for (int eye : {1, 2}) {
        SCOPED_TRACE(eye);
        EXPECT_EQ(First(job.RadiiOf(eye), 400), withoutEveryTenth(TraceRadii(frame, eye, 400)));
        EXPECT_EQ(First(job.HeightsOf(eye), 400),
                  withoutEveryTenth(SphereHeights(frame, eye, 400, 4.0)));
    }
}

// A HOYA block without its identifier: the message, no decoding, no traced eye; the
// session still ends normally.
TEST(LineFaults, HoyaBlockWithoutIdentifier) {
    Tracer tracer({"--protocol", "hoya", "--hoya-no-identifier"});
    SystemSide system(tracer.Device(), Protocol::Hoya);
    system.Finish();
    EXPECT_EQ(tracer.Finish(), 0) << tracer.Errors();

    ExpectEndedAndLogged(system);
    EXPECT_THAT(system.console.messages,
                ElementsAre("envio TS", "envio F", "Identificador HOYA no encontrado"));
    EXPECT_EQ(system.Received().size(), kHoyaBlockSize);
    EXPECT_FALSE(system.job.rightTraced);
    EXPECT_FALSE(system.job.leftTraced);
    EXPECT_EQ(Occurrences(system.Log(), ">>Datos montura>>\n"), 2u);
}

} // namespace
} // namespace kelvora
