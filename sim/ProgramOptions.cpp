/*
 * Parses the command lines of the two simulator programs and runs them. BindSessionOptions
 * attaches the shared session options to a CLI11 app and stores them raw in a SessionArguments.
 * After a successful parse, ResolveSessionOptions turns them into the OMA and HOYA session
 * structures. The tracer then moves those into TracerOptions and serves on a pseudo-terminal,
 * while the capture program writes one session's bytes to a file. Both programs must parse and
 * then resolve, in that order, because defaults such as the Z format depend on other options'
 * final values.
 */
#include "sim/ProgramOptions.h"

#include <CLI/CLI.hpp>
#include <fstream>
#include <iterator>
#include <string>
#include <system_error>
#include <utility>
#include <vector>

namespace kelvora {
namespace {

using std::chrono::milliseconds;

// Exit code for any argument problem: a CLI11 parse error other than --help or --version, an
// unreadable shape file, or an unwritable output or transcript file.
constexpr int kUsageError = 2;

// The session options as given; Resolve turns them into the sessions.
struct SessionArguments {
    // Kept as text until ResolveSessionOptions maps it to protocolValue; IsMember limits it to
    // "oma" or "hoya".
    std::string protocol = "oma";
    std::string shape = "frame";
    std::string eyes = "both";
    // Optional so that leaving out --zformat can be told apart from an explicit value; Resolve
    // then derives it from the R= format.
    std::optional<int> zFormat;
    std::optional<double> baseCurve;
    std::optional<std::string> hbox;
    std::optional<std::string> vbox;
    std::optional<std::string> fcrv;
    std::optional<std::string> circ;
    // Filled only by --hoya-terms, which takes exactly two values; Resolve uses it only when it
    // holds two entries.
    std::vector<std::uint16_t> hoyaTerms;
    bool skipInit = false;
    bool hoyaNoIdentifier = false;
    // Bound field by field by BindSessionOptions; Resolve fills in shape, eyes, Z settings and the
    // eye pairs.
    OmaSession oma;
    HoyaSession hoya;
    Protocol protocolValue = Protocol::Oma;
};

// Accepts the text when ParseEyePairText yields a value; CLI11 treats the empty string as success
// and any other string as the error message.
CLI::Validator PairText() {
    return CLI::Validator(
        [](std::string& text) {
            return ParseEyePairText(text) ? std::string() : "expected X or RIGHT,LEFT: " + text;
        },
        "X|R,L");
}

void AddVersionFlag(CLI::App& app, const std::string& program) {
    // CLI11 reports --version through a parse exception whose app.exit code is 0, so the callers'
    // catch blocks return 0 for it.
    app.set_version_flag("--version", program + " " + KELVORA_VERSION,
                         "print the program's version and exit");
}

// The options of the session the tracer plays, shared by both programs.
void BindSessionOptions(CLI::App& app, SessionArguments& args) {
    OmaSession& oma = args.oma;
    // Set before binding, so the value stays 3 when --format is absent; Resolve also reads it to
    // derive the default Z format.
    oma.traceFormat = 3;
    app.add_option("--protocol", args.protocol, "tracer protocol: oma (default) or hoya")
        ->check(CLI::IsMember({"oma", "hoya"}));
    app.add_option("--shape", args.shape,
                   "frame (default: the built-in lens outline), circle:R, ellipse:A,B (half "
                   "axes, mm) or file:PATH (one radius a line in 1/100 mm)");
    // The upper bound is the largest table size, so a radius count can never exceed
    // kMaxTablePoints.
    app.add_option("--points", oma.points, "radii per eye (default 400)")
        ->check(CLI::Range(1, static_cast<int>(kMaxTablePoints)));
    app.add_option("--format", oma.traceFormat, "R= format 1 to 4 (default 3)")
        ->check(CLI::Range(1, 4));
    app.add_option("--zformat", args.zFormat,
                   "Z= format 1, 3 or 4, 0 for no Z heights (default: the R= format, 3 for 2)")
        ->check(CLI::Validator(
            [](std::string& text) {
                // Only these four exact strings pass; for example "2" or "03" is rejected at parse
                // time.
                return text == "0" || text == "1" || text == "3" || text == "4"
                           ? std::string()
                           : "expected 0, 1, 3 or 4: " + text;
            },
            "0|1|3|4"));
    app.add_option("--zpoints", oma.zPoints, "Z heights per eye (default: as many as radii)")
        ->check(CLI::Range(1, static_cast<int>(kMaxTablePoints)));
    app.add_option("--base-curve,--base", args.baseCurve,
                   "Z heights from a sphere of radius 525/D mm (default 4)")
        ->check(CLI::PositiveNumber);
    app.add_option("--eyes", args.eyes, "traced eyes: both (default), right or left")
        ->check(CLI::IsMember({"both", "right", "left"}));
    app.add_option("--per-record", oma.perRecord,
                   "values per R= or Z= record (default: 10 in format 1, else the eye's)")
        ->check(CLI::Range(1, 100000));
    app.add_option("--dbl", oma.dbl, "DBL, the bridge (mm); HOYA: sent as the DBL terms");
    app.add_option("--hbox", args.hbox, "HBOX, box width: X or R,L (mm)")->check(PairText());
    app.add_option("--vbox", args.vbox, "VBOX, box height: X or R,L (mm)")->check(PairText());
    app.add_option("--fcrv", args.fcrv, "FCRV, frame curve: X or R,L (D)")->check(PairText());
    app.add_option("--circ", args.circ, "CIRC, circumference: X or R,L (mm)")->check(PairText());
    app.add_option("--ftyp", oma.ftyp, "FTYP, frame type");
    app.add_option("--ztilt", oma.ztilt, "ZTILT, tilt (degrees)");
    app.add_option("--def", oma.def, "DEF= of the initialization packet");
    app.add_option("--model", oma.model, "MODEL= of the job request");
    app.add_option("--job", oma.job, "JOB= of the job request and the data");
    app.add_option("--request", oma.request, "value of the job request's REQ= (default UPL)");
    app.add_option("--offer,--trace-offer", oma.traceOffers,
                   "a TRCFMT offer such as 3;400;E;B;F (repeatable; default: one for "
                   "--format, --points and --eyes)");
    app.add_option("--zoffer,--z-offer", oma.zOffers,
                   "a ZFMT offer (repeatable; default: one for the Z heights sent)");
    app.add_flag("--offers-in-request", oma.offersInRequest,
                 "the job request repeats the offers (the system then echoes its choice)");
    app.add_flag("--skip-init,--no-init", args.skipInit,
                 "open with the job request (no initialization exchange); the offers travel "
                 "in the job request");
    app.add_option("--declare-points", oma.declaredPoints,
                   "the point count the data packet's TRCFMT= and ZFMT= headers declare (the "
                   "real points are sent)");
    app.add_option("--pad-bytes", oma.padBytes,
                   "at least N bytes of extra _PAD= records at the end of the data packet")
        ->check(CLI::Range(0, 1000000));
    app.add_flag("--nul-in-records", oma.nulInRecords,
                 "a NUL byte before the CR LF of every text record of the data packet");
    app.add_flag("--hoya-no-identifier", args.hoyaNoIdentifier,
                 "the HOYA block carries no 0x01 HOYA identifier");
    app.add_option("--hoya-position", args.hoya.identifierPosition,
                   "HOYA: where the identifier starts in the block");
    app.add_option("--hoya-message", args.hoya.firstMessage,
                   "HOYA: the first message (ends at its first T)");
    // expected(2) makes the option take exactly two numbers, right then left.
    app.add_option("--hoya-terms", args.hoyaTerms, "HOYA: right and left DBL terms (1/100 mm)")
        ->expected(2);
}

// A "file:" prefix selects a radius table read from disk; any other text goes to ParseFrameShape.
// On failure it returns nullopt and sets `error`.
std::optional<FrameShape> ReadShape(const std::string& text, std::string& error) {
    if (!text.starts_with("file:")) {
        std::optional<FrameShape> shape = ParseFrameShape(text);
        if (!shape) {
            error = "unknown shape " + text;
        }
        return shape;
    }
    // Drops the five characters of "file:", so "file:lens.txt" reads lens.txt.
    const std::string file = text.substr(5);
    std::ifstream in(file, std::ios::binary);
    if (!in) {
        error = "cannot read the shape file " + file;
        return std::nullopt;
    }
    // Reads the whole file into memory in binary mode, so line endings reach ParseRadiusTable
    // unchanged.
    const std::string contents{std::istreambuf_iterator<char>(in),
                               std::istreambuf_iterator<char>()};
    std::optional<FrameShape> shape = ParseRadiusTable(contents, error);
    if (!shape) {
        // ParseRadiusTable has already written its own message into `error`; the file name is
        // prefixed to it.
        error = "shape file " + file + ": " + error;
    }
    return shape;
}

// After the parse: the sessions from the options; false with `error` when the shape
// cannot be had.
bool ResolveSessionOptions(SessionArguments& args, std::string& error) {
    const std::optional<FrameShape> frame = ReadShape(args.shape, error);
    if (!frame) {
        return false;
    }
    OmaSession& oma = args.oma;
    oma.shape = *frame;
    oma.eyes = args.eyes == "right"  ? TracedEyes::Right
               : args.eyes == "left" ? TracedEyes::Left
                                     : TracedEyes::Both;
    oma.initExchange = !args.skipInit;
    // A Z format of 0 means no heights: the base curve is cleared and oma.zFormat is left
    // untouched. Otherwise, with no --zformat, format 2 yields Z format 3 and formats 1, 3 and 4
    // yield themselves. For example, --format 4 gives zFormat 4.
    if (args.zFormat.value_or(-1) == 0) {
        oma.baseCurve.reset();
    } else {
        oma.baseCurve = args.baseCurve.value_or(4.0);
        oma.zFormat = args.zFormat.value_or(oma.traceFormat == 2 ? 3 : oma.traceFormat);
    }
    // An absent option gives nullopt; present text was already accepted by PairText, so parsing it
    // again yields the pair.
    const auto pair = [](const std::optional<std::string>& text) {
        return text ? ParseEyePairText(*text) : std::nullopt;
    };
    oma.hbox = pair(args.hbox);
    oma.vbox = pair(args.vbox);
    oma.fcrv = pair(args.fcrv);
    oma.circ = pair(args.circ);
    args.protocolValue = args.protocol == "hoya" ? Protocol::Hoya : Protocol::Oma;
    // The HOYA session gets a copy of the same shape, so both protocols trace one outline.
    args.hoya.shape = oma.shape;
    args.hoya.identifier = !args.hoyaNoIdentifier;
    // Explicit --hoya-terms take precedence over terms computed from --dbl. With neither option,
    // hoya.dblTerms keeps its default.
    if (args.hoyaTerms.size() == 2) {
        args.hoya.dblTerms = std::array<std::uint16_t, 2>{args.hoyaTerms[0], args.hoyaTerms[1]};
    } else if (oma.dbl) {
        args.hoya.dblTerms = HoyaDblTerms(oma.shape, *oma.dbl);
    }
    return true;
}

} // namespace

TracerArguments ParseTracerArguments(int argc, const char* const* argv, std::ostream& out,
                                     std::ostream& err) {
    // CLI11's description and program name; the name appears in --help output.
    CLI::App app{"A frame tracer on a pseudo-terminal. Prints the device path as its first "
                 "line, then plays the tracer's side of each session the system opens.",
                 "kelvora-tracer"};
    TracerOptions options;
    SessionArguments session;
    // Stays empty when --no-ack is absent, so options.noAck keeps its default rather than becoming
    // 0 ms.
    std::optional<int> noAck;
    // Bound as a plain int of milliseconds because CLI11 fills an int here; it is turned back into
    // a duration only after a successful parse.
    int startDelay = static_cast<int>(options.startDelay.count());

    BindSessionOptions(app, session);
    app.add_option("--preferred-format", options.preferredFormat,
                   "the trace format the system is set to prefer, its setting tt minus 22 "
                   "(default 3): the format answers are checked against it")
        ->check(CLI::Range(-1000000, 1000000));
    // The option pointer is kept so that --forever can exclude it; giving both is a parse error.
    auto* count = app.add_option("--count", options.count, "sessions to serve (default 1)")
                      ->check(CLI::Range(1, 1000000));
    app.add_flag("--forever", options.forever, "serve sessions until stopped")->excludes(count);
    app.add_option("--start-delay", startDelay,
                   "quiet time after the system opens the line, ms (default 2300)")
        ->check(CLI::Range(0, 600000));
    app.add_option("--nak", options.nak,
                   "refuse the first N packets the system sends in each session (NAK; OMA)")
        ->check(CLI::Range(0, 1000));
    app.add_option("--silent-after", options.silentAfter,
                   "after K packets of a session (its own and the system's), stop answering and "
                   "sending")
        ->check(CLI::Range(0, 1000));
    app.add_flag("--garbage", options.garbage,
                 "stray bytes right after the line opens (the system must clear them)");
    app.add_option("--baud", options.baud, "pace the output as a line of B bits/s would")
        ->check(CLI::Range(50, 4000000));
    app.add_option("--hangup-after", options.hangupAfter,
                   "after K own packets, send half of the next and close the pseudo-terminal")
        ->check(CLI::Range(0, 1000));
    app.add_option("--no-ack", noAck,
                   "never answer the system's packets (after the --nak refusals); send the next "
                   "own packet after MS of quiet (OMA)")
        ->check(CLI::Range(0, 600000));
    app.add_option("--transcript", options.transcriptPath,
                   "write both directions of the line to FILE");
    app.add_flag("-v,--verbose", options.verbose, "progress notes on stderr");
    AddVersionFlag(app, "kelvora-tracer");

    // result.options stays empty on every early return, which RunKelvoraTracer uses to tell
    // failure from success.
    TracerArguments result;
    try {
        app.parse(argc, argv);
    } catch (const CLI::ParseError& e) {
        // app.exit prints help, version or the error and returns 0 for help and version; any other
        // code is reported as 2.
        result.exitCode = app.exit(e, out, err) == 0 ? 0 : kUsageError;
        return result;
    }
    std::string error;
    if (!ResolveSessionOptions(session, error)) {
        err << "kelvora-tracer: " << error << "\n";
        result.exitCode = kUsageError;
        return result;
    }
    // Moves the resolved sessions into the options only after Resolve succeeded, so a failed parse
    // leaves no partial options.
    options.protocol = session.protocolValue;
    options.oma = std::move(session.oma);
    options.hoya = std::move(session.hoya);
    if (noAck) {
        options.noAck = milliseconds(*noAck);
    }
    options.startDelay = milliseconds(startDelay);
    result.options = std::move(options);
    return result;
}

int RunKelvoraTracer(int argc, const char* const* argv, std::ostream& out, std::ostream& err,
                     const std::atomic<bool>* stop) {
    TracerArguments arguments = ParseTracerArguments(argc, argv, out, err);
    if (!arguments.options) {
        return arguments.exitCode;
    }
    // Checks that the transcript can be written before a pseudo-terminal is created. Append mode
    // leaves any existing transcript intact, and the stream closes right away.
    if (const std::string& file = arguments.options->transcriptPath; !file.empty()) {
        if (!std::ofstream(file, std::ios::binary | std::ios::app)) {
            err << "kelvora-tracer: cannot write the transcript " << file << "\n";
            return kUsageError;
        }
    }
    TracerSimulator simulator(std::move(*arguments.options), err, stop);
    try {
        // The device path is the first line of stdout; std::endl flushes it so a process waiting
        // for the path gets it immediately.
        out << simulator.Open() << std::endl;
    } catch (const std::system_error& e) {
        // Open throws std::system_error when no pseudo-terminal can be had; this maps to exit code
        // 1, unlike the usage code 2.
        err << "kelvora-tracer: no pseudo-terminal: " << e.what() << "\n";
        return 1;
    }
    // Serve's result becomes the program's exit code.
    return simulator.Serve();
}

int RunKelvoraCapture(int argc, const char* const* argv, std::ostream& out, std::ostream& err) {
    CLI::App app{"Writes the bytes a tracer sends during one session (a capture for "
                 "`kelvora decode`)",
                 "kelvora-capture"};
    // Unlike the tracer, the capture program parses inside the same function.
    AddVersionFlag(app, "kelvora-capture");
    SessionArguments session;
    std::string output;
    BindSessionOptions(app, session);
    // required() makes a missing -o a parse error, reported with exit code 2.
    app.add_option("-o,--output", output, "the capture file to write")->required();
    try {
        app.parse(argc, argv);
    } catch (const CLI::ParseError& e) {
        return app.exit(e, out, err) == 0 ? 0 : kUsageError;
    }
    std::string error;
    if (!ResolveSessionOptions(session, error)) {
        err << "kelvora-capture: " << error << "\n";
        return kUsageError;
    }
    // Builds the whole session's bytes in memory, choosing the generator by the resolved protocol.
    const std::string capture = session.protocolValue == Protocol::Hoya ? HoyaCapture(session.hoya)
                                                                        : OmaCapture(session.oma);
    // trunc replaces any earlier capture, and binary mode writes the bytes unchanged.
    std::ofstream file(output, std::ios::binary | std::ios::trunc);
    file.write(capture.data(), static_cast<std::streamsize>(capture.size()));
    file.close();
    // The check comes after close(), so a failure to open, write or flush on close all end up in
    // the stream state.
    if (!file) {
        err << "kelvora-capture: cannot write " << output << "\n";
        return kUsageError;
    }
    return 0;
}

} // namespace kelvora
