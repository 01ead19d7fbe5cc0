#include "platform/Registry.h"

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <ctime>
#include <fcntl.h>
#include <functional>
#include <memory>
#include <mutex>
#include <set>
#include <sys/file.h>
#include <sys/stat.h>
#include <system_error>
#include <unistd.h>

namespace kelvora {
namespace {

namespace fs = std::filesystem;

constexpr mode_t kNewHiveMode = 0644;

std::string Reason(int error) {
    return std::generic_category().message(error);
}

std::string Quoted(const fs::path& path) {
    return "\"" + path.string() + "\"";
}

RegistryStatus Failure(RegistryError error, std::string message) {
    return {error, std::move(message)};
}

// An open file descriptor, closed with the object.
class Descriptor {
public:
    explicit Descriptor(int fd = -1) : fd_(fd) {}
    Descriptor(const Descriptor&) = delete;
    Descriptor& operator=(const Descriptor&) = delete;
    ~Descriptor() { Reset(); }

    int Get() const { return fd_; }
    bool Valid() const { return fd_ >= 0; }
    // Closes now and tells whether the close succeeded.
    bool Close() {
        const int fd = fd_;
        fd_ = -1;
        return fd < 0 || ::close(fd) == 0;
    }
    void Reset() {
        if (fd_ >= 0) {
            ::close(fd_);
            fd_ = -1;
        }
    }

private:
    int fd_;
};

fs::path LockFile(const fs::path& hiveFile) {
    return fs::path(hiveFile.string() + ".lock");
}

// What reading a hive file gave.
struct LoadOutcome {
    enum class Kind : std::uint8_t { Missing, Loaded, Unreadable, Corrupt } kind = Kind::Missing;
    std::optional<RegistryTree> tree;
    std::string reason; // Unreadable, Corrupt
};

LoadOutcome ReadHiveFile(const fs::path& file, RegistryHive hive) {
    using Kind = LoadOutcome::Kind;
    const Descriptor fd(::open(file.c_str(), O_RDONLY | O_CLOEXEC));
    if (!fd.Valid()) {
        const int error = errno;
        if (error == ENOENT || error == ENOTDIR) {
            return {Kind::Missing, std::nullopt, {}};
        }
        return {Kind::Unreadable, std::nullopt, Reason(error)};
    }
    struct stat info {};
    if (::fstat(fd.Get(), &info) != 0) {
        return {Kind::Unreadable, std::nullopt, Reason(errno)};
    }
    if (!S_ISREG(info.st_mode)) {
        return {Kind::Unreadable, std::nullopt, "not a regular file"};
    }
    // Read one byte past the limit to see a file that is too large (or grew meanwhile).
    std::string text;
    text.resize(kMaxHiveTextSize + 1);
    std::size_t filled = 0;
    while (filled < text.size()) {
        const ssize_t got = ::read(fd.Get(), text.data() + filled, text.size() - filled);
        if (got < 0) {
            if (errno == EINTR) {
                continue;
            }
            return {Kind::Unreadable, std::nullopt, Reason(errno)};
        }
        if (got == 0) {
            break;
        }
        filled += static_cast<std::size_t>(got);
    }
    text.resize(filled);
    if (text.empty()) {
        return {Kind::Missing, std::nullopt, {}}; // an empty file holds nothing to keep
    }
    HiveParseResult parsed = ParseHive(text, hive);
    if (!parsed.tree) {
        return {Kind::Corrupt, std::nullopt, std::move(parsed.error)};
    }
    return {Kind::Loaded, std::move(parsed.tree), {}};
}

// The exclusive lock of a hive's writers, held while the object lives.
class HiveLock {
public:
    bool Acquire(const fs::path& hiveFile, std::string& error) {
        const fs::path lockFile = LockFile(hiveFile);
        fd_ = std::make_unique<Descriptor>(
            ::open(lockFile.c_str(), O_RDWR | O_CREAT | O_CLOEXEC, kNewHiveMode));
        if (!fd_->Valid()) {
            error = "cannot create the lock file " + Quoted(lockFile) + ": " + Reason(errno);
            return false;
        }
        while (::flock(fd_->Get(), LOCK_EX) != 0) {
            if (errno != EINTR) {
                error = "cannot lock " + Quoted(lockFile) + ": " + Reason(errno);
                return false;
            }
        }
        return true; // closing the descriptor releases the lock
    }

private:
    std::unique_ptr<Descriptor> fd_;
};

std::string Timestamp() {
    const std::time_t now = std::time(nullptr);
    std::tm local{};
    char text[32] = {};
    if (::localtime_r(&now, &local) == nullptr ||
        std::strftime(text, sizeof text, "%Y%m%dT%H%M%S", &local) == 0) {
        return std::to_string(now);
    }
    return text;
}

void WarnLine(const std::string& line) {
    std::fputs(line.c_str(), stderr);
    std::fflush(stderr);
}

// Says `line` unless it was said before in this process for the same key.
void WarnOnce(const std::string& key, const std::string& line) {
    static std::mutex mutex;
    static std::set<std::string> said;
    {
        const std::lock_guard<std::mutex> guard(mutex);
        if (!said.insert(key).second) {
            return;
        }
    }
    WarnLine(line);
}

// Renames a hive that does not parse to a free "<file>.corrupt-<timestamp>[-n]" name and
// warns. The caller holds the hive's lock.
bool MoveAside(const fs::path& file, const std::string& why, std::string& error) {
    const std::string base = file.string() + ".corrupt-" + Timestamp();
    for (int attempt = 1; attempt <= 100; ++attempt) {
        const std::string aside = attempt == 1 ? base : base + "-" + std::to_string(attempt);
        int result = ::renameat2(AT_FDCWD, file.c_str(), AT_FDCWD, aside.c_str(), RENAME_NOREPLACE);
        if (result != 0 && (errno == EINVAL || errno == ENOSYS)) {
            // A file system without RENAME_NOREPLACE: every writer holds the lock, so a
            // look before the rename is enough.
            struct stat info {};
            if (::lstat(aside.c_str(), &info) == 0) {
                errno = EEXIST;
            } else {
                result = ::rename(file.c_str(), aside.c_str());
            }
        }
        if (result == 0) {
            WarnLine("kelvora: warning: the registry hive " + Quoted(file) + " does not parse (" +
                     why + "); it was kept as " + Quoted(aside) + " and a fresh hive is started\n");
            return true;
        }
        if (errno != EEXIST) {
            error = Reason(errno);
            return false;
        }
    }
    error = "no free name to keep it under";
    return false;
}

void WarnCannotMove(const fs::path& file, const std::string& why, const std::string& error) {
    WarnOnce(file.string(), "kelvora: warning: the registry hive " + Quoted(file) +
                                " does not parse (" + why + ") and cannot be moved aside (" +
                                error + "); it is read as a fresh hive and not written\n");
}

void SyncFolder(const fs::path& folder) {
    const Descriptor fd(::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
    if (fd.Valid()) {
        ::fsync(fd.Get()); // best effort: the rename itself is already atomic
    }
}

// Writes the whole text to a temporary file beside `file`, syncs it and renames it over.
RegistryStatus WriteAtomically(const fs::path& file, const std::string& text) {
    const std::string failure = "cannot write the registry hive " + Quoted(file) + ": ";
    mode_t mode = kNewHiveMode;
    struct stat info {};
    if (::stat(file.c_str(), &info) == 0) {
        mode = info.st_mode & 07777;
    }
    std::string temporary = file.string() + ".tmp-XXXXXX";
    Descriptor fd(::mkostemp(temporary.data(), O_CLOEXEC));
    if (!fd.Valid()) {
        return Failure(RegistryError::StoreFailure, failure + Reason(errno));
    }
    const auto fail = [&](int error) {
        fd.Reset();
        ::unlink(temporary.c_str());
        return Failure(RegistryError::StoreFailure, failure + Reason(error));
    };
    if (::fchmod(fd.Get(), mode) != 0) {
        return fail(errno);
    }
    std::size_t written = 0;
    while (written < text.size()) {
        const ssize_t put = ::write(fd.Get(), text.data() + written, text.size() - written);
        if (put < 0) {
            if (errno == EINTR) {
                continue;
            }
            return fail(errno);
        }
        written += static_cast<std::size_t>(put);
    }
    if (::fsync(fd.Get()) != 0) {
        return fail(errno);
    }
    if (!fd.Close()) {
        const int error = errno;
        ::unlink(temporary.c_str());
        return Failure(RegistryError::StoreFailure, failure + Reason(error));
    }
    if (::rename(temporary.c_str(), file.c_str()) != 0) {
        const int error = errno;
        ::unlink(temporary.c_str());
        return Failure(RegistryError::StoreFailure, failure + Reason(error));
    }
    SyncFolder(file.parent_path().empty() ? fs::path(".") : file.parent_path());
    return {};
}

// The hive as readers see it now (see the header for every case).
RegistryTree LoadForRead(const RegistryStore& store, RegistryHive hive) {
    using Kind = LoadOutcome::Kind;
    if (store.Folder().empty()) {
        return RegistryTree(hive);
    }
    const fs::path file = store.HiveFile(hive);
    LoadOutcome outcome = ReadHiveFile(file, hive);
    if (outcome.kind == Kind::Corrupt) {
        // Move it aside under the writers' lock, after a second look: another process may
        // have replaced it meanwhile.
        HiveLock lock;
        std::string error;
        if (!lock.Acquire(file, error)) {
            WarnCannotMove(file, outcome.reason, error);
            return RegistryTree::Fresh(hive);
        }
        outcome = ReadHiveFile(file, hive);
        if (outcome.kind == Kind::Corrupt) {
            if (!MoveAside(file, outcome.reason, error)) {
                WarnCannotMove(file, outcome.reason, error);
            }
            return RegistryTree::Fresh(hive);
        }
    }
    switch (outcome.kind) {
    case Kind::Loaded:
        return std::move(*outcome.tree);
    case Kind::Missing:
    case Kind::Corrupt:
        return RegistryTree::Fresh(hive);
    case Kind::Unreadable:
        break;
    }
    return RegistryTree(hive);
}

// A change to one hive: returns its status and sets `changed` when there is something to
// write.
using HiveChange = std::function<RegistryStatus(RegistryTree& tree, bool& changed)>;

RegistryStatus ModifyHive(const RegistryStore& store, RegistryHive hive, const HiveChange& change) {
    using Kind = LoadOutcome::Kind;
    if (store.Folder().empty()) {
        return Failure(RegistryError::StoreFailure,
                       "no folder for the registry: neither KELVORA_REGISTRY_DIR, "
                       "XDG_CONFIG_HOME nor HOME is set");
    }
    const fs::path file = store.HiveFile(hive);
    std::error_code ec;
    fs::create_directories(store.Folder(), ec);
    if (ec) {
        return Failure(RegistryError::StoreFailure, "cannot create the registry folder " +
                                                        Quoted(store.Folder()) + ": " +
                                                        ec.message());
    }
    std::string error;
    HiveLock lock;
    if (!lock.Acquire(file, error)) {
        return Failure(RegistryError::StoreFailure,
                       "cannot write the registry hive " + Quoted(file) + ": " + error);
    }
    LoadOutcome outcome = ReadHiveFile(file, hive);
    std::optional<RegistryTree> tree;
    switch (outcome.kind) {
    case Kind::Loaded:
        tree = std::move(outcome.tree);
        break;
    case Kind::Missing:
        tree = RegistryTree::Fresh(hive);
        break;
    case Kind::Unreadable:
        return Failure(RegistryError::StoreFailure,
                       "cannot read the registry hive " + Quoted(file) + ": " + outcome.reason);
    case Kind::Corrupt:
        if (!MoveAside(file, outcome.reason, error)) {
            WarnCannotMove(file, outcome.reason, error);
            return Failure(RegistryError::StoreFailure,
                           "the registry hive " + Quoted(file) + " does not parse (" +
                               outcome.reason + ") and cannot be moved aside: " + error);
        }
        tree = RegistryTree::Fresh(hive);
        break;
    }
    bool changed = false;
    RegistryStatus status = change(*tree, changed);
    if (!status.Ok() || !changed) {
        return status;
    }
    const std::string text = FormatHive(*tree);
    if (text.size() > kMaxHiveTextSize) {
        return Failure(RegistryError::StoreFailure,
                       "the registry hive " + Quoted(file) + " would grow past " +
                           std::to_string(kMaxHiveTextSize) + " bytes");
    }
    return WriteAtomically(file, text);
}

RegistryStatus TreeFailure(RegistryTreeError error, const RegistryKey& key, std::string_view name,
                           const fs::path& file) {
    switch (error) {
    case RegistryTreeError::None:
        return {};
    case RegistryTreeError::InvalidName:
        return Failure(RegistryError::InvalidName,
                       "\"" + std::string(name) + "\" is not a valid name in the registry");
    case RegistryTreeError::NotFound:
        return Failure(RegistryError::NotFound,
                       "\"" + std::string(name) + "\" is not in " + key.Path());
    case RegistryTreeError::TooLarge:
        break;
    }
    return Failure(RegistryError::StoreFailure,
                   "the registry hive " + Quoted(file) + " is full (at most " +
                       std::to_string(kMaxHiveEntries) + " keys and values, " +
                       std::to_string(kMaxKeyDepth) + " levels)");
}

RegistryStatus KeyMissing(const RegistryKey& key) {
    return Failure(RegistryError::NotFound, "the key " + key.Path() + " does not exist");
}

// One change to the entry `name` of the key's node: the name is checked first, then the
// key must still be in the hive, then `edit` changes the tree; the hive is written only
// when the edit succeeded.
template <typename Edit>
RegistryStatus EditEntry(const RegistryKey& key, bool validName, std::string_view name,
                         const Edit& edit) {
    if (!validName) {
        return TreeFailure(RegistryTreeError::InvalidName, key, name, {});
    }
    return ModifyHive(key.Store(), key.Hive(), [&](RegistryTree& tree, bool& changed) {
        RegistryNode* node = tree.Find(key.Names());
        if (node == nullptr) {
            return KeyMissing(key);
        }
        const RegistryTreeError error = edit(tree, *node);
        changed = error == RegistryTreeError::None;
        return TreeFailure(error, key, name, key.Store().HiveFile(key.Hive()));
    });
}

std::string EnvironmentValue(const char* name) {
    const char* value = std::getenv(name);
    return value == nullptr ? std::string() : std::string(value);
}

} // namespace

RegistryStore::RegistryStore(std::filesystem::path folder) : folder_(std::move(folder)) {}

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
    return {};
}

RegistryStore RegistryStore::FromEnvironment() {
    return RegistryStore(FolderFromEnvironment());
}

std::filesystem::path RegistryStore::HiveFile(RegistryHive hive) const {
    return folder_ / (std::string(HiveName(hive)) + ".reg");
}

RegistryKey RegistryStore::Root(RegistryHive hive) const {
    return RegistryKey(*this, hive, {});
}

RegistryKey::RegistryKey(RegistryStore store, RegistryHive hive, std::vector<std::string> names)
    : store_(std::move(store)), hive_(hive), names_(std::move(names)) {}

std::string RegistryKey::Path() const {
    std::string path(HiveName(hive_));
    for (const std::string& name : names_) {
        path += '\\';
        path += name;
    }
    return path;
}

bool RegistryKey::Exists() const {
    return LoadForRead(store_, hive_).Find(names_) != nullptr;
}

std::optional<RegistryKey> RegistryKey::OpenSubKey(std::string_view name) const {
    if (!IsValidKeyName(name)) {
        return std::nullopt;
    }
    const RegistryTree tree = LoadForRead(store_, hive_);
    const RegistryNode* node = tree.Find(names_);
    const RegistryNode* sub = node == nullptr ? nullptr : node->FindSubKey(name);
    if (sub == nullptr) {
        return std::nullopt;
    }
    std::vector<std::string> names = names_;
    names.push_back(sub->name);
    return RegistryKey(store_, hive_, std::move(names));
}

std::optional<RegistryKey> RegistryKey::CreateSubKey(std::string_view name,
                                                     RegistryStatus& status) const {
    status = {};
    if (!IsValidKeyName(name)) {
        status = TreeFailure(RegistryTreeError::InvalidName, *this, name, {});
        return std::nullopt;
    }
    // An existing key needs no write (and no write access).
    if (std::optional<RegistryKey> existing = OpenSubKey(name)) {
        return existing;
    }
    std::string written;
    status = ModifyHive(store_, hive_, [&](RegistryTree& tree, bool& changed) {
        RegistryNode* node = tree.Find(names_);
        if (node == nullptr) {
            return KeyMissing(*this);
        }
        RegistryTreeError error = RegistryTreeError::None;
        const RegistryNode* sub = tree.CreateSubKey(*node, name, changed, error);
        if (sub == nullptr) {
            return TreeFailure(error, *this, name, store_.HiveFile(hive_));
        }
        written = sub->name;
        return RegistryStatus{};
    });
    if (!status.Ok()) {
        return std::nullopt;
    }
    std::vector<std::string> names = names_;
    names.push_back(written);
    return RegistryKey(store_, hive_, std::move(names));
}

std::optional<RegistryValue> RegistryKey::ReadValue(std::string_view name) const {
    const RegistryTree tree = LoadForRead(store_, hive_);
    const RegistryNode* node = tree.Find(names_);
    const RegistryNode::NamedValue* named = node == nullptr ? nullptr : node->FindValue(name);
    if (named == nullptr) {
        return std::nullopt;
    }
    return named->value;
}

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
    return std::move(value->data);
}

std::vector<std::string> RegistryKey::SubKeyNames() const {
    const RegistryTree tree = LoadForRead(store_, hive_);
    std::vector<std::string> names;
    if (const RegistryNode* node = tree.Find(names_)) {
        for (const auto& [folded, sub] : node->subkeys) {
            names.push_back(sub->name);
        }
    }
    return names;
}

std::vector<std::pair<std::string, RegistryValue>> RegistryKey::Values() const {
    const RegistryTree tree = LoadForRead(store_, hive_);
    std::vector<std::pair<std::string, RegistryValue>> values;
    if (const RegistryNode* node = tree.Find(names_)) {
        for (const auto& [folded, named] : node->values) {
            values.emplace_back(named.name, named.value);
        }
    }
    return values;
}

RegistryStatus RegistryKey::WriteValue(std::string_view name, const RegistryValue& value) const {
    return EditEntry(
        *this, IsValidValueName(name), name,
        [&](RegistryTree& tree, RegistryNode& node) { return tree.SetValue(node, name, value); });
}

RegistryStatus RegistryKey::WriteDword(std::string_view name, std::uint32_t value) const {
    return WriteValue(name, RegistryValue::Dword(value));
}

RegistryStatus RegistryKey::WriteText(std::string_view name, std::string_view text) const {
    return WriteValue(name, RegistryValue::Text(std::string(text)));
}

RegistryStatus RegistryKey::DeleteValue(std::string_view name) const {
    return EditEntry(
        *this, IsValidValueName(name), name,
        [&](RegistryTree& tree, RegistryNode& node) { return tree.DeleteValue(node, name); });
}

RegistryStatus RegistryKey::DeleteSubKey(std::string_view name) const {
    return EditEntry(
        *this, IsValidKeyName(name), name,
        [&](RegistryTree& tree, RegistryNode& node) { return tree.DeleteSubKey(node, name); });
}

} // namespace kelvora
