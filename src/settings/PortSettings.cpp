/*
 * Keeps the port settings in the current user's registry and maps port numbers to devices. Load
 * and every single-value write call OpenSettingsKey afresh, which creates the key's lower levels
 * when they are missing; DeviceForPort uses FindSettingsKey, which only opens. Load starts from a
 * default PortSettings and takes each stored integer, writing back the default of any value it
 * cannot take. The three Change methods turn a list selection into a field and write that one
 * value. Every failed open or write goes through Warn, which lets one line per store object reach
 * the sink.
 */
#include "settings/PortSettings.h"

#include "link/ComRs232.h"
#include "trace/Numeric.h"

#include <algorithm>
#include <cstdio>
#include <utility>

namespace kelvora {
namespace {

constexpr std::string_view kSettingsPath[] = {"Software", "Ulvek", "Kelvora"};

// The registry holds unsigned 32-bit integers, so a setting of -1 is stored as 4294967295 and read
// back as -1.
std::int32_t AsInt32(std::uint32_t stored) {
    return static_cast<std::int32_t>(stored);
}
std::uint32_t AsDword(std::int32_t setting) {
    return static_cast<std::uint32_t>(setting);
}

} // namespace

bool IsLineSpeed(std::int64_t bitsPerSecond) {
    return std::find(kLineSpeeds.begin(), kLineSpeeds.end(), bitsPerSecond) != kLineSpeeds.end();
}

std::string LineSpeedList() {
    std::string list;
    for (std::size_t i = 0; i < kLineSpeeds.size(); ++i) {
        // There is no separator before the first speed, " or " before the last, and ", "
        // elsewhere: speeds 50, 75 and 110 would give "50, 75 or 110", and a single speed gives
        // just the number.
        list += i == 0 ? "" : i + 1 == kLineSpeeds.size() ? " or " : ", ";
        list += std::to_string(kLineSpeeds[i]);
    }
    return list;
}

LineSettings ToLineSettings(const PortSettings& settings) {
    return LineSettings{settings.speed, 8, settings.parity, settings.stopBits};
}

int ProtocolItemIndex(const PortSettings& settings) {
    // protocol is unsigned, so only 0 and 1 map to items, and 2 or more gives -1.
    return settings.protocol <= 1 ? settings.protocol : -1;
}

int ParityItemIndex(const PortSettings& settings) {
    return settings.parity >= 0 && settings.parity <= 2 ? settings.parity : -1;
}

int StopBitsItemIndex(const PortSettings& settings) {
    // Stop bits 1 and 2 select items 0 and 1; any other stored count selects nothing.
    return settings.stopBits == 1 || settings.stopBits == 2 ? settings.stopBits - 1 : -1;
}

Result<RegistryKey> OpenSettingsKey(const RegistryStore& store) {
    const RegistryKey root = store.Root(RegistryHive::CurrentUser);
    // "Software" belongs to the user's hive: it is opened, never created.
    std::optional<RegistryKey> software = root.OpenSubKey(kSettingsPath[0]);
    if (!software) {
        return Status::Failure(ErrorCode::NotFound, "the key " + root.Path() + "\\" +
                                                        std::string(kSettingsPath[0]) +
                                                        " does not exist");
    }
    Result<RegistryKey> key = std::move(*software);
    // Each remaining level is created under the one before. The loop ends at the first failure,
    // and that failure's status is what is returned.
    for (std::size_t level = 1; level < std::size(kSettingsPath) && key; ++level) {
        key = key->CreateSubKey(kSettingsPath[level]);
    }
    return key;
}

std::optional<RegistryKey> FindSettingsKey(const RegistryStore& store) {
    std::optional<RegistryKey> key = store.Root(RegistryHive::CurrentUser);
    // A missing level leaves key empty and ends the walk, so the result is the whole key or
    // nothing.
    for (std::size_t level = 0; level < std::size(kSettingsPath) && key; ++level) {
        key = key->OpenSubKey(kSettingsPath[level]);
    }
    return key;
}

PortSettingsStore::PortSettingsStore() : PortSettingsStore(RegistryStore::FromEnvironment()) {}

PortSettingsStore::PortSettingsStore(RegistryStore store, WarningSink sink)
    : store_(std::move(store)), sink_(std::move(sink)) {}

PortSettings PortSettingsStore::Load() {
    PortSettings settings;
    const Result<RegistryKey> key = OpenSettingsKey(store_);
    if (!key) {
        Warn(key.GetStatus().message);
        return settings;
    }
    // Each value in turn: taken when it is an integer, else the setting's current value is
    // written over whatever was there.
    const auto load = [&](std::string_view name, std::uint32_t current, auto take) {
        if (const std::optional<std::uint32_t> stored = key->ReadDword(name)) {
            take(*stored);
            return;
        }
        // Only a value that could not be read as an integer is rewritten; one that was taken is
        // left as it is.
        const Status written = key->WriteDword(name, current);
        if (!written.Ok()) {
            Warn(written.message);
        }
    };
    load(kBaudValue, AsDword(settings.speed),
         [&](std::uint32_t stored) { settings.speed = AsInt32(stored); });
    load(kParityValue, AsDword(settings.parity),
         [&](std::uint32_t stored) { settings.parity = AsInt32(stored); });
    load(kStopBitsValue, AsDword(settings.stopBits),
         [&](std::uint32_t stored) { settings.stopBits = AsInt32(stored); });
    // protocol is a byte. It is passed as its integer value, and only the low byte of a stored
    // value is kept, so 257 gives 1.
    load(kProtocolValue, settings.protocol, [&](std::uint32_t stored) {
        settings.protocol = static_cast<std::uint8_t>(stored & 0xFFu);
    });
    // The format is stored with its offset: the default 3 is written as 25, and a stored 27 is
    // read back as 5.
    load(kFormatTypeValue, AsDword(WrapAdd(settings.preferredFormat, kFormatTypeOffset)),
         [&](std::uint32_t stored) {
             settings.preferredFormat = WrapAdd(AsInt32(stored), -kFormatTypeOffset);
         });
    return settings;
}

void PortSettingsStore::ChangeProtocol(PortSettings& settings, int itemIndex) {
    if (itemIndex < 0) {
        return;
    }
    settings.protocol = static_cast<std::uint8_t>(itemIndex & 0xFF);
    // The full index is written while the field keeps only its low byte; any non-negative index is
    // accepted.
    WriteOne(kProtocolValue, AsDword(itemIndex));
}

void PortSettingsStore::ChangeParity(PortSettings& settings, int itemIndex) {
    if (itemIndex < 0) {
        return;
    }
    settings.parity = itemIndex;
    WriteOne(kParityValue, AsDword(itemIndex));
}

void PortSettingsStore::ChangeStopBits(PortSettings& settings, int itemIndex) {
    if (itemIndex < 0) {
        return;
    }
    // List index 0 means one stop bit, so index 1 stores and writes 2.
    settings.stopBits = WrapAdd(itemIndex, 1);
    WriteOne(kStopBitsValue, AsDword(settings.stopBits));
}

void PortSettingsStore::WriteOne(std::string_view name, std::uint32_t value) {
    // The key is opened for each write, so levels removed since Load are created again. A failure
    // to open is reported the same way as a failed write.
    const Result<RegistryKey> key = OpenSettingsKey(store_);
    const Status status = key ? key->WriteDword(name, value) : key.GetStatus();
    if (!status.Ok()) {
        Warn(status.message);
    }
}

void PortSettingsStore::Warn(const std::string& reason) {
    if (warned_) {
        return;
    }
    // The flag is set before the sink is checked, so a store without a sink is also marked as
    // warned.
    warned_ = true;
    if (sink_) {
        sink_("kelvora: the port settings were not saved: " + reason + "\n");
    }
}

std::string DeviceForPort(int portNumber) {
    return DeviceForPort(RegistryStore::FromEnvironment(), portNumber);
}

std::string DeviceForPort(const RegistryStore& store, int portNumber) {
    if (portNumber >= 1) {
        const std::optional<RegistryKey> settings = FindSettingsKey(store);
        const std::optional<RegistryKey> ports =
            settings ? settings->OpenSubKey(kPortsKey) : std::nullopt;
        if (ports) {
            // Port 3 is looked up as the text value "COM3"; an empty text counts as absent.
            std::optional<std::string> device = ports->ReadText("COM" + std::to_string(portNumber));
            if (device && !device->empty()) {
                return std::move(*device);
            }
        }
    }
    return DefaultDeviceForPort(portNumber);
}

} // namespace kelvora
