// The registry's API, the same on every system: keys check the names' form and ask the
// store's backend.
#include "platform/Registry.h"

#include <cstdlib>
#include <utility>

namespace kelvora {
namespace {

namespace fs = std::filesystem;

// An unset variable and an empty one both give an empty string, so callers treat them alike.
std::string EnvironmentValue(const char* name) {
    const char* value = std::getenv(name);
    return value == nullptr ? std::string() : std::string(value);
}

Status InvalidName(std::string_view name) {
    return Status::Failure(ErrorCode::InvalidName,
                           "\"" + std::string(name) + "\" is not a valid name in the registry");
}

} // namespace

// Builds the file backend from the folder and the sink, and keeps the folder as well for HiveFile.
RegistryStore::RegistryStore(std::filesystem::path folder, DiagnosticSink sink)
    : backend_(MakeRegistryFileStore(folder, std::move(sink))), folder_(std::move(folder)) {}

RegistryStore::RegistryStore(std::shared_ptr<const RegistryBackend> backend,
                             std::filesystem::path folder)
    : backend_(std::move(backend)), folder_(std::move(folder)) {}

// Picks the folder in this order: KELVORA_REGISTRY_DIR as given, then
// XDG_CONFIG_HOME/kelvora/registry when that value is absolute (a relative one is passed over),
// then HOME/.config/kelvora/registry.
std::filesystem::path RegistryStore::FolderFromEnvironment() {
    const std::string own = EnvironmentValue("KELVORA_REGISTRY_DIR");
    if (!own.empty()) {
        return own;
    }
    const fs::path config = EnvironmentValue("XDG_CONFIG_HOME");
    if (!config.empty() && config.is_absolute()) {
        return config / "kelvora" / "registry";
    }
    const std::string home = EnvironmentValue("HOME");
    if (!home.empty()) {
        return fs::path(home) / ".config" / "kelvora" / "registry";
    }
    // With none of the variables set the folder is empty, and HiveFile then gives a bare file name
    // relative to the working directory.
    return {};
}

RegistryStore RegistryStore::FromEnvironment(DiagnosticSink sink) {
    return RegistryStore(FolderFromEnvironment(), std::move(sink));
}

// One file per hive in the folder, named after the hive with the extension ".reg".
std::filesystem::path RegistryStore::HiveFile(RegistryHive hive) const {
    return folder_ / (std::string(HiveName(hive)) + ".reg");
}

RegistryKey RegistryStore::Root(RegistryHive hive) const {
    return RegistryKey(*this, hive, {});
}

RegistryKey::RegistryKey(RegistryStore store, RegistryHive hive, std::vector<std::string> names)
    : store_(std::move(store)), hive_(hive), names_(std::move(names)) {}

// Joins the hive name and each key name with backslashes: hive H with names A and B gives H\A\B.
std::string RegistryKey::Path() const {
    std::string path(HiveName(hive_));
    for (const std::string& name : names_) {
        path += '\\';
        path += name;
    }
    return path;
}

bool RegistryKey::Exists() const {
    return store_.Backend().Exists(*this);
}

// Returns nothing for an invalid name and for a key the backend does not find; the child's last
// name is the form the backend reports, which may differ from `name`.
std::optional<RegistryKey> RegistryKey::OpenSubKey(std::string_view name) const {
    if (!IsValidKeyName(name)) {
        return std::nullopt;
    }
    std::optional<std::string> written = store_.Backend().FindSubKey(*this, name);
    if (!written) {
        return std::nullopt;
    }
    std::vector<std::string> names = names_;
    names.push_back(std::move(*written));
    return RegistryKey(store_, hive_, std::move(names));
}

// The name is checked before anything else, so an invalid name fails here even when a matching key
// exists.
Result<RegistryKey> RegistryKey::CreateSubKey(std::string_view name) const {
    if (!IsValidKeyName(name)) {
        return InvalidName(name);
    }
    // An existing key needs no write (and no write access).
    if (std::optional<RegistryKey> existing = OpenSubKey(name)) {
        return std::move(*existing);
    }
    Result<std::string> written = store_.Backend().CreateSubKey(*this, name);
    if (!written) {
        return written.GetStatus();
    }
    // The new key is named as the backend wrote it, not as asked.
    std::vector<std::string> names = names_;
    names.push_back(std::move(written).Value());
    return RegistryKey(store_, hive_, std::move(names));
}

std::optional<RegistryValue> RegistryKey::ReadValue(std::string_view name) const {
    return store_.Backend().ReadValue(*this, name);
}

// A value of any other type reads as absent, just like a missing one.
std::optional<std::uint32_t> RegistryKey::ReadDword(std::string_view name) const {
    const std::optional<RegistryValue> value = ReadValue(name);
    if (!value || value->type != RegistryType::Dword) {
        return std::nullopt;
    }
    return value->dword;
}

std::optional<std::string> RegistryKey::ReadText(std::string_view name) const {
    std::optional<RegistryValue> value = ReadValue(name);
    if (!value || value->type != RegistryType::Text) {
        return std::nullopt;
    }
    // The value is a local copy, so its text can be moved out.
    return std::move(value->data);
}

std::vector<std::string> RegistryKey::SubKeyNames() const {
    return store_.Backend().SubKeyNames(*this);
}

std::vector<std::pair<std::string, RegistryValue>> RegistryKey::Values() const {
    return store_.Backend().Values(*this);
}

// Only the name is checked here; the value's contents are left to the backend.
Status RegistryKey::WriteValue(std::string_view name, const RegistryValue& value) const {
    if (!IsValidValueName(name)) {
        return InvalidName(name);
    }
    return store_.Backend().WriteValue(*this, name, value);
}

// Both typed writes go through WriteValue and so share its name check.
Status RegistryKey::WriteDword(std::string_view name, std::uint32_t value) const {
    return WriteValue(name, RegistryValue::Dword(value));
}

Status RegistryKey::WriteText(std::string_view name, std::string_view text) const {
    return WriteValue(name, RegistryValue::Text(std::string(text)));
}

Status RegistryKey::DeleteValue(std::string_view name) const {
    if (!IsValidValueName(name)) {
        return InvalidName(name);
    }
    return store_.Backend().DeleteValue(*this, name);
}

// Only the child's name is checked here; what a delete does to a key that has children of its own
// is left to the backend.
Status RegistryKey::DeleteSubKey(std::string_view name) const {
    if (!IsValidKeyName(name)) {
        return InvalidName(name);
    }
    return store_.Backend().DeleteSubKey(*this, name);
}

} // namespace kelvora
