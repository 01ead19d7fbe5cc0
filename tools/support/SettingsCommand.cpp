/*
 * Implements `kelvora settings`. With no arguments it shows the five port settings and the
 * Ports.COM<n> device mappings from the registry store. `set NAME VALUE` validates a value and
 * writes it, and `unset NAME` deletes one. The table returned by Settings() is shared: the show
 * annotates stored values through each entry's usable and describe, and set accepts text through
 * its words and usable. FindTarget resolves a name, ignoring ASCII case, either to one of these
 * settings or to a port. Exit codes are 0 when done, 1 when the store fails and 2 for a usage
 * error.
 */
#include "support/SettingsCommand.h"

#include "settings/PortSettings.h"
#include "support/StreamSink.h"

#include <algorithm>
#include <array>
#include <cstdint>
#include <optional>
#include <string_view>
#include <vector>

namespace kelvora {
namespace {

constexpr int kDone = 0;
constexpr int kStoreFailure = 1;
constexpr int kUsageError = 2;
// Names are padded to 12 columns, and a longer name still gets one space before its value.
constexpr std::size_t kNameColumn = 12;
// A device path for a port may be at most 4095 bytes.
constexpr std::size_t kMaxDevicePath = 4095;

constexpr char kUsage[] = "use: kelvora settings [set NAME VALUE | unset NAME]";
constexpr char kKnownNames[] = "Baud, Paridad, StopBits, Protocolo, tt and Ports.COM<n>";

// Folds ASCII letters only, with no locale; every other byte compares as it is.
char Fold(char c) {
    return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c;
}

bool EqualsFolded(std::string_view a, std::string_view b) {
    return a.size() == b.size() && std::equal(a.begin(), a.end(), b.begin(),
                                              [](char x, char y) { return Fold(x) == Fold(y); });
}

// Decimal digits only, at most 10 of them.
std::optional<std::uint64_t> Decimal(std::string_view text) {
    // Ten digits reach at most 9999999999, which fits 64 bits. The caller rejects anything above
    // UINT32_MAX, so "4294967296" passes here and fails there. Signs, spaces and an empty text are
    // refused.
    if (text.empty() || text.size() > 10) {
        return std::nullopt;
    }
    std::uint64_t value = 0;
    for (char c : text) {
        if (c < '0' || c > '9') {
            return std::nullopt;
        }
        value = value * 10 + static_cast<std::uint64_t>(c - '0');
    }
    return value;
}

constexpr std::array<const char*, 5> kParityNames = {"none", "odd", "even", "mark", "space"};

const char* ProtocolName(std::uint32_t lowByte) {
    // The session runs HOYA for 1 and OMA for any other byte.
    return lowByte == 1 ? "HOYA" : "OMA";
}

// One setting's rules, shared by the show and by `set`:
// - usable(stored): empty when a scan uses the stored value as it means; otherwise why it
//   cannot and what a scan does with it instead. `set` writes only usable values.
// - describe(stored): what a usable value means (empty: the number says it).
struct Setting {
    std::string_view name;
    std::uint32_t defaultValue;          // as a console writes it when missing
    const char* expected;                // the values `set` takes
    std::vector<std::string_view> words; // stand for 0, 1, ... in `set`
    std::string (*usable)(std::uint32_t);
    std::string (*describe)(std::uint32_t);
};

std::string UsableSpeed(std::uint32_t stored) {
    return IsLineSpeed(static_cast<std::int32_t>(stored))
               ? std::string()
               : "not a speed the serial port has; a scan fails to open the port";
}

std::string DescribeSpeed(std::uint32_t) {
    return {};
}

// 0 to 4 (mark and space too: the port has them); the port takes the low byte of others.
std::string UsableParity(std::uint32_t stored) {
    // Stored 258 has low byte 2, so the note says a scan uses "even". Stored 300 has low byte 44,
    // which names no parity, so the port fails to open.
    if (stored < kParityNames.size()) {
        return {};
    }
    const std::uint32_t low = stored & 0xFFu;
    return low < kParityNames.size() ? "no such parity; a scan uses its low byte, " +
                                           std::to_string(low) + ": " + kParityNames[low]
                                     : "no such parity; a scan fails to open the port";
}

std::string DescribeParity(std::uint32_t stored) {
    return stored < kParityNames.size() ? kParityNames[stored] : "";
}

std::string UsableStopBits(std::uint32_t stored) {
    return stored == 1 || stored == 2 ? std::string() : "1 or 2 expected; a scan uses one stop bit";
}

std::string DescribeStopBits(std::uint32_t stored) {
    return stored == 2 ? "two stop bits" : "one stop bit";
}

// The setting is a byte: the session keeps the low byte and runs HOYA only for 1.
std::string UsableProtocol(std::uint32_t stored) {
    // Stored 257 gives "its low byte, 1: " followed by that protocol's name. Stored 2 equals its
    // own low byte, so the low-byte phrase is left out.
    if (stored <= 1) {
        return {};
    }
    const std::uint32_t low = stored & 0xFFu;
    return "0 or 1 expected; a scan uses " +
           (low == stored ? std::string() : "its low byte, " + std::to_string(low) + ": ") +
           ProtocolName(low);
}

std::string DescribeProtocol(std::uint32_t stored) {
    return ProtocolName(stored);
}

// The format choice accepts offers of formats 1 and 3 only, and refuses other formats
// while the preferred one is in force; the format in force starts at 0. So only 1 and 3
// are preferences: 0 makes every offer refused, any other number prefers nothing.
std::string UsableFormatType(std::uint32_t stored) {
    // The stored value is read as a signed 32-bit number before kFormatTypeOffset is subtracted,
    // and 64 bits keep that subtraction from overflowing.
    const std::int64_t preferred =
        static_cast<std::int64_t>(static_cast<std::int32_t>(stored)) - kFormatTypeOffset;
    if (preferred == 1 || preferred == 3) {
        return {};
    }
    return "preferred trace format " + std::to_string(preferred) +
           (preferred == 0 ? "; a scan refuses every format offer and names no format"
                           : ", which the format choice never accepts (only 1 and 3); a scan "
                             "prefers no format");
}

std::string DescribeFormatType(std::uint32_t stored) {
    return "preferred trace format " +
           std::to_string(static_cast<std::int64_t>(static_cast<std::int32_t>(stored)) -
                          kFormatTypeOffset);
}

const std::array<Setting, 5>& Settings() {
    // Function-local statics are built once on first use. `speeds` is static so that its c_str()
    // stays valid for as long as the table points at it. The table order is the order the show
    // lists.
    static const PortSettings defaults;
    static const std::string speeds = "a line speed in bits per second: " + LineSpeedList();
    static const std::array<Setting, 5> settings = {{
        {kBaudValue,
         static_cast<std::uint32_t>(defaults.speed),
         speeds.c_str(),
         {},
         UsableSpeed,
         DescribeSpeed},
        {kParityValue,
         static_cast<std::uint32_t>(defaults.parity),
         "0 to 4, or none, odd, even, mark, space",
         {kParityNames.begin(), kParityNames.end()},
         UsableParity,
         DescribeParity},
        {kStopBitsValue,
         static_cast<std::uint32_t>(defaults.stopBits),
         "1 or 2",
         {},
         UsableStopBits,
         DescribeStopBits},
        {kProtocolValue,
         defaults.protocol,
         "0, 1, oma or hoya",
         {"oma", "hoya"},
         UsableProtocol,
         DescribeProtocol},
        {kFormatTypeValue,
         static_cast<std::uint32_t>(defaults.preferredFormat + kFormatTypeOffset),
         "23 or 25 (the preferred trace format 1 or 3, plus 22: the formats a scan can accept)",
         {},
         UsableFormatType,
         DescribeFormatType},
    }};
    return settings;
}

// What `set` writes for a text: one of the setting's words, or a decimal number that a scan
// can use.
std::optional<std::uint32_t> ParseSetting(const Setting& setting, std::string_view text) {
    // Words come first, and a word's position is the value written: for Paridad, "EVEN" gives 2
    // and "space" gives 4. Otherwise the text must be a decimal number that fits 32 bits and that
    // usable() accepts.
    std::uint32_t index = 0;
    for (std::string_view word : setting.words) {
        if (EqualsFolded(text, word)) {
            return index;
        }
        ++index;
    }
    const std::optional<std::uint64_t> number = Decimal(text);
    if (!number || *number > UINT32_MAX ||
        !setting.usable(static_cast<std::uint32_t>(*number)).empty()) {
        return std::nullopt;
    }
    return static_cast<std::uint32_t>(*number);
}

// The note of a stored integer: its meaning, or why a scan cannot use it.
std::string StoredNote(const Setting& setting, std::uint32_t stored) {
    const std::string problem = setting.usable(stored);
    return problem.empty() ? setting.describe(stored) : "not usable: " + problem;
}

// What a NAME on the command line stands for: one of the five settings, or a port.
struct Target {
    const Setting* setting = nullptr;
    std::string port;  // "COM<n>" when the target is a port
    std::string shown; // the name as the show lists it
};

// Settings are matched first. A name like "PORTS.COM3" then matches the "ports.com" prefix and
// gives port "COM3", shown as kPortsKey plus ".COM3". Leading zeros drop, so "ports.com03" is also
// COM3. Zero, numbers above 2147483647 and a bare prefix are refused.
std::optional<Target> FindTarget(std::string_view name) {
    for (const Setting& setting : Settings()) {
        if (EqualsFolded(name, setting.name)) {
            return Target{&setting, {}, std::string(setting.name)};
        }
    }
    constexpr std::string_view kPortsPrefix = "ports.com";
    if (name.size() > kPortsPrefix.size() &&
        EqualsFolded(name.substr(0, kPortsPrefix.size()), kPortsPrefix)) {
        const std::optional<std::uint64_t> number = Decimal(name.substr(kPortsPrefix.size()));
        if (number && *number >= 1 && *number <= 2147483647u) {
            std::string port = "COM" + std::to_string(*number);
            return Target{nullptr, port, std::string(kPortsKey) + "." + port};
        }
    }
    return std::nullopt;
}

void PrintLine(std::ostream& out, std::string_view name, const std::string& value,
               const std::string& note) {
    // With a name of four characters, the value starts at column 12. An empty value puts the note
    // in parentheses with no leading space.
    std::string line(name);
    line.resize(std::max(kNameColumn, line.size() + 1), ' ');
    line += value;
    if (!note.empty()) {
        line += (value.empty() ? "(" : " (") + note + ")";
    }
    out << line << '\n';
}

void PrintSetting(std::ostream& out, const Setting& setting,
                  const std::optional<RegistryKey>& key) {
    // Only a DWORD value counts as stored. A missing key, a missing value or a value of another
    // type all show the default with a note saying why.
    const std::optional<RegistryValue> stored =
        key ? key->ReadValue(setting.name) : std::optional<RegistryValue>();
    if (stored && stored->type == RegistryType::Dword) {
        PrintLine(out, setting.name, std::to_string(stored->dword),
                  StoredNote(setting, stored->dword));
        return;
    }
    std::string note = setting.describe(setting.defaultValue);
    note += note.empty() ? "" : "; ";
    note += stored ? "the stored value is not an integer: a console writes this default over it"
                   : "not stored: the default";
    PrintLine(out, setting.name, std::to_string(setting.defaultValue), note);
}

void PrintPorts(std::ostream& out, const std::optional<RegistryKey>& key) {
    // Every value under the Ports subkey is listed, with non-text values marked as unused. When
    // there are none, a single "none" line is printed.
    const std::optional<RegistryKey> ports = key ? key->OpenSubKey(kPortsKey) : std::nullopt;
    bool any = false;
    if (ports) {
        for (const auto& [name, value] : ports->Values()) {
            const std::string shown = std::string(kPortsKey) + "." + name;
            if (value.type == RegistryType::Text) {
                PrintLine(out, shown, value.data, "");
            } else {
                PrintLine(out, shown, "", "not a text: not used");
            }
            any = true;
        }
    }
    if (!any) {
        PrintLine(out, kPortsKey, "none", "COM<n> opens /dev/ttyS<n-1>");
    }
}

int Show(const RegistryStore& store, std::ostream& out) {
    // The show returns 0 even when no settings key exists; every setting then shows its default.
    const std::optional<RegistryKey> key = FindSettingsKey(store);
    out << "HKEY_CURRENT_USER\\Software\\Ulvek\\Kelvora";
    if (store.Folder().empty()) {
        out << " (no registry folder: set KELVORA_REGISTRY_DIR or HOME)\n";
    } else {
        out << " in \"" << store.HiveFile(RegistryHive::CurrentUser).string() << "\"\n";
    }
    for (const Setting& setting : Settings()) {
        PrintSetting(out, setting, key);
    }
    PrintPorts(out, key);
    return kDone;
}

std::optional<Target> TargetOrError(std::string_view name, std::ostream& err) {
    std::optional<Target> target = FindTarget(name);
    if (!target) {
        err << "kelvora settings: unknown setting \"" << name << "\"; the settings are "
            << kKnownNames << "\n";
    }
    return target;
}

int Set(const RegistryStore& store, std::string_view name, std::string_view text, std::ostream& out,
        std::ostream& err) {
    // The name and value are both checked before the store is opened, so a bad input never creates
    // a key.
    const std::optional<Target> target = TargetOrError(name, err);
    if (!target) {
        return kUsageError;
    }
    std::optional<std::uint32_t> number;
    if (target->setting != nullptr) {
        number = ParseSetting(*target->setting, text);
        if (!number) {
            err << "kelvora settings: bad value \"" << text << "\" for " << target->shown << ": "
                << target->setting->expected << "\n";
            return kUsageError;
        }
    } else if (text.empty() || text.front() != '/' || text.size() > kMaxDevicePath) {
        err << "kelvora settings: bad value \"" << text << "\" for " << target->shown
            << ": an absolute device path such as /dev/ttyUSB0\n";
        return kUsageError;
    }

    // For a port, the Ports subkey is created under the settings key. A failure to open or create
    // it becomes the status reported below.
    Result<RegistryKey> key = OpenSettingsKey(store);
    if (key && target->setting == nullptr) {
        key = key->CreateSubKey(kPortsKey);
    }
    const Status status = !key ? key.GetStatus()
                          : target->setting != nullptr
                              ? key->WriteDword(target->setting->name, *number)
                              : key->WriteText(target->port, text);
    if (!status.Ok()) {
        err << "kelvora settings: " << target->shown << " not saved: " << status.message << "\n";
        return kStoreFailure;
    }
    if (target->setting != nullptr) {
        // Echoes the written value with describe(); usable() already passed during parsing.
        PrintLine(out, target->shown, std::to_string(*number), target->setting->describe(*number));
    } else {
        PrintLine(out, target->shown, std::string(text), "");
    }
    return kDone;
}

int Unset(const RegistryStore& store, std::string_view name, std::ostream& out, std::ostream& err) {
    const std::optional<Target> target = TargetOrError(name, err);
    if (!target) {
        return kUsageError;
    }
    // Keys are looked up here, not created. A missing settings key or Ports subkey becomes
    // NotFound and reports "was not stored" with exit 0.
    std::optional<RegistryKey> key = FindSettingsKey(store);
    if (key && target->setting == nullptr) {
        key = key->OpenSubKey(kPortsKey);
    }
    const Status status =
        key ? key->DeleteValue(target->setting != nullptr ? target->setting->name
                                                          : std::string_view(target->port))
            : Status::Failure(ErrorCode::NotFound, {});
    if (status.error == ErrorCode::NotFound) {
        out << target->shown << " was not stored\n";
        return kDone;
    }
    if (!status.Ok()) {
        err << "kelvora settings: " << target->shown << " not removed: " << status.message << "\n";
        return kStoreFailure;
    }
    out << target->shown << " removed\n";
    return kDone;
}

} // namespace

int RunSettings(const std::vector<std::string>& arguments, std::ostream& out, std::ostream& err) {
    // Uses the store chosen by the environment, with its complaints going to err.
    return RunSettings(RegistryStore::FromEnvironment(StreamSink(err)), arguments, out, err);
}

int RunSettings(const RegistryStore& store, const std::vector<std::string>& arguments,
                std::ostream& out, std::ostream& err) {
    if (arguments.empty()) {
        return Show(store, out);
    }
    const std::string& action = arguments[0];
    // Only the exact argument counts dispatch: "set" with two operands or "unset" with one. A
    // wrong count gets its own message.
    if (action == "set" && arguments.size() == 3) {
        return Set(store, arguments[1], arguments[2], out, err);
    }
    if (action == "unset" && arguments.size() == 2) {
        return Unset(store, arguments[1], out, err);
    }
    if (action == "set" || action == "unset") {
        err << "kelvora settings " << action << ": "
            << (action == "set" ? "NAME and VALUE expected" : "NAME expected") << "; " << kUsage
            << "\n";
    } else {
        err << "kelvora settings: unknown action \"" << action << "\"; " << kUsage << "\n";
    }
    return kUsageError;
}

} // namespace kelvora
