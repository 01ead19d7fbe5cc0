// Port settings: the line speed, parity, stop bits, protocol and preferred trace format that
// survive between scans, kept in the current user's registry under
// HKEY_CURRENT_USER\Software\Ulvek\Kelvora as the integers (REG_DWORD) "Baud", "Paridad",
// "StopBits", "Protocolo" and "tt"; and the port map, the texts "COM<n>" = device path under
// the subkey "Ports" of the same key.
//
// Contract
// - Thread: the console's UI thread (loading when a console is built, the three list
//   handlers); the session's worker never touches the registry. DeviceForPort may be
//   called from any thread.
// - The settings key is opened one level at a time: "Software" is only opened, never
//   created (a new user hive holds it, platform/Registry.h); "Ulvek" and "Kelvora" are
//   created when missing.
// - Load reads the five values in the order "Baud", "Paridad", "StopBits", "Protocolo",
//   "tt". A value present as an integer is taken ("Protocolo": its low byte; "tt": minus
//   22, so 27 gives preferredFormat 5); a missing value, or one of another type (a text
//   "Baud"), is replaced by the setting's default written as an integer. Stored values out
//   of range are used as they come.
// - Failures never stop a scan: when the key cannot be opened (no "Software") or created,
//   or a value cannot be written (read-only or missing folder, no rights), the settings
//   keep what they have (the defaults, or what could be read) and one line on the
//   diagnostic sink (silent unless given; the programs print it on stderr) says why the
//   settings were not saved: at most one line per PortSettingsStore object, however many
//   writes failed.
// - Qt-free: the console's lists and the command line use the same store.
// - Item indices: the list handlers store index (protocol, parity) or index + 1 (stop
//   bits) and write that one value. A negative index (a list without selection) is no
//   choice of the user: nothing is stored or written.
#pragma once

#include "link/LineSettings.h"
#include "platform/Diagnostics.h"
#include "platform/Registry.h"
#include "platform/Result.h"

#include <array>
#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>

namespace kelvora {

// The values' names, in the order Load reads them.
inline constexpr std::string_view kBaudValue = "Baud";
inline constexpr std::string_view kParityValue = "Paridad";
inline constexpr std::string_view kStopBitsValue = "StopBits";
inline constexpr std::string_view kProtocolValue = "Protocolo";
inline constexpr std::string_view kFormatTypeValue = "tt";
inline constexpr std::string_view kPortsKey = "Ports";
// "tt" holds the preferred trace format plus this.
inline constexpr std::int32_t kFormatTypeOffset = 22;

// The line speeds in bits per second that the serial port has line codes for
// (link/posix/SerialLinePosix.cpp), ascending. The port refuses any other speed: the open fails
// with "Error: SetCommState".
inline constexpr std::array<std::int32_t, 26> kLineSpeeds = {
    50,     75,     110,    134,    150,     200,     300,     600,    1200,
    1800,   2400,   4800,   9600,   19200,   38400,   57600,   115200, 230400,
    460800, 500000, 576000, 921600, 1000000, 1152000, 1500000, 2000000};

bool IsLineSpeed(std::int64_t bitsPerSecond);

// "50, 75, 110, ..., 1500000 or 2000000".
std::string LineSpeedList();

// The five settings with their defaults.
struct PortSettings {
    std::int32_t speed = 9600;        // bits per second
    std::int32_t parity = 0;          // 0 none, 1 odd, 2 even (3 mark, 4 space)
    std::int32_t stopBits = 1;        // 1 or 2; any other value opens the line with one
    std::uint8_t protocol = 0;        // 0 OMA, 1 HOYA
    std::int32_t preferredFormat = 3; // TFrameJob::preferredFormat

    bool operator==(const PortSettings&) const = default;
};

// The line settings of a port opened with these settings: the speed, 8 data bits, the parity
// and the stop bits.
LineSettings ToLineSettings(const PortSettings& settings);

// The selections of the console's three lists; -1 (no selection) for a stored value that
// has no item.
int ProtocolItemIndex(const PortSettings& settings); // "OMA", "HOYA"
int ParityItemIndex(const PortSettings& settings); // "Sin paridad", "Paridad impar", "Paridad par"
int StopBitsItemIndex(const PortSettings& settings); // "1 Stop bit", "2 Stop bit"

// HKEY_CURRENT_USER\Software\Ulvek\Kelvora, creating the two lower levels when missing, or
// the reason it cannot be opened ("the key HKEY_CURRENT_USER\Software does not exist", or the
// registry's message).
Result<RegistryKey> OpenSettingsKey(const RegistryStore& store);

// The key if it is all there; never creates anything.
std::optional<RegistryKey> FindSettingsKey(const RegistryStore& store);

class PortSettingsStore {
public:
    // Receives one line (with its "\n") saying why settings were not saved.
    using WarningSink = DiagnosticSink;

    // The registry of the environment (RegistryStore::FromEnvironment) unless one is given;
    // warnings to `sink` (none: silent).
    PortSettingsStore();
    explicit PortSettingsStore(RegistryStore store, WarningSink sink = nullptr);

    // The saved settings; every missing or mistyped value is written with its default.
    PortSettings Load();

    // The console's list handlers (cbProtocoloChange, cbParidadChange, cbStopBitChange):
    // store the choice in `settings` and write "Protocolo" / "Paridad" / "StopBits".
    void ChangeProtocol(PortSettings& settings, int itemIndex);
    void ChangeParity(PortSettings& settings, int itemIndex);
    void ChangeStopBits(PortSettings& settings, int itemIndex);

    const RegistryStore& Store() const { return store_; }
    // Whether the line about unsaved settings has been given.
    bool Warned() const { return warned_; }

private:
    void WriteOne(std::string_view name, std::uint32_t value);
    void Warn(const std::string& reason);

    RegistryStore store_;
    WarningSink sink_;
    bool warned_ = false;
};

// The device of port "COM<portNumber>": the text value "COM<portNumber>" under
// Software\Ulvek\Kelvora\Ports when it is there and not empty, else
// DefaultDeviceForPort(portNumber) (/dev/ttyS<portNumber - 1>; empty below 1). Reads only.
std::string DeviceForPort(int portNumber);
std::string DeviceForPort(const RegistryStore& store, int portNumber);

} // namespace kelvora
