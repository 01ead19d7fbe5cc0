// kelvora-tracer: a frame tracer on a pseudo-terminal (see sim/TracerSimulator.h).
// Ctrl-C or SIGTERM ends it at its next wait.
#include "sim/ProgramOptions.h"

#include <atomic>
#include <csignal>
#include <iostream>

namespace {

std::atomic<bool> stopRequested{false};

extern "C" void RequestStop(int) {
    stopRequested.store(true);
}

} // namespace

int main(int argc, char** argv) {
    static_assert(std::atomic<bool>::is_always_lock_free);
    struct sigaction action {};
    action.sa_handler = RequestStop;
    sigemptyset(&action.sa_mask);
    sigaction(SIGINT, &action, nullptr);
    sigaction(SIGTERM, &action, nullptr);
    // A reader of the first line that goes away must not end the simulator.
    std::signal(SIGPIPE, SIG_IGN);
    return kelvora::RunKelvoraTracer(argc, argv, std::cout, std::cerr, &stopRequested);
}
