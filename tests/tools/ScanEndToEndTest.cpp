// `kelvora scan` against the tracer simulator over a pseudo-terminal: the whole system
// from the serial port to the printed results, OMA and HOYA, and a tracer that refuses
// packets.
#include "ToolsTestSupport.h"
#include "link/PacketCrc.h"
#include "platform/RegistryTestFolder.h"
#include "sim/TracerSimulator.h"
#include "support/PseudoTerminal.h"
#include "support/RunningTracer.h"
#include "support/ScanCommand.h"

#include <array>
#include <atomic>
#include <cerrno>
#include <condition_variable>
#include <csignal>
#include <cstdio>
#include <fcntl.h>
#include <filesystem>
#include <fstream>
#include <functional>
#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <iterator>
#include <memory>
#include <mutex>
#include <nlohmann/json.hpp>
#include <optional>
#include <poll.h>
#include <sstream>
#include <sys/stat.h>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>

namespace kelvora {
namespace {

using ::testing::HasSubstr;
using ::testing::Not;

using Tracer = testing::RunningTracer;

// A short read interval keeps the system's line clearing (one silent interval) well
// inside the simulator's start delay.
TracerOptions QuickTracer() {
    TracerOptions options;
    options.startDelay = std::chrono::milliseconds(400);
    options.oma.traceFormat = 3;
    options.oma.zFormat = 3;
    options.oma.baseCurve = 4.0;
    options.oma.dbl = 18.0;
    return options;
}

struct ScanOutcome {
    int code = -1;
    std::string out;
    std::string err;
    nlohmann::json results;
    std::string log; // KelvoraLog.txt as the scan left it
};

// A scan that does not end by itself is cancelled with Ctrl-C after a minute, so that a
// broken system fails the test (on its exit code) rather than holding it for ever. Ctrl-C
// is ignored meanwhile outside the scan's own handler, so a late one ends nothing else.
class ScanWatchdog {
public:
    ScanWatchdog() {
        struct sigaction ignore {};
        ignore.sa_handler = SIG_IGN;
        sigaction(SIGINT, &ignore, &previous_);
        thread_ = std::thread([this] {
            std::unique_lock lock(mutex_);
            if (!ended_.wait_for(lock, std::chrono::minutes(1), [this] { return done_; })) {
                ADD_FAILURE() << "the scan did not end by itself";
                ::kill(::getpid(), SIGINT);
            }
        });
    }
    ~ScanWatchdog() {
        {
            const std::lock_guard lock(mutex_);
            done_ = true;
        }
        ended_.notify_all();
        thread_.join();
        sigaction(SIGINT, &previous_, nullptr);
    }
    ScanWatchdog(const ScanWatchdog&) = delete;
    ScanWatchdog& operator=(const ScanWatchdog&) = delete;

private:
    struct sigaction previous_ {};
    std::mutex mutex_;
    std::condition_variable ended_;
    bool done_ = false;
    std::thread thread_;
};

// Runs the scan in a scratch folder (it writes KelvoraLog.txt into the current one).
ScanOutcome Scan(ScanRequest request) {
    const testing::RegistryTestFolder registry; // the scan reads and writes its settings there
    if (request.readIntervalMs == 0) {
        request.readIntervalMs = 150;
    }
    request.json = true;
    const testing::TemporaryCurrentDirectory scratch;
    const std::filesystem::path& folder = scratch.Path();
    std::ostringstream out;
    std::ostringstream err;
    ScanOutcome outcome;
    {
        const ScanWatchdog watchdog;
        outcome.code = RunScan(request, out, err, false);
    }
    outcome.out = out.str();
    outcome.err = err.str();
    if (outcome.code == 0) {
        outcome.results = nlohmann::json::parse(outcome.out);
    }
    EXPECT_TRUE(std::filesystem::exists(folder / "KelvoraLog.txt"));
    outcome.log = testing::ReadFile(folder / "KelvoraLog.txt");
    return outcome;
}

TEST(ScanEndToEnd, OmaSessionGivesTheFrame) {
    Tracer tracer(QuickTracer());
    ScanRequest request;
    request.device = tracer.Device();
    const ScanOutcome scan = Scan(request);

    ASSERT_EQ(scan.code, 0) << scan.err;
    EXPECT_EQ(tracer.Finish(), 0) << tracer.Errors();
    const nlohmann::json& results = scan.results;
    EXPECT_EQ(results["job"]["traceFormat"], 3);
    EXPECT_EQ(results["job"]["tracePointCount"], 400);
    EXPECT_EQ(results["job"]["zFormat"], 3);
    EXPECT_EQ(results["right"]["deltas"].size(), 1023u);
    EXPECT_NEAR(results["right"]["BoxH"].get<double>(), 51.92, 0.01);
    EXPECT_NEAR(results["left"]["BoxV"].get<double>(), 38.0, 0.01);
    EXPECT_NEAR(results["right"]["Base"].get<double>(), 4.0, 0.1);
    EXPECT_EQ(results["DistBorde"], 9.0);
    EXPECT_THAT(scan.err, HasSubstr("[100%] Analizando"));
}

TEST(ScanEndToEnd, HoyaSessionGivesTheFrame) {
    TracerOptions options = QuickTracer();
    options.protocol = Protocol::Hoya;
    Tracer tracer(options);
    ScanRequest request;
    request.device = tracer.Device();
    request.protocol = "hoya";
    request.scanMode = 6;
    const ScanOutcome scan = Scan(request);

    ASSERT_EQ(scan.code, 0) << scan.err;
    EXPECT_EQ(tracer.Finish(), 0) << tracer.Errors();
    EXPECT_EQ(scan.results["job"]["tracePointCount"], 1500);
    EXPECT_NEAR(scan.results["right"]["BoxH"].get<double>(), 51.92, 0.05);
    EXPECT_EQ(scan.results["right"]["RadioDeltas"].get<std::string>().size(), 1364u);
}

// The record texts of the system's packets in a transcript, in order, with the clock of a
// DEF line written as "hhmm".
std::vector<std::string> SystemPacketTexts(const std::string& transcript) {
    std::vector<std::string> texts;
    std::istringstream lines(transcript);
    for (std::string line; std::getline(lines, line);) {
        const std::size_t start = line.find("<FS>");
        const std::size_t end = line.find("<RS>");
        if (line.starts_with("system ") && start != std::string::npos && end != std::string::npos) {
            std::string text = line.substr(start + 4, end - start - 4);
            if (const std::size_t def = text.find("<LF>DEF="); def != std::string::npos) {
                const std::size_t clock = text.find(';', def) + 1;
                text.replace(clock, text.find('<', clock) - clock, "hhmm");
            }
            texts.push_back(text);
        }
    }
    return texts;
}

// The system's answers to the tracer's offers, written out by hand: which format it picks
// among several, a DEF of SCN6REQ that takes no format 1, and an offer of more than 800
// points. The data then come in the format chosen (the requested one when none was).
TEST(ScanEndToEnd, AnswersToTheOffers) {
    struct Row {
        const char* name;
        std::vector<std::string> args;
        std::vector<std::string> answers; // the system's packets: record texts
        int traceFormat;
        int tracePoints;
    };
    const std::string init = "ANS=INI<CR><LF>STATUS=0<CR><LF>";
    const Row rows[] = {
        {"several offers: the preferred format 3 and the most points",
         {"--offer", "1;200;E;B;F", "--offer", "3;400;E;B;F", "--offer", "1;400;E;B;F", "--offer",
          "3;300;E;B;F", "--zoffer", "1;400;E;B;F", "--zoffer", "3;400;E;B;F"},
         {init, init + "DEF=KVT-100;hhmm<CR><LF>TRCFMT=3;400;E;B;F<CR><LF>ZFMT=3;400;E;B;F<CR><LF>",
          "ANS=UPL<CR><LF>JOB=1001<CR><LF>STATUS=0<CR><LF>",
          "ANS=UPL<CR><LF>JOB=1001<CR><LF>STATUS=0<CR><LF>"},
         3,
         400},
        {"SCN6REQ: format 1 refused, the refusal echoed empty",
         {"--def", "SCN6REQ", "--format", "1", "--zformat", "1", "--offer", "1;400;E;B;F",
          "--zoffer", "1;400;E;B;F", "--offers-in-request", "--job", "J-6"},
         {init, init + "DEF=SCN6REQ;hhmm<CR><LF>",
          "ANS=UPL<CR><LF>JOB=J-6<CR><LF>STATUS=0<CR><LF>TRCFMT=<CR><LF>",
          "ANS=UPL<CR><LF>JOB=J-6<CR><LF>STATUS=0<CR><LF>TRCFMT=<CR><LF>"},
         1,
         400},
        {"more than 800 points refused",
         {"--points", "1440", "--offer", "3;1440;E;B;F", "--offer", "1;400;E;B;F", "--zoffer",
          "3;801;E;B;F", "--zoffer", "3;800;E;B;F"},
         {init, init + "DEF=KVT-100;hhmm<CR><LF>TRCFMT=1;400;E;B;F<CR><LF>ZFMT=3;800;E;B;F<CR><LF>",
          "ANS=UPL<CR><LF>JOB=1001<CR><LF>STATUS=0<CR><LF>",
          "ANS=UPL<CR><LF>JOB=1001<CR><LF>STATUS=0<CR><LF>"},
         1,
         400},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        const testing::TempFile transcript;
        std::vector<std::string> args = row.args;
        args.insert(args.end(), {"--transcript", transcript.Path()});
        Tracer tracer(args, [](TracerOptions& options) {
            options.startDelay = std::chrono::milliseconds(400);
            options.oma.dbl = 18.0;
        });
        ScanRequest request;
        request.device = tracer.Device();
        const ScanOutcome scan = Scan(request);

        ASSERT_EQ(scan.code, 0) << scan.err;
        EXPECT_EQ(tracer.Finish(), 0) << tracer.Errors();
        EXPECT_EQ(SystemPacketTexts(testing::ReadFile(transcript.Path())), row.answers);
        EXPECT_EQ(scan.results["job"]["traceFormat"], row.traceFormat);
        EXPECT_EQ(scan.results["job"]["tracePointCount"], row.tracePoints);
    }
}

// The tracer refuses the system's first two packets: each is written again and the scan
// ends with the same frame.
TEST(ScanEndToEnd, RefusedPacketsAreWrittenAgain) {
    TracerOptions options = QuickTracer();
    options.nak = 2;
    Tracer tracer(options);
    ScanRequest request;
    request.device = tracer.Device();
    const ScanOutcome scan = Scan(request);

    ASSERT_EQ(scan.code, 0) << scan.err;
    EXPECT_EQ(tracer.Finish(), 0) << tracer.Errors();
    EXPECT_NEAR(scan.results["left"]["BoxH"].get<double>(), 51.92, 0.01);
}

// A session that ends without a trace (a HOYA block without its identifier): the results
// are printed, saying so, and the exit code is 3.
TEST(ScanEndToEnd, SessionWithoutATraceGivesExitCodeThree) {
    TracerOptions options = QuickTracer();
    options.protocol = Protocol::Hoya;
    options.hoya.identifier = false;
    Tracer tracer(options);
    ScanRequest request;
    request.device = tracer.Device();
    request.protocol = "hoya";
    const ScanOutcome scan = Scan(request);

    EXPECT_EQ(scan.code, 3);
    EXPECT_EQ(tracer.Finish(), 0) << tracer.Errors();
    EXPECT_THAT(scan.err, HasSubstr("kelvora scan: the session ended without a trace"));
    const nlohmann::json results = nlohmann::json::parse(scan.out);
    EXPECT_EQ(results["received"]["trace"], false);
    EXPECT_THAT(results["messages"].dump(), HasSubstr("\"Identificador HOYA no encontrado\""));
}

std::string WithoutNul(std::string bytes) {
    std::erase(bytes, '\0');
    return bytes;
}

// A line with nobody behind it: a pseudo-terminal the test holds, which it can let go of
// (the device disappears) once the scan has opened it.
class BareLine {
public:
    BareLine() = default;
    ~BareLine() {
        if (watcher_.joinable()) {
            watcher_.join();
        }
    }
    BareLine(const BareLine&) = delete;
    BareLine& operator=(const BareLine&) = delete;

    const std::string& Path() const { return pty_.Path(); }
    // Once the scan has opened the device (the hang-up state of the master clears) and
    // has had `settle` to start reading, runs `action` on a thread of its own.
    void WhenOpened(std::chrono::milliseconds settle, std::function<void(BareLine&)> action) {
        watcher_ = std::thread([this, settle, action = std::move(action)] {
            for (int i = 0; i < 3000; ++i) { // a minute at most
                pollfd fd{pty_.Master(), POLLIN, 0};
                if (::poll(&fd, 1, 0) >= 0 && (fd.revents & POLLHUP) == 0) {
                    std::this_thread::sleep_for(settle);
                    action(*this);
                    return;
                }
                std::this_thread::sleep_for(std::chrono::milliseconds(20));
            }
            ADD_FAILURE() << "the scan never opened " << pty_.Path();
        });
    }
    void Close() { pty_.CloseMaster(); }

private:
    testing::PseudoTerminal pty_;
    std::thread watcher_;
};

// Faults that used to keep a scan waiting for ever now end it, each with its own exit code
// and a message naming the device: 4 the device disappeared (at any moment, also before
// the tracer has said anything), 5 the tracer fell silent in the middle of the dialogue
// for --timeout seconds.
TEST(ScanEndToEnd, ScanThatCannotFinishEnds) {
    struct Row {
        const char* name;
        std::function<void(TracerOptions&)> tracer; // null: a bare line that disappears
        double timeoutSeconds;
        int code;
        std::string message; // after the device path
        std::string logEnd;  // what the log file ends with
    };
    const OmaSession oma = QuickTracer().oma;
    const std::string request = FramePacket("REQ=INI\r\n");
    const std::string data = FramePacket(DataText(oma));
    const Row rows[] = {
        {"device gone before the tracer spoke", nullptr, 60.0, 4,
         " has gone: its reads fail (unplugged?)\n", ">>Paquete inicial>>\n"},
        {"device gone in the middle of the first packet",
         [](TracerOptions& o) { o.hangupAfter = 0; }, 60.0, 4,
         " has gone: its reads fail (unplugged?)\n", request.substr(0, request.size() / 2)},
        {"device gone in the middle of the data packet",
         [](TracerOptions& o) { o.hangupAfter = 3; }, 60.0, 4,
         " has gone: its reads fail (unplugged?)\n", WithoutNul(data.substr(0, data.size() / 2))},
        {"HOYA device gone in the middle of the block",
         [](TracerOptions& o) {
             o.protocol = Protocol::Hoya;
             o.hangupAfter = 1;
         },
         60.0, 4, " has gone: its reads fail (unplugged?)\n", ""},
        {"tracer silent after the initialization answer",
         [](TracerOptions& o) { o.silentAfter = 2; }, 1.0, 5,
         " has been silent for 1 s (--timeout)\n", "\nRecibo Ack\n"},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        ScanRequest scanRequest;
        scanRequest.timeoutSeconds = row.timeoutSeconds;
        std::optional<Tracer> tracer;
        std::optional<BareLine> bare;
        if (row.tracer) {
            TracerOptions options = QuickTracer();
            row.tracer(options);
            tracer.emplace(options);
            scanRequest.device = tracer->Device();
            scanRequest.protocol = options.protocol == Protocol::Hoya ? "hoya" : "oma";
        } else {
            bare.emplace();
            bare->WhenOpened(std::chrono::milliseconds(400), [](BareLine& line) { line.Close(); });
            scanRequest.device = bare->Path();
        }
        const ScanOutcome scan = Scan(scanRequest);

        EXPECT_EQ(scan.code, row.code) << scan.err;
        EXPECT_EQ(scan.out, "");
        const std::string subject = row.code == 4 ? "the device " : "the tracer on ";
        EXPECT_THAT(scan.err,
                    HasSubstr("kelvora scan: " + subject + *scanRequest.device + row.message));
        EXPECT_THAT(scan.err, Not(HasSubstr("Cancelado por el usuario")));
        EXPECT_TRUE(scan.log.ends_with(row.logEnd)) << scan.log;
        if (tracer) {
            EXPECT_EQ(tracer->Finish(), 0) << tracer->Errors();
        }
    }
}

// Ctrl-C on a line that stays silent ends the scan although the port's read interval is
// ten minutes: the port's wait watches the cancel flag.
TEST(ScanEndToEnd, CtrlCEndsAWaitOnASilentLine) {
    // The scan puts its own handler in place while it runs and restores this one, so a
    // signal that came late would not end the test program.
    struct sigaction ignore {};
    ignore.sa_handler = SIG_IGN;
    struct sigaction previous {};
    ASSERT_EQ(sigaction(SIGINT, &ignore, &previous), 0);

    BareLine line;
    line.WhenOpened(std::chrono::milliseconds(300), [](BareLine&) { ::kill(::getpid(), SIGINT); });
    ScanRequest request;
    request.device = line.Path();
    request.readIntervalMs = 600000;
    const ScanOutcome scan = Scan(request);

    EXPECT_EQ(scan.code, 1) << scan.err;
    EXPECT_THAT(scan.err, HasSubstr("kelvora scan: Cancelado por el usuario\n"));
    EXPECT_EQ(scan.log, ">>Paquete inicial>>\n");
    sigaction(SIGINT, &previous, nullptr);
}

// A port that cannot be opened: the port's own message, the device and the system's
// reason, exit code 2.
TEST(ScanEndToEnd, PortFailureNamesTheDeviceAndTheSystemsReason) {
    const std::string missing = ::testing::TempDir() + "kelvora-no-such-device";
    const std::string plainFile = ::testing::TempDir() + "kelvora-plain-file";
    std::ofstream(plainFile) << "x";
    struct Row {
        std::string device;
        std::string message;
    };
    const Row rows[] = {
        {missing,
         "kelvora scan: Imposible abrir puerto COM1: " + missing + ": No such file or directory\n"},
        {plainFile, "kelvora scan: Error: GetCommState COM1: " + plainFile +
                        ": Inappropriate ioctl for device\n"},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.device);
        const testing::RegistryTestFolder registry;
        ScanRequest request;
        request.device = row.device;
        std::ostringstream out;
        std::ostringstream err;
        EXPECT_EQ(RunScan(request, out, err, false), 2);
        EXPECT_THAT(err.str(), HasSubstr(row.message));
    }
    std::filesystem::remove(plainFile);
}

// The message builder: the port's text as it is, the device, the system's reason.
TEST(ScanCommandMessages, PortFailureText) {
    EXPECT_EQ(PortFailureText("Imposible abrir puerto COM3", "/dev/ttyUSB0", EACCES),
              "Imposible abrir puerto COM3: /dev/ttyUSB0: Permission denied");
    EXPECT_EQ(PortFailureText("Error: SetCommState", "/dev/ttyS0", EINVAL),
              "Error: SetCommState: /dev/ttyS0: Invalid argument");
    EXPECT_EQ(PortFailureText("Sin respuesta al escribir", "/dev/pts/4", 0),
              "Sin respuesta al escribir: /dev/pts/4");
}

// Permission denied is reported as such (not as a busy port). Root may open any file, so
// as root the scan runs as the built program under another user.
TEST(ScanEndToEnd, PermissionDeniedIsReportedAsSuch) {
    const std::string device =
        ::testing::TempDir() + "kelvora-no-access-" + std::to_string(::getpid());
    std::ofstream(device) << "x";
    ASSERT_EQ(::chmod(device.c_str(), 0), 0);
    const std::string expected =
        "kelvora scan: Imposible abrir puerto COM1: " + device + ": Permission denied\n";
    if (::geteuid() != 0) {
        const testing::RegistryTestFolder registry;
        ScanRequest request;
        request.device = device;
        std::ostringstream out;
        std::ostringstream err;
        EXPECT_EQ(RunScan(request, out, err, false), 2);
        EXPECT_THAT(err.str(), HasSubstr(expected));
    } else if (::access("/usr/bin/setpriv", X_OK) == 0) {
        // The temporary folder must be reachable for the other user.
        const testing::RegistryTestFolder registry;
        const std::string program = std::string(KELVORA_BINARY_DIR) + "/tools/kelvora";
        const std::string command = "cd / && /usr/bin/setpriv --reuid=65534 --regid=65534 "
                                    "--clear-groups " +
                                    testing::ShellQuoted(program) + " scan --device " +
                                    testing::ShellQuoted(device) + " 2>&1";
        FILE* pipe = ::popen(command.c_str(), "r");
        ASSERT_NE(pipe, nullptr);
        std::string output;
        std::array<char, 256> chunk{};
        while (std::fgets(chunk.data(), static_cast<int>(chunk.size()), pipe) != nullptr) {
            output += chunk.data();
        }
        const int status = ::pclose(pipe);
        EXPECT_TRUE(WIFEXITED(status));
        EXPECT_EQ(WEXITSTATUS(status), 2) << output;
        EXPECT_THAT(output, HasSubstr(expected));
    } else {
        std::filesystem::remove(device);
        GTEST_SKIP() << "running as root without setpriv: permission cannot be denied";
    }
    std::filesystem::remove(device);
}

} // namespace
} // namespace kelvora
