// The tracer simulator serving on its own thread, for the tests that talk to it over its
// pseudo-terminal: set up from its options or from its command line.
#pragma once

#include "sim/ProgramOptions.h"
#include "sim/TracerSimulator.h"

#include <functional>
#include <gtest/gtest.h>
#include <memory>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

namespace kelvora::testing {

class RunningTracer {
public:
    explicit RunningTracer(TracerOptions options) { Start(std::move(options)); }

    // `args` without the program name; `adjust` may change the parsed options.
    explicit RunningTracer(std::vector<std::string> args,
                           const std::function<void(TracerOptions&)>& adjust = {}) {
        args.insert(args.begin(), "kelvora-tracer");
        std::vector<const char*> argv;
        for (const std::string& arg : args) {
            argv.push_back(arg.c_str());
        }
        std::ostringstream out;
        TracerArguments parsed =
            ParseTracerArguments(static_cast<int>(argv.size()), argv.data(), out, err_);
        EXPECT_TRUE(parsed.options.has_value()) << err_.str();
        TracerOptions options = parsed.options.value_or(TracerOptions{});
        if (adjust) {
            adjust(options);
        }
        Start(std::move(options));
    }
    ~RunningTracer() {
        if (thread_.joinable()) {
            simulator_->Stop();
            thread_.join();
        }
    }
    RunningTracer(const RunningTracer&) = delete;
    RunningTracer& operator=(const RunningTracer&) = delete;

    // The device path of the simulator's pseudo-terminal.
    const std::string& Device() const { return device_; }
    const TracerOptions& Options() const { return options_; }
    // Waits for the simulator to end; its exit code (0: served without a mismatch).
    int Finish() {
        thread_.join();
        return code_;
    }
    // The simulator's mismatch lines (complete after Finish).
    std::string Errors() const { return err_.str(); }

private:
    void Start(TracerOptions options) {
        options_ = std::move(options);
        simulator_ = std::make_unique<TracerSimulator>(options_, err_);
        device_ = simulator_->Open();
        thread_ = std::thread([this] { code_ = simulator_->Serve(); });
    }

    std::ostringstream err_;
    TracerOptions options_;
    std::unique_ptr<TracerSimulator> simulator_;
    std::string device_;
    std::thread thread_;
    int code_ = -1;
};

} // namespace kelvora::testing
