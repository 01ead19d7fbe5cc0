// The command lines of the simulator's programs: `kelvora-tracer` (a tracer on a
// pseudo-terminal) and `kelvora-capture` (the bytes a tracer sends in one session, in a
// file). One binder gives both programs the options of the session the tracer plays,
// with the same names and defaults.
//
// Contract
// - Thread: the caller's (the program's main thread).
// - Messages go to `err`, --help to `out`; the return value is the exit code: 2 for wrong
//   arguments (also a shape file that cannot be read, or an output or transcript file that
//   cannot be written), 0 after --help and --version ("<program> <the project's version>").
// - The session options (both programs): --protocol oma|hoya; --shape frame|circle:R|
//   ellipse:A,B|file:PATH; --points N (400); --format 1..4 (3); --zformat 0|1|3|4 (the
//   --format, 3 for 2; 0: no heights); --zpoints N; --base-curve D (4); --eyes both|right|
//   left; --per-record N; --dbl, --hbox, --vbox, --fcrv, --circ, --ftyp, --ztilt; --def,
//   --model, --job, --request; --offer, --zoffer (repeatable); --offers-in-request;
//   --skip-init; --declare-points N; --pad-bytes N; --nul-in-records; --hoya-no-identifier;
//   --hoya-position N, --hoya-message TEXT, --hoya-terms R L. The earlier spellings of
//   kelvora-capture stay accepted: --base, --trace-offer, --z-offer, --no-init.
#pragma once

#include "sim/TracerSimulator.h"

#include <atomic>
#include <optional>
#include <ostream>

namespace kelvora {

// kelvora-tracer [options]: parses the options, prints the device path as the first line
// on `out` (flushed), serves. Exit code 0 or 1 (see TracerSimulator.h), or 2.
int RunKelvoraTracer(int argc, const char* const* argv, std::ostream& out, std::ostream& err,
                     const std::atomic<bool>* stop = nullptr);

// The tracer's parse alone: the options, or the exit code to end with.
struct TracerArguments {
    std::optional<TracerOptions> options;
    int exitCode = 0;
};
TracerArguments ParseTracerArguments(int argc, const char* const* argv, std::ostream& out,
                                     std::ostream& err);

// kelvora-capture [session options] -o FILE: writes the capture of one session.
int RunKelvoraCapture(int argc, const char* const* argv, std::ostream& out, std::ostream& err);

} // namespace kelvora
