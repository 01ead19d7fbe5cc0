// `kelvora` argument checks made before anything is opened: --baud against the serial port's
// speeds, an empty --device, and --version of the programs.
#include "ToolsTestSupport.h"
#include "link/ComRs232.h"
#include "platform/RegistryTestFolder.h"
#include "settings/PortSettings.h"
#include "support/CommandLine.h"
#include "support/PseudoTerminal.h"

#include <array>
#include <cerrno>
#include <fcntl.h>
#include <fstream>
#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <iterator>
#include <stdexcept>
#include <string>
#include <unistd.h>

namespace kelvora {
namespace {

using ::testing::HasSubstr;
using testing::Kelvora;
using testing::RegistryTestFolder;

// This path is expected not to open. A --baud that passes the checks therefore fails later at the
// open, which is how the test tells the two cases apart.
constexpr char kNoDevice[] = "/dev/kelvora-no-such-device";

// The speeds spelled out as a person reads them in the message.
constexpr char kSpeedList[] =
    "50, 75, 110, 134, 150, 200, 300, 600, 1200, 1800, 2400, 4800, 9600, 19200, 38400, 57600, "
    "115200, 230400, 460800, 500000, 576000, 921600, 1000000, 1152000, 1500000 or 2000000";

// Every row exits with code 2 and prints nothing on stdout. Only stderr shows whether the value
// passed the argument check (the open error) or was refused with the full speed list.
TEST(ScanArguments, BaudMustBeASpeedOfTheSerialPort) {
    const RegistryTestFolder registry;
    struct Row {
        const char* baud;
        bool accepted;
    };
    // Refused rows: zero, a value between two listed speeds, signed forms, decimal and exponent
    // forms, a word, the empty text, a speed above the list and two very long numbers. Accepted
    // rows: the lowest and highest listed speeds, plus two speeds between them.
    const Row rows[] = {
        {"0", false},       {"9601", false},        {"-9600", false},      {"+9600", false},
        {"9600.0", false},  {"1e4", false},         {"fast", false},       {"", false},
        {"3000000", false}, {"99999999999", false}, {"4294976896", false}, {"50", true},
        {"9600", true},     {"115200", true},       {"2000000", true},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.baud);
        const testing::CommandOutput result =
            Kelvora({"scan", "--device", kNoDevice, "--baud", row.baud});
        EXPECT_EQ(result.code, 2);
        EXPECT_EQ(result.out, "");
        if (row.accepted) {
            // Past the arguments: the scan tried the device.
            EXPECT_THAT(result.err, HasSubstr("Imposible abrir puerto COM1"));
        } else {
            // The refusal quotes the text exactly as given, then the whole list, then the usual
            // help hint.
            EXPECT_EQ(result.err, std::string("--baud: \"") + row.baud +
                                      "\" is not a speed the serial port has; use one of " +
                                      kSpeedList + "\nRun with --help for more information.\n");
        }
    }
}

TEST(ScanArguments, EmptyDeviceIsRefused) {
    const RegistryTestFolder registry;
    struct Row {
        std::vector<std::string> args;
        std::string message;
    };
    // The first three rows, even when mixed with --baud or --port, get this same message. The last
    // row is refused by the parser with its own wording.
    const std::string empty = "--device: the device path is empty; give one such as "
                              "/dev/ttyUSB0, or leave --device out to use --port\n";
    const Row rows[] = {
        {{"scan", "--device", ""}, empty},
        {{"scan", "--device", "", "--baud", "19200"}, empty},
        {{"scan", "--port", "2", "--device", ""}, empty},
        // CLI11 itself takes "--device=" for a missing value.
        {{"scan", "--device="}, "--device: 1 required TEXT:PATH missing\n"},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(::testing::PrintToString(row.args));
        // Every row is checked for exit code 2, an empty stdout and no registry entries. The
        // refusal therefore comes before any settings are touched.
        const testing::CommandOutput result = Kelvora(row.args);
        EXPECT_EQ(result.code, 2);
        EXPECT_EQ(result.out, "");
        EXPECT_EQ(result.err, row.message + "Run with --help for more information.\n");
        EXPECT_TRUE(registry.Entries().empty()); // nothing loaded or written
    }
}

// The table of speeds agrees with the serial port: each opens a pseudo-terminal, and
// speeds between them are refused.
TEST(ScanArguments, EveryListedSpeedOpensTheSerialPort) {
    // A real pseudo-terminal device, so ComRs232 actually applies each speed to a line.
    const testing::PseudoTerminal pty;
    const std::string name = pty.Path();
    ASSERT_FALSE(name.empty());
    // Returns "opened", or else the exception's message, so a failing row shows why in the test
    // output. The port is closed only when the open succeeded.
    const auto opens = [&](int speed) {
        ComRs232 port("COM1", LineSettings{speed, 8, 0, 1}, name.data());
        try {
            port.Abrepuerto();
        } catch (const std::exception& failure) {
            return std::string(failure.what());
        }
        port.Cierrapuerto();
        return std::string("opened");
    };
    // Each speed in the table must open the device.
    for (const std::int32_t speed : kLineSpeeds) {
        SCOPED_TRACE(speed);
        EXPECT_EQ(opens(speed), "opened");
    }
    // Values outside the table are refused both by IsLineSpeed and by the open, with "Error:
    // SetCommState". The table and the port therefore agree in both directions.
    for (const int speed : {0, 49, 9601, 14400, 28800, 256000, 3000000, 4000000}) {
        SCOPED_TRACE(speed);
        EXPECT_FALSE(IsLineSpeed(speed));
        EXPECT_EQ(opens(speed), "Error: SetCommState");
    }
}

// The project's version as the top CMakeLists.txt gives it to project().
std::string ProjectVersion() {
    // An empty text is returned when the file cannot be read. The search below then finds nothing.
    const std::string text =
        testing::ReadFile(std::filesystem::path(KELVORA_SOURCE_DIR) / "CMakeLists.txt");
    // project(Kelvora VERSION 1.2.3 ...): the digits and dots after the first VERSION.
    const std::size_t project = text.find("project(");
    // The search for " VERSION " starts at the project( position, so an earlier VERSION in the
    // file is skipped. If project( is missing, a start of npos gives npos here as well.
    const std::size_t version = text.find(" VERSION ", project);
    // A missing version gives a text that fails the regex below instead of throwing.
    if (project == std::string::npos || version == std::string::npos) {
        return "(no version in CMakeLists.txt)";
    }
    // 9 is the length of " VERSION ", so start lands on the first digit.
    const std::size_t start = version + 9;
    // For example, "project(Kelvora VERSION 1.2.3 LANGUAGES CXX)" stops at the space and gives
    // "1.2.3". If the digits run to the end of the file, end is npos and substr takes the rest.
    const std::size_t end = text.find_first_not_of("0123456789.", start);
    return text.substr(start, end - start);
}

TEST(ProgramVersion, EachProgramPrintsTheProjectVersion) {
    const std::string version = ProjectVersion();
    // ASSERT stops here if the version could not be read, so the rows below are not compared with
    // a wrong text.
    ASSERT_THAT(version, ::testing::MatchesRegex("[0-9]+\\.[0-9]+\\.[0-9]+"));
    struct Row {
        const char* program;
        std::vector<std::string> args;
    };
    const Row rows[] = {
        {"kelvora", {"--version"}},
        {"kelvora", {"--version", "scan"}},
        {"kelvora-tracer", {"--version"}},
        {"kelvora-capture", {"--version"}},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(std::string(row.program) + " " + ::testing::PrintToString(row.args));
        const testing::CommandOutput result = testing::RunBuiltProgram(row.program, row.args);
        EXPECT_EQ(result.code, 0);
        // Each program prints "<program> <version>" and a newline on stdout, exiting with code 0.
        EXPECT_EQ(result.out, std::string(row.program) + " " + version + "\n");
        EXPECT_EQ(result.err, "");
    }
}

} // namespace
} // namespace kelvora
