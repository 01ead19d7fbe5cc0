// `kelvora scan` against the tracer simulator over a pseudo-terminal: the whole system
// from the serial port to the printed results, OMA and HOYA, and a tracer that refuses
// packets.
#include "RunningTracer.h"
#include "platform/RegistryTestFolder.h"
#include "support/ScanCommand.h"
#include "support/TracerSimulator.h"

#include <filesystem>
#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <memory>
#include <nlohmann/json.hpp>
#include <sstream>
#include <thread>
#include <unistd.h>

namespace kelvora {
namespace {

using ::testing::HasSubstr;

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
};

// Runs the scan in a scratch folder (it writes KelvoraLog.txt into the current one).
ScanOutcome Scan(ScanRequest request) {
    const testing::RegistryTestFolder registry; // the scan reads and writes its settings there
    request.readIntervalMs = 150;
    request.json = true;
    const std::filesystem::path previous = std::filesystem::current_path();
    const std::filesystem::path folder =
        std::filesystem::temp_directory_path() / ("kelvora-scan-" + std::to_string(::getpid()));
    std::filesystem::create_directories(folder);
    std::filesystem::current_path(folder);
    std::ostringstream out;
    std::ostringstream err;
    ScanOutcome outcome;
    outcome.code = RunScan(request, out, err, false);
    outcome.out = out.str();
    outcome.err = err.str();
    if (outcome.code == 0) {
        outcome.results = nlohmann::json::parse(outcome.out);
    }
    EXPECT_TRUE(std::filesystem::exists(folder / "KelvoraLog.txt"));
    std::filesystem::current_path(previous);
    std::filesystem::remove_all(folder);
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

} // namespace
} // namespace kelvora
