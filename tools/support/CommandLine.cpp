#include "support/CommandLine.h"

#include "settings/PortSettings.h"
#include "support/DecodeCommand.h"
#include "support/ScanCommand.h"
#include "support/SettingsCommand.h"
#include "support/TracerScript.h"

#include <CLI/CLI.hpp>
#include <charconv>
#include <cmath>
#include <fstream>
#include <functional>
#include <string>
#include <unistd.h>
#include <vector>

namespace kelvora {
namespace {

constexpr int kUsageError = 2;

// A subcommand: its CLI11 node and what runs once the arguments are parsed.
struct Subcommand {
    CLI::App* app = nullptr;
    std::function<int()> run;
};

// --protocol oma|hoya; the name is turned into the Protocol once the parse has succeeded.
void AddProtocolOption(CLI::App& app, std::string& name) {
    app.add_option("--protocol", name, "tracer protocol: oma (default) or hoya")
        ->check(CLI::IsMember({"oma", "hoya"}));
}

Protocol ProtocolNamed(const std::string& name) {
    return name == "hoya" ? Protocol::Hoya : Protocol::Oma;
}

// --version: "<program> <the project's version>".
void AddVersionFlag(CLI::App& app, const std::string& program) {
    app.set_version_flag("--version", program + " " + KELVORA_VERSION,
                         "print the program's version and exit");
}

// --baud: one of the speeds the serial port has, spelled in decimal digits.
CLI::Validator LineSpeed() {
    return CLI::Validator(
        [](std::string& text) {
            const bool digits = !text.empty() && text.size() <= 10 &&
                                text.find_first_not_of("0123456789") == std::string::npos;
            if (digits && IsLineSpeed(std::stoll(text))) {
                return std::string();
            }
            return "\"" + text + "\" is not a speed the serial port has; use one of " +
                   LineSpeedList();
        },
        "SPEED");
}

// --device: a path; an empty one would silently mean the default device.
CLI::Validator DevicePath() {
    return CLI::Validator(
        [](std::string& text) {
            return text.empty() ? std::string("the device path is empty; give one such as "
                                              "/dev/ttyUSB0, or leave --device out to use --port")
                                : std::string();
        },
        "PATH");
}

Subcommand AddDecodeCommand(CLI::App& app, std::ostream& out, std::ostream& err) {
    auto request = std::make_shared<DecodeRequest>();
    auto protocol = std::make_shared<std::string>("oma");
    CLI::App* decode = app.add_subcommand(
        "decode", "results from a capture of the bytes a tracer sent during one session");
    AddProtocolOption(*decode, *protocol);
    decode->add_option("--mode", request->scanMode, "scan mode 1 to 6 (6: Base64 radius texts)")
        ->check(CLI::Range(1, 6));
    decode->add_flag("--json", request->json, "print the results as one JSON document");
    decode->add_option("FILE", request->file, "the capture file")->required();
    return {decode, [request, protocol, &out, &err] {
                request->protocol = ProtocolNamed(*protocol);
                return RunDecode(*request, out, err);
            }};
}

Subcommand AddScanCommand(CLI::App& app, std::ostream& out, std::ostream& err) {
    auto request = std::make_shared<ScanRequest>();
    CLI::App* scan =
        app.add_subcommand("scan", "one scan from the tracer on a serial port (Ctrl-C cancels)");
    CLI::Option* port = scan->add_option("--port", request->port, "port number N of COM<N>")
                            ->check(CLI::Range(1, 255));
    scan->add_option("--device", request->device, "the serial device to use for this scan")
        ->check(DevicePath())
        ->excludes(port);
    scan->add_option("--protocol", request->protocol, "tracer protocol: oma or hoya")
        ->check(CLI::IsMember({"oma", "hoya"}));
    scan->add_option("--baud", request->baud, "line speed in bits per second")->check(LineSpeed());
    scan->add_option("--parity", request->parity, "none, odd or even")
        ->check(CLI::IsMember({"none", "odd", "even"}));
    scan->add_option("--stop-bits", request->stopBits, "1 or 2")->check(CLI::IsMember({1, 2}));
    scan->add_option("--mode", request->scanMode, "scan mode 1 to 6 (6: Base64 radius texts)")
        ->check(CLI::Range(1, 6));
    scan->add_flag("--json", request->json, "print the results as one JSON document");
    scan->add_flag("--console", request->console,
                   "show the session console window (Cancel or Esc cancels)");
    scan->add_option("--timeout", request->timeoutSeconds,
                     "end the scan (exit 5) when the tracer stays silent this many seconds "
                     "once the dialogue has begun (default 60; 0: no limit)")
        ->check(CLI::NonNegativeNumber);
    scan->add_option("--read-interval-ms", request->readIntervalMs,
                     "the serial port's read interval (default 2000 ms)")
        ->check(CLI::Range(1, 60000))
        ->group("");
    return {scan, [request, &out, &err] {
                return RunScan(*request, out, err, ::isatty(STDERR_FILENO) == 1);
            }};
}

Subcommand AddSettingsCommand(CLI::App& app, std::ostream& out, std::ostream& err) {
    auto words = std::make_shared<std::vector<std::string>>();
    CLI::App* settings = app.add_subcommand(
        "settings", "show the saved port settings and port map, or change one of them");
    settings->add_option("WORDS", *words,
                         "nothing (show), set NAME VALUE, or unset NAME; NAME is Baud, "
                         "Paridad, StopBits, Protocolo, tt or Ports.COM<n>");
    return {settings, [words, &out, &err] { return RunSettings(*words, out, err); }};
}

// Runs the parse and the parsed subcommand; CLI11's errors become exit code 2.
int Run(CLI::App& app, const std::vector<Subcommand>& subcommands, int argc,
        const char* const* argv, std::ostream& out, std::ostream& err) {
    try {
        app.parse(argc, argv);
    } catch (const CLI::ParseError& e) {
        return app.exit(e, out, err) == 0 ? 0 : kUsageError;
    }
    for (const Subcommand& subcommand : subcommands) {
        if (subcommand.app->parsed()) {
            return subcommand.run();
        }
    }
    err << app.help();
    return kUsageError;
}

// "X" gives both eyes X; "R,L" or "R;L" the right and the left value.
std::optional<EyePair> ParseEyePair(const std::string& text) {
    const std::size_t split = text.find_first_of(",;");
    const auto number = [](std::string_view part) -> std::optional<double> {
        double value = 0.0;
        const auto [end, error] = std::from_chars(part.data(), part.data() + part.size(), value);
        if (error != std::errc{} || end != part.data() + part.size() || !std::isfinite(value)) {
            return std::nullopt;
        }
        return value;
    };
    const std::string_view all(text);
    const std::optional<double> right = number(all.substr(0, split));
    const std::optional<double> left =
        split == std::string::npos ? right : number(all.substr(split + 1));
    if (!right || !left) {
        return std::nullopt;
    }
    return EyePair{*right, *left};
}

struct CaptureOptions {
    std::string protocol = "oma";
    std::string shape = "frame";
    std::string eyes = "both";
    std::string output;
    std::optional<int> zFormat;
    std::optional<std::string> hbox;
    std::optional<std::string> vbox;
    std::optional<std::string> fcrv;
    std::optional<std::string> circ;
    std::vector<std::uint16_t> hoyaTerms;
    bool noInit = false;
    OmaSession oma;
    HoyaSession hoya;
};

CLI::Validator EyePairText() {
    return CLI::Validator(
        [](std::string& text) {
            return ParseEyePair(text) ? std::string() : "expected X or RIGHT,LEFT: " + text;
        },
        "X|R,L");
}

int WriteCapture(const CaptureOptions& options, std::ostream& err) {
    const std::optional<FrameShape> shape = ParseFrameShape(options.shape);
    if (!shape) {
        err << "kelvora-capture: unknown shape " << options.shape << "\n";
        return kUsageError;
    }
    std::string capture;
    if (ProtocolNamed(options.protocol) == Protocol::Hoya) {
        HoyaSession hoya = options.hoya;
        hoya.shape = *shape;
        if (options.hoyaTerms.size() == 2) {
            hoya.dblTerms =
                std::array<std::uint16_t, 2>{options.hoyaTerms[0], options.hoyaTerms[1]};
        } else if (options.oma.dbl) {
            hoya.dblTerms = HoyaDblTerms(*shape, *options.oma.dbl);
        }
        capture = HoyaCapture(hoya);
    } else {
        OmaSession oma = options.oma;
        oma.shape = *shape;
        oma.initExchange = !options.noInit;
        oma.eyes = options.eyes == "right"  ? TracedEyes::Right
                   : options.eyes == "left" ? TracedEyes::Left
                                            : TracedEyes::Both;
        oma.zFormat = options.zFormat.value_or(oma.traceFormat);
        const auto pair = [](const std::optional<std::string>& text) {
            return text ? ParseEyePair(*text) : std::nullopt;
        };
        oma.hbox = pair(options.hbox);
        oma.vbox = pair(options.vbox);
        oma.fcrv = pair(options.fcrv);
        oma.circ = pair(options.circ);
        capture = OmaCapture(oma);
    }
    std::ofstream file(options.output, std::ios::binary | std::ios::trunc);
    file.write(capture.data(), static_cast<std::streamsize>(capture.size()));
    file.close();
    if (!file) {
        err << "kelvora-capture: cannot write " << options.output << "\n";
        return kUsageError;
    }
    return 0;
}

} // namespace

int RunKelvora(int argc, const char* const* argv, std::ostream& out, std::ostream& err) {
    CLI::App app{"Kelvora: the frame tracer's results for the lab's software", "kelvora"};
    app.require_subcommand(1);
    AddVersionFlag(app, "kelvora");
    const std::vector<Subcommand> subcommands = {AddDecodeCommand(app, out, err),
                                                 AddScanCommand(app, out, err),
                                                 AddSettingsCommand(app, out, err)};
    return Run(app, subcommands, argc, argv, out, err);
}

int RunKelvoraCapture(int argc, const char* const* argv, std::ostream& out, std::ostream& err) {
    CLI::App app{"Writes the bytes a tracer sends during one session (a capture for "
                 "`kelvora decode`)",
                 "kelvora-capture"};
    AddVersionFlag(app, "kelvora-capture");
    CaptureOptions options;
    OmaSession& oma = options.oma;
    AddProtocolOption(app, options.protocol);
    app.add_option("--shape", options.shape, "circle:R, ellipse:A,B (half axes) or frame (mm)")
        ->check(CLI::Validator(
            [](std::string& text) {
                return ParseFrameShape(text) ? std::string() : "unknown shape " + text;
            },
            "SHAPE"));
    app.add_option("--points", oma.points, "radii per eye (OMA)")->check(CLI::Range(1, 10000));
    app.add_option("--format", oma.traceFormat, "trace format 1 to 4")->check(CLI::Range(1, 4));
    app.add_option("--base", oma.baseCurve, "Z heights from a sphere of this base curve (D)")
        ->check(CLI::PositiveNumber);
    app.add_option("--zformat", options.zFormat, "Z format 1 to 4 (default: the trace format)")
        ->check(CLI::Range(1, 4));
    app.add_option("--zpoints", oma.zPoints, "Z heights per eye (default: as many as radii)")
        ->check(CLI::Range(1, 10000));
    app.add_option("--eyes", options.eyes, "traced eyes")
        ->check(CLI::IsMember({"right", "left", "both"}));
    app.add_option("--per-record", oma.perRecord, "values per R= or Z= record")
        ->check(CLI::Range(1, 100000));
    app.add_flag("--no-init", options.noInit,
                 "the tracer opens with its job request (no initialization exchange)");
    app.add_flag("--offers-in-request", oma.offersInRequest,
                 "the job request repeats the format offers");
    app.add_option("--def", oma.def, "DEF= of the initialization answer");
    app.add_option("--model", oma.model, "MODEL= of the job request");
    app.add_option("--job", oma.job, "JOB= of the job request");
    app.add_option("--request", oma.request, "value of the job request's REQ=");
    app.add_option("--trace-offer", oma.traceOffers, "a TRCFMT offer (repeatable)");
    app.add_option("--z-offer", oma.zOffers, "a ZFMT offer (repeatable)");
    app.add_option("--dbl", oma.dbl, "bridge (mm); HOYA: sent as DBL terms");
    app.add_option("--hbox", options.hbox, "box width, X or R,L (mm)")->check(EyePairText());
    app.add_option("--vbox", options.vbox, "box height, X or R,L (mm)")->check(EyePairText());
    app.add_option("--fcrv", options.fcrv, "frame curve, X or R,L (D)")->check(EyePairText());
    app.add_option("--circ", options.circ, "circumference, X or R,L (mm)")->check(EyePairText());
    app.add_option("--ftyp", oma.ftyp, "frame type");
    app.add_option("--ztilt", oma.ztilt, "tilt (degrees)");
    app.add_option("--hoya-position", options.hoya.identifierPosition,
                   "HOYA: where the identifier starts in the block");
    app.add_option("--hoya-message", options.hoya.firstMessage,
                   "HOYA: the first message (ends at its first T)");
    app.add_option("--hoya-terms", options.hoyaTerms, "HOYA: right and left DBL terms (1/100 mm)")
        ->expected(2);
    app.add_option("-o,--output", options.output, "the capture file to write")->required();
    try {
        app.parse(argc, argv);
    } catch (const CLI::ParseError& e) {
        return app.exit(e, out, err) == 0 ? 0 : kUsageError;
    }
    return WriteCapture(options, err);
}

} // namespace kelvora
