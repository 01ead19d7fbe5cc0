#include "support/SettingsCommand.h"

#include "console/PortSettings.h"

#include <algorithm>
#include <array>
#include <cstdint>
#include <optional>
#include <string_view>

namespace kelvora {
namespace {

constexpr int kDone = 0;
constexpr int kStoreFailure = 1;
constexpr int kUsageError = 2;
constexpr std::size_t kNameColumn = 12;
constexpr std::size_t kMaxDevicePath = 4095;

constexpr char kUsage[] = "use: kelvora settings [set NAME VALUE | unset NAME]";
constexpr char kKnownNames[] = "Baud, Paridad, StopBits, Protocolo, tt and Ports.COM<n>";

// The speeds the serial port has line codes for.
constexpr std::array<std::uint32_t, 26> kSpeeds = {
    50,     75,     110,    134,    150,     200,     300,     600,    1200,
    1800,   2400,   4800,   9600,   19200,   38400,   57600,   115200, 230400,
    460800, 500000, 576000, 921600, 1000000, 1152000, 1500000, 2000000};

char Fold(char c) {
    return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c;
}

bool EqualsFolded(std::string_view a, std::string_view b) {
    return a.size() == b.size() && std::equal(a.begin(), a.end(), b.begin(),
                                              [](char x, char y) { return Fold(x) == Fold(y); });
}

// Decimal digits only, at most 10 of them.
std::optional<std::uint64_t> Decimal(std::string_view text) {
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

// A decimal number within [low, high], or one of `words` (standing for 0, 1, ...).
std::optional<std::uint32_t> NumberOrWord(std::string_view text, std::uint32_t low,
                                          std::uint32_t high,
                                          std::initializer_list<std::string_view> words = {}) {
    std::uint32_t index = 0;
    for (std::string_view word : words) {
        if (EqualsFolded(text, word)) {
            return index;
        }
        ++index;
    }
    const std::optional<std::uint64_t> number = Decimal(text);
    if (!number || *number < low || *number > high) {
        return std::nullopt;
    }
    return static_cast<std::uint32_t>(*number);
}

std::optional<std::uint32_t> ParseSpeed(std::string_view text) {
    const std::optional<std::uint64_t> number = Decimal(text);
    if (!number || std::find(kSpeeds.begin(), kSpeeds.end(), *number) == kSpeeds.end()) {
        return std::nullopt;
    }
    return static_cast<std::uint32_t>(*number);
}

std::optional<std::uint32_t> ParseParity(std::string_view text) {
    return NumberOrWord(text, 0, 4, {"none", "odd", "even", "mark", "space"});
}

std::optional<std::uint32_t> ParseStopBits(std::string_view text) {
    return NumberOrWord(text, 1, 2);
}

std::optional<std::uint32_t> ParseProtocol(std::string_view text) {
    return NumberOrWord(text, 0, 1, {"oma", "hoya"});
}

std::optional<std::uint32_t> ParseFormatType(std::string_view text) {
    return NumberOrWord(text, 23, 26);
}

std::string DescribeSpeed(std::uint32_t) {
    return {};
}

std::string DescribeParity(std::uint32_t stored) {
    constexpr std::array<const char*, 5> kNames = {"none", "odd", "even", "mark", "space"};
    return stored < kNames.size() ? kNames[stored] : "no such parity";
}

std::string DescribeStopBits(std::uint32_t stored) {
    return stored == 2 ? "two stop bits" : "one stop bit";
}

std::string DescribeProtocol(std::uint32_t stored) {
    const std::uint32_t low = stored & 0xFFu;
    const char* name = low == 1 ? "HOYA" : "OMA";
    return low == stored && low <= 1 ? name : "low byte " + std::to_string(low) + ": " + name;
}

std::string DescribeFormatType(std::uint32_t stored) {
    return "preferred trace format " +
           std::to_string(static_cast<std::int64_t>(static_cast<std::int32_t>(stored)) -
                          kFormatTypeOffset);
}

struct Setting {
    std::string_view name;
    std::uint32_t defaultValue; // as a console writes it when missing
    const char* expected;       // the values `set` takes
    std::optional<std::uint32_t> (*parse)(std::string_view);
    std::string (*describe)(std::uint32_t);
};

const std::array<Setting, 5>& Settings() {
    static const PortSettings defaults;
    static const std::array<Setting, 5> settings = {{
        {kBaudValue, static_cast<std::uint32_t>(defaults.speed),
         "a line speed in bits per second: 50, 75, 110, 134, 150, 200, 300, 600, 1200, 1800, "
         "2400, 4800, 9600, 19200, 38400, 57600, 115200, 230400, 460800, 500000, 576000, 921600, "
         "1000000, 1152000, 1500000 or 2000000",
         ParseSpeed, DescribeSpeed},
        {kParityValue, static_cast<std::uint32_t>(defaults.parity),
         "0 to 4, or none, odd, even, mark, space", ParseParity, DescribeParity},
        {kStopBitsValue, static_cast<std::uint32_t>(defaults.stopBits), "1 or 2", ParseStopBits,
         DescribeStopBits},
        {kProtocolValue, defaults.protocol, "0, 1, oma or hoya", ParseProtocol, DescribeProtocol},
        {kFormatTypeValue, static_cast<std::uint32_t>(defaults.preferredFormat + kFormatTypeOffset),
         "23 to 26 (the preferred trace format 1 to 4, plus 22)", ParseFormatType,
         DescribeFormatType},
    }};
    return settings;
}

// What a NAME on the command line stands for: one of the five settings, or a port.
struct Target {
    const Setting* setting = nullptr;
    std::string port;  // "COM<n>" when the target is a port
    std::string shown; // the name as the show lists it
};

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
    const std::optional<RegistryValue> stored =
        key ? key->ReadValue(setting.name) : std::optional<RegistryValue>();
    if (stored && stored->type == RegistryType::Dword) {
        PrintLine(out, setting.name, std::to_string(stored->dword),
                  setting.describe(stored->dword));
        return;
    }
    std::string note = setting.describe(setting.defaultValue);
    note += note.empty() ? "" : "; ";
    note += stored ? "the stored value is not an integer: a console writes this default over it"
                   : "not stored: the default";
    PrintLine(out, setting.name, std::to_string(setting.defaultValue), note);
}

void PrintPorts(std::ostream& out, const std::optional<RegistryKey>& key) {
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
    const std::optional<Target> target = TargetOrError(name, err);
    if (!target) {
        return kUsageError;
    }
    std::optional<std::uint32_t> number;
    if (target->setting != nullptr) {
        number = target->setting->parse(text);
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

    RegistryStatus status;
    std::optional<RegistryKey> key = OpenSettingsKey(store, status);
    if (key && target->setting == nullptr) {
        key = key->CreateSubKey(kPortsKey, status);
    }
    if (key) {
        status = target->setting != nullptr ? key->WriteDword(target->setting->name, *number)
                                            : key->WriteText(target->port, text);
    }
    if (!status.Ok()) {
        err << "kelvora settings: " << target->shown << " not saved: " << status.message << "\n";
        return kStoreFailure;
    }
    if (target->setting != nullptr) {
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
    std::optional<RegistryKey> key = FindSettingsKey(store);
    if (key && target->setting == nullptr) {
        key = key->OpenSubKey(kPortsKey);
    }
    const RegistryStatus status =
        key ? key->DeleteValue(target->setting != nullptr ? target->setting->name
                                                          : std::string_view(target->port))
            : RegistryStatus{RegistryError::NotFound, {}};
    if (status.error == RegistryError::NotFound) {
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
    return RunSettings(RegistryStore::FromEnvironment(), arguments, out, err);
}

int RunSettings(const RegistryStore& store, const std::vector<std::string>& arguments,
                std::ostream& out, std::ostream& err) {
    if (arguments.empty()) {
        return Show(store, out);
    }
    const std::string& action = arguments[0];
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
