// Registry: the system's registry, a typed hierarchical store of keys and values, kept as
// one text file per hive in the Windows .reg format (RegistryHive.h).
//
// Where
// - The hives HKEY_CURRENT_USER and HKEY_CLASSES_ROOT are the files HKEY_CURRENT_USER.reg
//   and HKEY_CLASSES_ROOT.reg in one folder: $KELVORA_REGISTRY_DIR, else
//   $XDG_CONFIG_HOME/kelvora/registry (when that is an absolute path), else
//   $HOME/.config/kelvora/registry. An empty variable counts as unset.
// - A hive without a file reads as a new one (RegistryTree::Fresh: HKEY_CURRENT_USER holds
//   the key "Software", as on Windows). A first write creates the folder and the file.
//
// Keys and values
// - A RegistryKey names a key by its hive and its path; it holds no data. Every read loads
//   the hive file afresh, so a key sees what other processes wrote. Keys are opened one
//   level at a time: OpenSubKey only opens, CreateSubKey creates a missing level.
// - Names compare case-insensitively (ASCII letters) and keep the case they were first
//   written with; the empty value name is the key's default value ("@").
//
// Writes
// - Each write takes an exclusive lock (flock) on the lock file "<hive>.reg.lock" beside
//   the hive, reads the hive again under the lock, applies its one change, writes the whole
//   hive to a temporary file in the same folder, syncs it and renames it over the hive.
//   Writers in several processes (and threads) are serialised, each keeps its change, and a
//   reader sees either the old or the new file, never a partial one.
// - A hive is always written in the form of RegistryHive.h (no byte-order mark, LF lines,
//   non-ASCII texts as hex(1)), even when it was read from a UTF-16 or UTF-8 file such as
//   the Windows registry editor saves: the first write turns such a file into that form,
//   with the same keys and values. Reads never rewrite a file.
// - Failures are returned as a RegistryStatus: NotFound (the key or value is not there, or
//   the key was deleted since it was opened), InvalidName, or StoreFailure with a message
//   that names the file and the system's reason (folder missing and not creatable,
//   read-only folder, unreadable hive, a hive grown past the size limit). Nothing is
//   written then, no temporary file is left, the hive stays as it was.
//
// Reads
// - Reads never fail loudly: a missing folder or file, an unreadable file, a missing key or
//   value give "not found" (std::nullopt, empty lists).
//
// A hive that does not parse
// - It is renamed aside to "<hive>.reg.corrupt-YYYYMMDDTHHMMSS" (local time; "-2", "-3"...
//   added when that name exists), never overwritten, and one line on stderr names both
//   files and the reason; the hive then starts fresh. This happens under the lock, on the
//   first read or write that meets it. If it cannot be moved (read-only folder), reads treat
//   the hive as fresh, writes fail, and the warning is given once per process.
//
// Threads: any thread; RegistryStore and RegistryKey are plain values, safe to copy.
#pragma once

#include "platform/RegistryHive.h"

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace kelvora {

enum class RegistryError : std::uint8_t { None, NotFound, InvalidName, StoreFailure };

struct RegistryStatus {
    RegistryError error = RegistryError::None;
    std::string message; // empty when Ok(); otherwise a sentence for the user

    bool Ok() const { return error == RegistryError::None; }
};

class RegistryKey;

// The folder of hive files.
class RegistryStore {
public:
    explicit RegistryStore(std::filesystem::path folder);

    // The folder from the environment (see above); empty when none can be found (no HOME),
    // in which case reads find nothing and writes fail.
    static std::filesystem::path FolderFromEnvironment();
    static RegistryStore FromEnvironment();

    const std::filesystem::path& Folder() const { return folder_; }
    std::filesystem::path HiveFile(RegistryHive hive) const;

    // The hive's root key (it always exists).
    RegistryKey Root(RegistryHive hive) const;

private:
    std::filesystem::path folder_;
};

class RegistryKey {
public:
    RegistryHive Hive() const { return hive_; }
    const RegistryStore& Store() const { return store_; }
    // The names of the levels below the root, in the case they are written in the hive.
    const std::vector<std::string>& Names() const { return names_; }
    // "HKEY_CURRENT_USER\Software\Ulvek".
    std::string Path() const;

    // Whether the key is there now (another writer may have deleted it).
    bool Exists() const;

    // The subkey, if it exists (one level: a name with a backslash is not found).
    std::optional<RegistryKey> OpenSubKey(std::string_view name) const;
    // The subkey, created when missing (a write only then). On failure: nothing, and the
    // reason in `status`.
    std::optional<RegistryKey> CreateSubKey(std::string_view name, RegistryStatus& status) const;

    std::optional<RegistryValue> ReadValue(std::string_view name) const;
    // The value if it is there and of that type.
    std::optional<std::uint32_t> ReadDword(std::string_view name) const;
    std::optional<std::string> ReadText(std::string_view name) const;

    // Names in the hive's order (case-folded name order), as written.
    std::vector<std::string> SubKeyNames() const;
    std::vector<std::pair<std::string, RegistryValue>> Values() const;

    // Creates or replaces a value (a replaced value keeps the case of its name).
    RegistryStatus WriteValue(std::string_view name, const RegistryValue& value) const;
    RegistryStatus WriteDword(std::string_view name, std::uint32_t value) const;
    RegistryStatus WriteText(std::string_view name, std::string_view text) const;
    RegistryStatus DeleteValue(std::string_view name) const;
    // Deletes a subkey with everything beneath it.
    RegistryStatus DeleteSubKey(std::string_view name) const;

private:
    friend class RegistryStore;
    RegistryKey(RegistryStore store, RegistryHive hive, std::vector<std::string> names);

    RegistryStore store_;
    RegistryHive hive_;
    std::vector<std::string> names_;
};

} // namespace kelvora
