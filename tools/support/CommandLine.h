// The command line of `kelvora` (kelvora-tracer and kelvora-capture: sim/ProgramOptions.h).
//
// Contract
// - Thread: the caller's (the program's main thread).
// - Results go to `out`, messages to `err`; the return value is the exit code.
// - Wrong arguments print CLI11's message and give exit code 2; --help prints the help
//   on `out` and gives 0; --version prints "kelvora 0.1.0" (the project's version) on `out`
//   and gives 0.
// - kelvora scan checks its options before anything is opened: --baud must be one of the
//   serial port's speeds (kLineSpeeds; the message lists them), --device must not be empty.
// - `kelvora` has one subcommand per task; each is registered on the same application by
//   its own function in CommandLine.cpp and runs after the parse, so a later subcommand
//   (scan, settings, register, unregister, host) slots in beside `decode`.
#pragma once

#include <ostream>

namespace kelvora {

// kelvora decode [--protocol oma|hoya] [--mode 1..6] [--json] FILE
int RunKelvora(int argc, const char* const* argv, std::ostream& out, std::ostream& err);

} // namespace kelvora
