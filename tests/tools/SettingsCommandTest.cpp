// `kelvora settings`: what it shows, what `set` and `unset` write, and how it refuses.
#include "support/SettingsCommand.h"

#include "platform/RegistryTestFolder.h"
#include "settings/PortSettings.h"
#include "support/ScanCommand.h"
#include "trace/FrameJob.h"
#include "trace/TraceDecoding.h"

#include <cstdio>
#include <fstream>
#include <gtest/gtest.h>
#include <sstream>
#include <string>
#include <vector>

namespace kelvora {
namespace {

using testing::RegistryTestFolder;

// Code starts at -1 so a result that was never filled in cannot pass for any of the exit codes
// these tests expect (0, 1 or 2).
struct Outcome {
    int code = -1;
    std::string out;
    std::string err;
};

// The command on the registry of the environment (the test folder).
Outcome Settings(const std::vector<std::string>& arguments) {
    std::ostringstream out;
    std::ostringstream err;
    Outcome outcome;
    // The two streams are captured separately, so each test can check that nothing reached the
    // wrong one, for example that a refusal prints nothing on out.
    outcome.code = RunSettings(arguments, out, err);
    outcome.out = out.str();
    outcome.err = err.str();
    return outcome;
}

// 8 lowercase hex digits, as dword: is written.
std::string Hex(std::uint32_t value) {
    // Nine bytes hold eight hex digits and the terminating NUL. A std::uint32_t never needs more
    // than eight digits, so 27 becomes "0000001b" and 0xFFFFFFFF becomes "ffffffff".
    char text[9];
    std::snprintf(text, sizeof text, "%08x", value);
    return text;
}

// The first line of every show: the settings key and the hive file of this test folder. The show
// tests put it before their expected lines.
std::string Heading(const RegistryTestFolder& folder) {
    return "HKEY_CURRENT_USER\\Software\\Ulvek\\Kelvora in \"" + folder.HiveFile().string() +
           "\"\n";
}

// With an empty registry every setting shows its default, each marked as not stored.
TEST(SettingsCommand, ShowsDefaultsWithoutWriting) {
    const RegistryTestFolder folder;
    const Outcome shown = Settings({});
    EXPECT_EQ(shown.code, 0);
    EXPECT_EQ(shown.err, "");
    EXPECT_EQ(shown.out, Heading(folder) +
                             "Baud        9600 (not stored: the default)\n"
                             "Paridad     0 (none; not stored: the default)\n"
                             "StopBits    1 (one stop bit; not stored: the default)\n"
                             "Protocolo   0 (OMA; not stored: the default)\n"
                             "tt          25 (preferred trace format 3; not stored: the default)\n"
                             "Ports       none (COM<n> opens /dev/ttyS<n-1>)\n");
    // Showing must not create the settings key or any value, not even to hold the defaults it
    // prints.
    EXPECT_TRUE(folder.Entries().empty());
}

TEST(SettingsCommand, ShowsStoredValuesAndThePortMap) {
    const RegistryTestFolder folder;
    // The dword values are hex: Protocolo 101 is 257 and tt 1b is 27. Baud is stored as a string
    // and Ports\COM4 as a dword, so the show must cope with the wrong value types.
    folder.WriteHive("Windows Registry Editor Version 5.00\n"
                     "[HKEY_CURRENT_USER\\Software\\Ulvek\\Kelvora]\n"
                     "\"Baud\"=\"fast\"\n"
                     "\"Paridad\"=dword:2\n"
                     "\"StopBits\"=dword:5\n"
                     "\"Protocolo\"=dword:101\n"
                     "\"tt\"=dword:1b\n"
                     "[HKEY_CURRENT_USER\\Software\\Ulvek\\Kelvora\\Ports]\n"
                     "\"COM3\"=\"/dev/ttyUSB0\"\n"
                     "\"COM4\"=dword:1\n");
    // A snapshot of the hive, to prove that showing unusable values leaves the file byte for byte
    // as it was.
    const std::string before = folder.ReadHive();
    const Outcome shown = Settings({});
    EXPECT_EQ(shown.code, 0);
    // Each unusable value is reported together with what happens instead. Protocolo 257 has low
    // byte 1, so a scan uses HOYA. tt 27 names trace format 5, which is 27 minus 22.
    EXPECT_EQ(shown.out, Heading(folder) +
                             "Baud        9600 (the stored value is not an integer: a console "
                             "writes this default over it)\n"
                             "Paridad     2 (even)\n"
                             "StopBits    5 (not usable: 1 or 2 expected; a scan uses one stop "
                             "bit)\n"
                             "Protocolo   257 (not usable: 0 or 1 expected; a scan uses its low "
                             "byte, 1: HOYA)\n"
                             "tt          27 (not usable: preferred trace format 5, which the "
                             "format choice never accepts (only 1 and 3); a scan prefers no "
                             "format)\n"
                             "Ports.COM3  /dev/ttyUSB0\n"
                             "Ports.COM4  (not a text: not used)\n");
    EXPECT_EQ(folder.ReadHive(), before);
}

// `set` writes what the console would write: integers for the five, a text for a port; a
// console built afterwards loads them, and the port map gives the device.
TEST(SettingsCommand, SetWritesOneValueAsTheConsoleDoes) {
    // A valueName with a backslash names a value in a subkey: "Ports\COM3" is the value COM3 of
    // the subkey Ports.
    struct Row {
        std::vector<std::string> arguments;
        std::string printed;
        std::string valueName;
        RegistryValue stored;
    };
    // Setting names and port names are matched without regard to case ("paridad", "TT",
    // "ports.com012"). They are printed in their canonical spelling, and COM012 becomes COM12.
    const Row rows[] = {
        {{"set", "Baud", "19200"}, "Baud        19200\n", "Baud", RegistryValue::Dword(19200)},
        {{"set", "paridad", "odd"}, "Paridad     1 (odd)\n", "Paridad", RegistryValue::Dword(1)},
        {{"set", "Paridad", "4"}, "Paridad     4 (space)\n", "Paridad", RegistryValue::Dword(4)},
        {{"set", "StopBits", "2"},
         "StopBits    2 (two stop bits)\n",
         "StopBits",
         RegistryValue::Dword(2)},
        {{"set", "Protocolo", "HOYA"},
         "Protocolo   1 (HOYA)\n",
         "Protocolo",
         RegistryValue::Dword(1)},
        {{"set", "TT", "23"},
         "tt          23 (preferred trace format 1)\n",
         "tt",
         RegistryValue::Dword(23)},
        {{"set", "Ports.COM3", "/dev/ttyUSB0"},
         "Ports.COM3  /dev/ttyUSB0\n",
         "Ports\\COM3",
         RegistryValue::Text("/dev/ttyUSB0")},
        {{"set", "ports.com012", "/dev/pts/7"},
         "Ports.COM12 /dev/pts/7\n",
         "Ports\\COM12",
         RegistryValue::Text("/dev/pts/7")},
    };
    // Each row gets a fresh folder, so the key afterwards holds only what that one `set` wrote.
    for (const Row& row : rows) {
        SCOPED_TRACE(row.printed);
        const RegistryTestFolder folder;
        const Outcome set = Settings(row.arguments);
        EXPECT_EQ(set.code, 0) << set.err;
        EXPECT_EQ(set.err, "");
        EXPECT_EQ(set.out, row.printed);

        std::optional<RegistryKey> key = FindSettingsKey(folder.Store());
        ASSERT_TRUE(key.has_value());
        std::string valueName = row.valueName;
        // Splits "Ports\COM3" into the subkey to open and the value name to look up inside it.
        if (const std::size_t split = valueName.find('\\'); split != std::string::npos) {
            key = key->OpenSubKey(valueName.substr(0, split));
            ASSERT_TRUE(key.has_value());
            valueName = valueName.substr(split + 1);
        }
        const auto values = key->Values();
        // Exactly one value proves that `set` writes only the named setting and not the other
        // defaults.
        ASSERT_EQ(values.size(), 1u);
        EXPECT_EQ(values[0].first, valueName);
        EXPECT_EQ(values[0].second, row.stored);
    }

    // Together: a console loads every one of them.
    const RegistryTestFolder folder;
    // All rows run in one folder, so a later row overwrites an earlier one. Paridad ends at 4 from
    // the "4" row, not at 1 from the "odd" row.
    for (const Row& row : rows) {
        ASSERT_EQ(Settings(row.arguments).code, 0);
    }
    const PortSettings loaded = PortSettingsStore(folder.Store()).Load();
    // The first field is the speed: 19200 from the Baud row.
    EXPECT_EQ(loaded, (PortSettings{19200, 4, 2, 1, 1}));
    // DeviceForPort takes the port map from the registry of the environment, so the COM3 and COM12
    // texts written above are what it returns.
    EXPECT_EQ(DeviceForPort(3), "/dev/ttyUSB0");
    EXPECT_EQ(DeviceForPort(12), "/dev/pts/7");
}

// `unset` deletes a stored value, reports whether there was one, and the loaders then fall back to
// their defaults.
TEST(SettingsCommand, UnsetRemovesOneValue) {
    const RegistryTestFolder folder;
    ASSERT_EQ(Settings({"set", "Ports.COM3", "/dev/ttyUSB0"}).code, 0);
    ASSERT_EQ(Settings({"set", "Baud", "19200"}).code, 0);

    const Outcome removed = Settings({"unset", "ports.com3"});
    EXPECT_EQ(removed.code, 0);
    EXPECT_EQ(removed.out, "Ports.COM3 removed\n");
    // With no COM3 entry the default rule applies: COM<n> opens /dev/ttyS<n-1>, so 3 gives
    // /dev/ttyS2.
    EXPECT_EQ(DeviceForPort(3), "/dev/ttyS2");
    // Removing a value that is not there is reported in the output, not treated as an error.
    EXPECT_EQ(Settings({"unset", "Ports.COM3"}).out, "Ports.COM3 was not stored\n");

    // "BAUD" matches Baud whatever its case.
    EXPECT_EQ(Settings({"unset", "BAUD"}).out, "Baud removed\n");
    // With Baud removed, loading falls back to the default speed of 9600.
    EXPECT_EQ(PortSettingsStore(folder.Store()).Load().speed, 9600);
    // A second, empty folder for checking an unset that has nothing to remove.
    const RegistryTestFolder empty;
    EXPECT_EQ(Settings({"unset", "tt"}).out, "tt was not stored\n");
    // The unset that found nothing must not leave any entries behind in the fresh folder.
    EXPECT_TRUE(empty.Entries().empty());
}

// Every malformed command exits with 2, prints nothing on out, explains itself on err and leaves
// the registry untouched.
TEST(SettingsCommand, WrongArgumentsExitTwoAndWriteNothing) {
    struct Row {
        std::vector<std::string> arguments;
        std::string message;
    };
    // The usage line is appended to the messages about argument shape; messages about unknown
    // names get the list of settings instead.
    const std::string usage = "; use: kelvora settings [set NAME VALUE | unset NAME]\n";
    const std::string unknown = "; the settings are Baud, Paridad, StopBits, Protocolo, tt and "
                                "Ports.COM<n>\n";
    const std::string path = ": an absolute device path such as /dev/ttyUSB0\n";
    // Some rows give only the start of a message. The Baud refusals continue past "for Baud:", and
    // only the prefix is compared. COM0 and a port number too large to hold count as unknown
    // names, not as bad values.
    const Row rows[] = {
        {{"show"}, "kelvora settings: unknown action \"show\"" + usage},
        {{"set", "Baud"}, "kelvora settings set: NAME and VALUE expected" + usage},
        {{"set", "Baud", "9600", "x"}, "kelvora settings set: NAME and VALUE expected" + usage},
        {{"unset"}, "kelvora settings unset: NAME expected" + usage},
        {{"set", "Speed", "9600"}, "kelvora settings: unknown setting \"Speed\"" + unknown},
        {{"unset", "Ports"}, "kelvora settings: unknown setting \"Ports\"" + unknown},
        {{"set", "Ports.COM0", "/dev/x"},
         "kelvora settings: unknown setting \"Ports.COM0\"" + unknown},
        {{"set", "Ports.COMx", "/dev/x"},
         "kelvora settings: unknown setting \"Ports.COMx\"" + unknown},
        {{"set", "Ports.COM99999999999", "/dev/x"},
         "kelvora settings: unknown setting \"Ports.COM99999999999\"" + unknown},
        {{"set", "Baud", "9601"}, "kelvora settings: bad value \"9601\" for Baud: a line speed"},
        {{"set", "Baud", "-9600"}, "kelvora settings: bad value \"-9600\" for Baud:"},
        {{"set", "Baud", "9600 "}, "kelvora settings: bad value \"9600 \" for Baud:"},
        {{"set", "Paridad", "5"},
         "kelvora settings: bad value \"5\" for Paridad: 0 to 4, or none, odd, even, mark, "
         "space\n"},
        {{"set", "StopBits", "0"}, "kelvora settings: bad value \"0\" for StopBits: 1 or 2\n"},
        {{"set", "Protocolo", "2"},
         "kelvora settings: bad value \"2\" for Protocolo: 0, 1, oma or hoya\n"},
        {{"set", "tt", "27"},
         "kelvora settings: bad value \"27\" for tt: 23 or 25 (the preferred trace format 1 or "
         "3, plus 22: the formats a scan can accept)\n"},
        {{"set", "tt", ""}, "kelvora settings: bad value \"\" for tt:"},
        {{"set", "Ports.COM3", "ttyUSB0"},
         "kelvora settings: bad value \"ttyUSB0\" for Ports.COM3" + path},
        {{"set", "Ports.COM3", ""}, "kelvora settings: bad value \"\" for Ports.COM3" + path},
    };
    // Each row gets a fresh folder, so any write by a refused command would show up in Entries().
    for (const Row& row : rows) {
        SCOPED_TRACE(::testing::PrintToString(row.arguments));
        const RegistryTestFolder folder;
        const Outcome outcome = Settings(row.arguments);
        EXPECT_EQ(outcome.code, 2);
        EXPECT_EQ(outcome.out, "");
        // An rfind starting at position 0 is a prefix test, so a row may state only the beginning
        // of the message.
        EXPECT_EQ(outcome.err.rfind(row.message, 0), 0u) << outcome.err;
        // Whatever the message is, it must end with a newline.
        EXPECT_EQ(outcome.err.back(), '\n');
        EXPECT_TRUE(folder.Entries().empty());
    }
}

// One table of rules: a stored value that a scan cannot use is marked in the show with what
// the scan does instead, and `set` refuses exactly those values.
TEST(SettingsCommand, ShowMarksWhatAScanCannotUseAndSetRefusesIt) {
    // Each row is used twice: once as a stored dword that the show must describe, and once as the
    // decimal argument of `set`.
    struct Row {
        const char* name;
        std::uint32_t stored;
        std::string shown; // the line of the show
        bool settable;
    };
    // The shared ending for Baud and Paridad values that make a scan fail when it opens the port.
    const std::string openFails = "a scan fails to open the port)\n";
    // The Baud rows show the accepted range: 50 and 2000000 pass, while 0, 9601 and 4000000 are
    // not speeds the serial port has. Values above 255 for Paridad and Protocolo fall back to
    // their low byte: 258 gives 2, even, and 256 gives 0, OMA.
    const Row rows[] = {
        {"Baud", 9600, "Baud        9600\n", true},
        {"Baud", 50, "Baud        50\n", true},
        {"Baud", 2000000, "Baud        2000000\n", true},
        {"Baud", 0, "Baud        0 (not usable: not a speed the serial port has; " + openFails,
         false},
        {"Baud", 9601,
         "Baud        9601 (not usable: not a speed the serial port has; " + openFails, false},
        {"Baud", 4000000,
         "Baud        4000000 (not usable: not a speed the serial port has; " + openFails, false},
        {"Baud", 0xFFFFFFFF,
         "Baud        4294967295 (not usable: not a speed the serial port has; " + openFails,
         false},
        {"Paridad", 0, "Paridad     0 (none)\n", true},
        {"Paridad", 3, "Paridad     3 (mark)\n", true},
        {"Paridad", 4, "Paridad     4 (space)\n", true},
        {"Paridad", 5, "Paridad     5 (not usable: no such parity; " + openFails, false},
        {"Paridad", 258,
         "Paridad     258 (not usable: no such parity; a scan uses its low byte, 2: even)\n",
         false},
        {"StopBits", 1, "StopBits    1 (one stop bit)\n", true},
        {"StopBits", 0, "StopBits    0 (not usable: 1 or 2 expected; a scan uses one stop bit)\n",
         false},
        {"StopBits", 3, "StopBits    3 (not usable: 1 or 2 expected; a scan uses one stop bit)\n",
         false},
        {"Protocolo", 0, "Protocolo   0 (OMA)\n", true},
        {"Protocolo", 1, "Protocolo   1 (HOYA)\n", true},
        {"Protocolo", 2, "Protocolo   2 (not usable: 0 or 1 expected; a scan uses OMA)\n", false},
        {"Protocolo", 256,
         "Protocolo   256 (not usable: 0 or 1 expected; a scan uses its low byte, 0: OMA)\n",
         false},
        {"tt", 23, "tt          23 (preferred trace format 1)\n", true},
        {"tt", 25, "tt          25 (preferred trace format 3)\n", true},
        {"tt", 22,
         "tt          22 (not usable: preferred trace format 0; a scan refuses every format "
         "offer and names no format)\n",
         false},
        {"tt", 24,
         "tt          24 (not usable: preferred trace format 2, which the format choice never "
         "accepts (only 1 and 3); a scan prefers no format)\n",
         false},
        {"tt", 0,
         "tt          0 (not usable: preferred trace format -22, which the format choice never "
         "accepts (only 1 and 3); a scan prefers no format)\n",
         false},
    };
    for (const Row& row : rows) {
        // The same number is used in decimal for `set` and in hex (through Hex) for the stored
        // dword.
        const std::string number = std::to_string(row.stored);
        SCOPED_TRACE(std::string(row.name) + " " + number);
        {
            // This folder lives only inside the braces, so the `set` below starts from an empty
            // registry.
            const RegistryTestFolder folder;
            folder.WriteHive(std::string("Windows Registry Editor Version 5.00\n"
                                         "[HKEY_CURRENT_USER\\Software\\Ulvek\\Kelvora]\n\"") +
                             row.name + "\"=dword:" + Hex(row.stored) + "\n");
            const Outcome shown = Settings({});
            EXPECT_EQ(shown.code, 0);
            // Searching for a newline before the expected line anchors it to the start of a line
            // of the show.
            EXPECT_NE(shown.out.find("\n" + row.shown), std::string::npos) << shown.out;
        }
        // A fresh folder for the `set` half of the row.
        const RegistryTestFolder folder;
        const Outcome set = Settings({"set", row.name, number});
        // A value the show calls usable must be accepted, and `set` then prints exactly the show's
        // line. A value the show marks as unusable must be refused with code 2 and must write
        // nothing.
        EXPECT_EQ(set.code, row.settable ? 0 : 2) << set.err;
        if (row.settable) {
            EXPECT_EQ(set.out, row.shown);
        } else {
            EXPECT_TRUE(folder.Entries().empty());
        }
    }
}

// What the notes on "tt" say of a scan, seen in the format choice itself.
TEST(SettingsCommand, FormatTypeNotesHoldForTheFormatChoice) {
    // Runs the format choice on a new job with the given preferred format. This is the format that
    // tt names once 22 is subtracted.
    const auto chosen = [](std::int32_t preferredFormat) {
        TFrameJob job;
        job.preferredFormat = preferredFormat;
        // The offers come in the order 1, 3, 1, all with 400 points, so a preference for either
        // format must hold out against a later offer of the other.
        for (const char* offer : {"1;400;E;B;F", "3;400;E;B;F", "1;400;E;B;F"}) {
            OfferTraceFormat(job, offer);
        }
        // -1 stands for "nothing chosen" and cannot be confused with a format number.
        return job.traceFormatChosen ? job.traceFormat : -1;
    };
    EXPECT_EQ(chosen(3), 3);  // tt 25: format 3, once in force, is kept
    EXPECT_EQ(chosen(1), 1);  // tt 23: format 1 is kept against the offer of 3
    EXPECT_EQ(chosen(0), -1); // tt 22: every offer refused
    EXPECT_EQ(chosen(2), 1);  // tt 24: no preference, the last offer of as many points wins
    EXPECT_EQ(chosen(5), 1);  // tt 27: likewise
}

// Failures of the store itself exit with 1, unlike the argument errors, which exit with 2.
TEST(SettingsCommand, StoreThatCannotBeWrittenExitsOne) {
    const RegistryTestFolder folder;
    { std::ofstream plain(folder.Path() / "plain"); }
    // The registry folder would have to sit below a regular file, so creating it fails with
    // ENOTDIR ("Not a directory").
    const RegistryStore belowFile(folder.Path() / "plain" / "registry");
    std::ostringstream out;
    std::ostringstream err;
    // This overload takes an explicit store instead of the registry of the environment.
    EXPECT_EQ(RunSettings(belowFile, {"set", "Baud", "19200"}, out, err), 1);
    EXPECT_EQ(out.str(), "");
    EXPECT_EQ(err.str(), "kelvora settings: Baud not saved: cannot create the registry folder \"" +
                             belowFile.Folder().string() + "\": Not a directory\n");

    // A valid hive whose HKEY_CURRENT_USER has no Software key.
    folder.WriteHive("Windows Registry Editor Version 5.00\n[HKEY_CURRENT_USER\\Other]\n");
    const Outcome noSoftware = Settings({"set", "Ports.COM1", "/dev/ttyUSB1"});
    EXPECT_EQ(noSoftware.code, 1);
    // `set` does not create the missing parent key; it names it in the error instead.
    EXPECT_EQ(noSoftware.err, "kelvora settings: Ports.COM1 not saved: the key "
                              "HKEY_CURRENT_USER\\Software does not exist\n");
}

// The registry's warnings reach the user: a hive that does not parse is kept aside, and the
// command says so on its error stream, as the scan does.
TEST(SettingsCommand, HiveKeptAsideIsToldOnTheErrorStream) {
    // An unparseable hive is moved aside with a warning, a fresh hive replaces it, and the command
    // still succeeds.
    const RegistryTestFolder folder;
    folder.WriteHive("not a hive\n");
    const Outcome set = Settings({"set", "Baud", "19200"});
    EXPECT_EQ(set.code, 0);
    // The name under which the hive was kept is not fixed, so only the text before it and the
    // ending after it are checked.
    const std::string start = "kelvora: warning: the registry hive \"" +
                              folder.HiveFile().string() +
                              "\" does not parse (line 1: the header \"Windows Registry Editor "
                              "Version 5.00\" is missing); it was kept as \"";
    EXPECT_EQ(set.err.rfind(start, 0), 0u) << set.err;
    EXPECT_NE(set.err.find("\" and a fresh hive is started\n"), std::string::npos) << set.err;
    // The value was written to the fresh hive that replaced the unparseable one.
    EXPECT_EQ(PortSettingsStore(folder.Store()).Load().speed, 19200);

    // A scan that is bound to fail, on a device that does not exist, must still print the same
    // warning first.
    folder.WriteHive("not a hive either\n");
    ScanRequest request;
    request.port = 3;
    request.device = "/dev/kelvora-no-such-device";
    std::ostringstream out;
    std::ostringstream err;
    // The scan exits with 2, yet its error stream begins with the identical warning about the
    // hive.
    EXPECT_EQ(RunScan(request, out, err, false), 2);
    EXPECT_EQ(err.str().rfind(start, 0), 0u) << err.str();
}

} // namespace
} // namespace kelvora
