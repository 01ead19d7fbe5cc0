// Registry: the system's registry, a typed hierarchical store of keys and values. The API
// here is the same on every system; the store behind it is a RegistryBackend. On POSIX
// systems it is one text file per hive in the Windows .reg format (RegistryHive.h), the
// file store of posix/RegistryFileStore.cpp, described below; the Windows edition puts the
// system's own registry behind the same API.
//
// Where (the file store)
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
// - Failures are returned as a Status (platform/Result.h): NotFound (the key or value is not there,
// or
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
//   added when that name exists), never overwritten, and one line on the store's diagnostic
//   sink (silent unless given) names both files and the reason; the hive then starts fresh.
//   This happens under the lock, on the first read or write that meets it. If it cannot be
//   moved (read-only folder), reads treat the hive as fresh, writes fail, and the warning is
//   given once per store (its copies and keys share it).
//
// Threads: any thread; RegistryStore and RegistryKey are values, safe to copy (copies share
// the backend and its sink).
#pragma once

#include "platform/Diagnostics.h"
#include "platform/RegistryHive.h"
#include "platform/Result.h"

#include <cstdint>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace kelvora {

class RegistryKey;
class RegistryBackend;

// A registry: the hives behind one backend.
class RegistryStore {
public:
    // The file store in `folder` (see above); diagnostics to `sink` (none: silent).
    explicit RegistryStore(std::filesystem::path folder, DiagnosticSink sink = nullptr);
    // Another backend (the Windows registry, a test's store); `folder` names its files, if
    // it has any.
    RegistryStore(std::shared_ptr<const RegistryBackend> backend, std::filesystem::path folder);

    // The folder from the environment (see above); empty when none can be found (no HOME),
    // in which case reads find nothing and writes fail.
    static std::filesystem::path FolderFromEnvironment();
    static RegistryStore FromEnvironment(DiagnosticSink sink = nullptr);

    // The file store's folder and hive files (empty for a store without files).
    const std::filesystem::path& Folder() const { return folder_; }
    std::filesystem::path HiveFile(RegistryHive hive) const;

    // The hive's root key (it always exists).
    RegistryKey Root(RegistryHive hive) const;

    const RegistryBackend& Backend() const { return *backend_; }

private:
    std::shared_ptr<const RegistryBackend> backend_;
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
    // The subkey, created when missing (a write only then), or the reason it is not.
    Result<RegistryKey> CreateSubKey(std::string_view name) const;

    std::optional<RegistryValue> ReadValue(std::string_view name) const;
    // The value if it is there and of that type.
    std::optional<std::uint32_t> ReadDword(std::string_view name) const;
    std::optional<std::string> ReadText(std::string_view name) const;

    // Names in the hive's order (case-folded name order), as written.
    std::vector<std::string> SubKeyNames() const;
    std::vector<std::pair<std::string, RegistryValue>> Values() const;

    // Creates or replaces a value (a replaced value keeps the case of its name).
    Status WriteValue(std::string_view name, const RegistryValue& value) const;
    Status WriteDword(std::string_view name, std::uint32_t value) const;
    Status WriteText(std::string_view name, std::string_view text) const;
    Status DeleteValue(std::string_view name) const;
    // Deletes a subkey with everything beneath it.
    Status DeleteSubKey(std::string_view name) const;

private:
    friend class RegistryStore;
    RegistryKey(RegistryStore store, RegistryHive hive, std::vector<std::string> names);

    RegistryStore store_;
    RegistryHive hive_;
    std::vector<std::string> names_;
};

// What a registry is made of. RegistryKey checks the names' form (IsValidKeyName,
// IsValidValueName) before it asks; the backend does the rest. Every operation names the
// key it works on; the key may have been deleted since it was opened (reads find nothing,
// writes fail with NotFound). Any thread.
class RegistryBackend {
public:
    virtual ~RegistryBackend() = default;

    virtual bool Exists(const RegistryKey& key) const = 0;
    // The subkey's name as written, if it exists.
    virtual std::optional<std::string> FindSubKey(const RegistryKey& key,
                                                  std::string_view name) const = 0;
    // The subkey's name as written, created when missing.
    virtual Result<std::string> CreateSubKey(const RegistryKey& key,
                                             std::string_view name) const = 0;
    virtual std::optional<RegistryValue> ReadValue(const RegistryKey& key,
                                                   std::string_view name) const = 0;
    virtual std::vector<std::string> SubKeyNames(const RegistryKey& key) const = 0;
    virtual std::vector<std::pair<std::string, RegistryValue>>
    Values(const RegistryKey& key) const = 0;
    virtual Status WriteValue(const RegistryKey& key, std::string_view name,
                              const RegistryValue& value) const = 0;
    virtual Status DeleteValue(const RegistryKey& key, std::string_view name) const = 0;
    virtual Status DeleteSubKey(const RegistryKey& key, std::string_view name) const = 0;
};

// The file store of this system in `folder` (posix/RegistryFileStore.cpp).
std::shared_ptr<const RegistryBackend> MakeRegistryFileStore(std::filesystem::path folder,
                                                             DiagnosticSink sink);

} // namespace kelvora
