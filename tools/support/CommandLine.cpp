/*
 * Builds the `kelvora` command line with CLI11. RunKelvora makes one application that requires
 * exactly one subcommand. Each Add*Command function registers a subcommand node whose options
 * write into a request object held by a shared_ptr, and returns that node with a closure that runs
 * the command. Run parses once and then runs the closure of the subcommand CLI11 marks as parsed,
 * so a command only reads its request after the whole parse has filled it. CLI11's errors, --help
 * and --version all go through CLI11's exit and come back as 0 or exit code 2.
 */
#include "support/CommandLine.h"

#include "settings/PortSettings.h"
#include "support/DecodeCommand.h"
#include "support/ScanCommand.h"
#include "support/SettingsCommand.h"

#include <CLI/CLI.hpp>
#include <functional>
#include <string>
#include <unistd.h>
#include <vector>

namespace kelvora {
namespace {

// Exit code for any argument CLI11 rejects, and for a parse after which no subcommand is marked as
// parsed.
constexpr int kUsageError = 2;

// A subcommand: its CLI11 node and what runs once the arguments are parsed.
struct Subcommand {
    CLI::App* app = nullptr;
    std::function<int()> run;
};

// --protocol oma|hoya; the name is turned into the Protocol once the parse has succeeded.
void AddProtocolOption(CLI::App& app, std::string& name) {
    // The option fills only the name string, and the check admits just "oma" and "hoya", so
    // ProtocolNamed later sees one of those two names.
    app.add_option("--protocol", name, "tracer protocol: oma (default) or hoya")
        ->check(CLI::IsMember({"oma", "hoya"}));
}

Protocol ProtocolNamed(const std::string& name) {
    // Any name other than "hoya" gives Oma, which matches the "oma" default string in decode.
    return name == "hoya" ? Protocol::Hoya : Protocol::Oma;
}

// --version: "<program> <the project's version>".
void AddVersionFlag(CLI::App& app, const std::string& program) {
    // KELVORA_VERSION is joined to the program name as a string, so the flag prints, for example,
    // "kelvora " followed by that version.
    app.set_version_flag("--version", program + " " + KELVORA_VERSION,
                         "print the program's version and exit");
}

// --baud: one of the speeds the serial port has, spelled in decimal digits.
CLI::Validator LineSpeed() {
    return CLI::Validator(
        [](std::string& text) {
            // At most ten digits keeps std::stoll from throwing on overflow, because 9,999,999,999
            // fits in a long long. A sign, a space or an empty text fails the digit test before
            // stoll is reached. For example, "9600" goes on to IsLineSpeed, while "-1" and "9600 "
            // get the message straight away.
            const bool digits = !text.empty() && text.size() <= 10 &&
                                text.find_first_not_of("0123456789") == std::string::npos;
            if (digits && IsLineSpeed(std::stoll(text))) {
                // An empty string is CLI11's sign that the value passed the check.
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
            // Only the empty path is refused here; whether the device exists is not checked.
            return text.empty() ? std::string("the device path is empty; give one such as "
                                              "/dev/ttyUSB0, or leave --device out to use --port")
                                : std::string();
        },
        "PATH");
}

Subcommand AddDecodeCommand(CLI::App& app, std::ostream& out, std::ostream& err) {
    // Both the option bindings and the run closure point into this request, so it is shared: the
    // closure's copy keeps it alive after this function returns.
    auto request = std::make_shared<DecodeRequest>();
    // The protocol is held as a name and turned into a Protocol only inside the closure, once the
    // parse has succeeded.
    auto protocol = std::make_shared<std::string>("oma");
    CLI::App* decode = app.add_subcommand(
        "decode", "results from a capture of the bytes a tracer sent during one session");
    AddProtocolOption(*decode, *protocol);
    decode->add_option("--mode", request->scanMode, "scan mode 1 to 6 (6: Base64 radius texts)")
        ->check(CLI::Range(1, 6));
    decode->add_flag("--json", request->json, "print the results as one JSON document");
    decode->add_option("FILE", request->file, "the capture file")->required();
    // The streams are captured by reference, so they must outlive the returned Subcommand;
    // RunKelvora keeps both within its own call.
    return {decode, [request, protocol, &out, &err] {
                request->protocol = ProtocolNamed(*protocol);
                return RunDecode(*request, out, err);
            }};
}

Subcommand AddScanCommand(CLI::App& app, std::ostream& out, std::ostream& err) {
    auto request = std::make_shared<ScanRequest>();
    CLI::App* scan =
        app.add_subcommand("scan", "one scan from the tracer on a serial port (Ctrl-C cancels)");
    // The port option is kept so that --device can name it in excludes.
    CLI::Option* port = scan->add_option("--port", request->port, "port number N of COM<N>")
                            ->check(CLI::Range(1, 255));
    // Giving both --device and --port makes the parse fail, which gives exit code 2.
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
    // An empty group name hides this option from CLI11's help text, although it is still accepted.
    scan->add_option("--read-interval-ms", request->readIntervalMs,
                     "the serial port's read interval (default 2000 ms)")
        ->check(CLI::Range(1, 60000))
        ->group("");
    return {scan, [request, &out, &err] {
                // interactive is true only when the process's standard error descriptor is a
                // terminal.
                return RunScan(*request, out, err, ::isatty(STDERR_FILENO) == 1);
            }};
}

Subcommand AddSettingsCommand(CLI::App& app, std::ostream& out, std::ostream& err) {
    auto words = std::make_shared<std::vector<std::string>>();
    CLI::App* settings = app.add_subcommand(
        "settings", "show the saved port settings and port map, or change one of them");
    // A positional vector option takes every remaining word. No words means show; the command
    // itself interprets set and unset.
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
        // app.exit prints CLI11's message and returns CLI11's code. --help and --version return 0
        // and stay 0; any other code becomes 2.
        return app.exit(e, out, err) == 0 ? 0 : kUsageError;
    }
    for (const Subcommand& subcommand : subcommands) {
        // Because require_subcommand(1) allows exactly one subcommand, at most one node is marked
        // as parsed here.
        if (subcommand.app->parsed()) {
            return subcommand.run();
        }
    }
    // Reached only when no registered subcommand is marked as parsed.
    err << app.help();
    return kUsageError;
}

} // namespace

int RunKelvora(int argc, const char* const* argv, std::ostream& out, std::ostream& err) {
    CLI::App app{"Kelvora: the frame tracer's results for the lab's software", "kelvora"};
    // Exactly one subcommand: giving none, or two, is a parse error.
    app.require_subcommand(1);
    AddVersionFlag(app, "kelvora");
    const std::vector<Subcommand> subcommands = {AddDecodeCommand(app, out, err),
                                                 AddScanCommand(app, out, err),
                                                 AddSettingsCommand(app, out, err)};
    return Run(app, subcommands, argc, argv, out, err);
}

} // namespace kelvora
