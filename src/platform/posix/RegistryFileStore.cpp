// The registry's file store on POSIX systems: one .reg text file per hive (the text form of
// RegistryHive.h), read afresh by every read; a write takes the hive's lock file (flock),
// re-reads the hive, applies its one change and replaces the file by rename. The behaviour
// is described in Registry.h.
#include "platform/LocalTime.h"
#include "platform/Registry.h"

#include <cerrno>
#include <cstdio>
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

// Mode for a lock file that open creates, where the process umask still applies, and for a hive
// written where no file stood before.
constexpr mode_t kNewHiveMode = 0644;

// The system's text for an errno value, the reason that each user-facing failure message here ends
// with.
std::string Reason(int error) {
    return std::generic_category().message(error);
}

// Quotes a path so that one holding spaces still reads as a single name inside a message.
std::string Quoted(const fs::path& path) {
    return "\"" + path.string() + "\"";
}

// Builds a failed Status; every call here passes a code other than ErrorCode::None, so the result
// is never Ok().
Status Failure(ErrorCode error, std::string message) {
    return {error, std::move(message)};
}

// An open file descriptor, closed with the object.
class Descriptor {
public:
    // Owns the descriptor returned by open; -1, which open gives on failure, makes an empty
    // object, so open's result can be wrapped before it is checked.
    explicit Descriptor(int fd = -1) : fd_(fd) {}
    // Not copyable, so exactly one object closes each descriptor.
    Descriptor(const Descriptor&) = delete;
    Descriptor& operator=(const Descriptor&) = delete;
    ~Descriptor() { Reset(); }

    int Get() const { return fd_; }
    bool Valid() const { return fd_ >= 0; }
    // Closes now and tells whether the close succeeded.
    bool Close() {
        // The field is cleared before close is called, so the destructor never closes the number
        // twice even when close fails; an empty object reports success. A failed close matters for
        // the temporary hive file, where a write error may show only at close.
        const int fd = fd_;
        fd_ = -1;
        return fd < 0 || ::close(fd) == 0;
    }
    // Ignores close's result; used by the destructor and on paths that are already failing.
    void Reset() {
        if (fd_ >= 0) {
            ::close(fd_);
            fd_ = -1;
        }
    }

private:
    int fd_;
};

// The lock lives in its own file, e.g. "HKEY_CURRENT_USER.reg.lock", because the hive file is
// replaced by rename and a lock on the old file would not cover the new one.
fs::path LockFile(const fs::path& hiveFile) {
    return fs::path(hiveFile.string() + ".lock");
}

// What reading a hive file gave.
struct LoadOutcome {
    // Missing covers an absent file and an empty one; Unreadable covers a system error or a path
    // that is not a regular file; Corrupt covers text that ParseHive refused.
    enum class Kind : std::uint8_t { Missing, Loaded, Unreadable, Corrupt } kind = Kind::Missing;
    std::optional<RegistryTree> tree;
    std::string reason; // Unreadable, Corrupt
};

// Only opens and reads, never changes the file, so it can be called with or without the hive's
// lock.
LoadOutcome ReadHiveFile(const fs::path& file, RegistryHive hive) {
    using Kind = LoadOutcome::Kind;
    const Descriptor fd(::open(file.c_str(), O_RDONLY | O_CLOEXEC));
    if (!fd.Valid()) {
        const int error = errno;
        // ENOTDIR means part of the path is a file rather than a folder; like an absent file, it
        // counts as no hive.
        if (error == ENOENT || error == ENOTDIR) {
            return {Kind::Missing, std::nullopt, {}};
        }
        return {Kind::Unreadable, std::nullopt, Reason(error)};
    }
    struct stat info {};
    if (::fstat(fd.Get(), &info) != 0) {
        return {Kind::Unreadable, std::nullopt, Reason(errno)};
    }
    // fstat on the open descriptor checks the very file that will be read, so a folder or device
    // at the path is reported instead of read.
    if (!S_ISREG(info.st_mode)) {
        return {Kind::Unreadable, std::nullopt, "not a regular file"};
    }
    // Read one byte past the limit to see a file that is too large (or grew meanwhile).
    std::string text;
    text.resize(kMaxHiveTextSize + 1);
    std::size_t filled = 0;
    // read may return fewer bytes than asked; the loop ends at end of file or when the buffer is
    // full. A file of exactly 4,194,304 bytes ends at end of file, while a larger one fills
    // 4,194,305 bytes, which ParseHive refuses as beyond the limit.
    while (filled < text.size()) {
        const ssize_t got = ::read(fd.Get(), text.data() + filled, text.size() - filled);
        if (got < 0) {
            // A read interrupted by a signal is retried.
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
    // A parse failure becomes Corrupt, carrying ParseHive's "line N: reason", which the warnings
    // about moving the file aside quote.
    HiveParseResult parsed = ParseHive(text, hive);
    if (!parsed.tree) {
        return {Kind::Corrupt, std::nullopt, std::move(parsed.error)};
    }
    return {Kind::Loaded, std::move(parsed.tree), {}};
}

// The exclusive lock of a hive's writers, held while the object lives.
class HiveLock {
public:
    // Success, or a store failure saying why the lock could not be taken.
    Status Acquire(const fs::path& hiveFile) {
        const fs::path lockFile = LockFile(hiveFile);
        // O_CREAT makes the lock file on first use, and nothing here removes it. The descriptor is
        // kept in the object, so the lock lasts until the HiveLock is destroyed.
        fd_ = std::make_unique<Descriptor>(
            ::open(lockFile.c_str(), O_RDWR | O_CREAT | O_CLOEXEC, kNewHiveMode));
        if (!fd_->Valid()) {
            return Failure(ErrorCode::StoreFailure, "cannot create the lock file " +
                                                        Quoted(lockFile) + ": " + Reason(errno));
        }
        // LOCK_EX waits until every other holder, in this process or another, lets go; flock locks
        // belong to each separate open, so two HiveLocks in one process also exclude each other. A
        // wait cut short by a signal is resumed.
        while (::flock(fd_->Get(), LOCK_EX) != 0) {
            if (errno != EINTR) {
                return Failure(ErrorCode::StoreFailure,
                               "cannot lock " + Quoted(lockFile) + ": " + Reason(errno));
            }
        }
        return {}; // closing the descriptor releases the lock
    }

private:
    std::unique_ptr<Descriptor> fd_;
};

// Local time as a four-digit year followed by two-digit month and day, a 'T', then two-digit hour,
// minute and second; it falls back to the raw seconds count when localtime_r fails.
std::string Timestamp() {
    const std::time_t now = std::time(nullptr);
    const std::optional<LocalTime> local = LocalTimeAt(now);
    if (!local) {
        return std::to_string(now);
    }
    // snprintf truncates rather than overflows should a field be wider than expected.
    char text[80] = {};
    std::snprintf(text, sizeof text, "%04d%02d%02dT%02d%02d%02d", local->year, local->month,
                  local->day, local->hour, local->minute, local->second);
    return text;
}

// The store's diagnostics: its sink, and the warnings said once per store.
class Warnings {
public:
    // The sink may be empty, in which case Say drops every line.
    explicit Warnings(DiagnosticSink sink) : sink_(std::move(sink)) {}

    void Say(const std::string& line) const {
        if (sink_) {
            sink_(line);
        }
    }
    // Says `line` unless it was said before by this store for the same key.
    void SayOnce(const std::string& key, const std::string& line) const {
        {
            // The set is shared by every thread using the store, hence the mutex; the line itself
            // is said after the lock is released, so a slow sink holds up no other thread.
            const std::lock_guard<std::mutex> guard(mutex_);
            if (!said_.insert(key).second) {
                return;
            }
        }
        Say(line);
    }

private:
    DiagnosticSink sink_;
    mutable std::mutex mutex_;
    mutable std::set<std::string> said_;
};

// Renames a hive that does not parse to a free "<file>.corrupt-<timestamp>[-n]" name and
// warns. The caller holds the hive's lock.
// Success, or a store failure whose message is the reason it could not be moved.
Status MoveAside(const fs::path& file, const std::string& why, const Warnings& warnings) {
    // E.g. "<folder>/HKEY_CURRENT_USER.reg.corrupt-<timestamp>"; the later attempts add "-2" up to
    // "-100" for files set aside within the same second.
    const std::string base = file.string() + ".corrupt-" + Timestamp();
    for (int attempt = 1; attempt <= 100; ++attempt) {
        const std::string aside = attempt == 1 ? base : base + "-" + std::to_string(attempt);
        // RENAME_NOREPLACE makes the rename fail with EEXIST rather than overwrite an earlier copy
        // kept under the same name, so the loop goes on to the next suffix.
        int result = ::renameat2(AT_FDCWD, file.c_str(), AT_FDCWD, aside.c_str(), RENAME_NOREPLACE);
        if (result != 0 && (errno == EINVAL || errno == ENOSYS)) {
            // A file system without RENAME_NOREPLACE: every writer holds the lock, so a
            // look before the rename is enough.
            struct stat info {};
            // A name already in use is reported as EEXIST, just as RENAME_NOREPLACE would report
            // it; result stays nonzero, so the next suffix is tried.
            if (::lstat(aside.c_str(), &info) == 0) {
                errno = EEXIST;
            } else {
                result = ::rename(file.c_str(), aside.c_str());
            }
        }
        if (result == 0) {
            // Said on each successful move, not once per store: each move is a separate event the
            // user should hear of.
            warnings.Say("kelvora: warning: the registry hive " + Quoted(file) +
                         " does not parse (" + why + "); it was kept as " + Quoted(aside) +
                         " and a fresh hive is started\n");
            return {};
        }
        // Any failure other than a taken name ends the attempts, since another name would fail the
        // same way.
        if (errno != EEXIST) {
            return Failure(ErrorCode::StoreFailure, Reason(errno));
        }
    }
    return Failure(ErrorCode::StoreFailure, "no free name to keep it under");
}

void WarnCannotMove(const fs::path& file, const std::string& why, const std::string& error,
                    const Warnings& warnings) {
    // Keyed by the hive's path, so a hive that stays unmovable is reported once per store rather
    // than on every read.
    warnings.SayOnce(file.string(), "kelvora: warning: the registry hive " + Quoted(file) +
                                        " does not parse (" + why +
                                        ") and cannot be moved aside (" + error +
                                        "); it is read as a fresh hive and not written\n");
}

void SyncFolder(const fs::path& folder) {
    // A folder opened read-only with O_DIRECTORY gives a descriptor that fsync accepts, which
    // makes the rename's new entry durable.
    const Descriptor fd(::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
    if (fd.Valid()) {
        ::fsync(fd.Get()); // best effort: the rename itself is already atomic
    }
}

// Writes the whole text to a temporary file beside `file`, syncs it and renames it over.
Status WriteAtomically(const fs::path& file, const std::string& text) {
    const std::string failure = "cannot write the registry hive " + Quoted(file) + ": ";
    // An existing hive keeps its permission bits (0600 stays 0600); a new one gets 0644. fchmod is
    // not subject to the umask.
    mode_t mode = kNewHiveMode;
    struct stat info {};
    if (::stat(file.c_str(), &info) == 0) {
        mode = info.st_mode & 07777;
    }
    // mkostemp replaces the six X's in place with a unique suffix and creates the file
    // exclusively, so two writers never share a temporary.
    std::string temporary = file.string() + ".tmp-XXXXXX";
    Descriptor fd(::mkostemp(temporary.data(), O_CLOEXEC));
    if (!fd.Valid()) {
        return Failure(ErrorCode::StoreFailure, failure + Reason(errno));
    }
    // Closes and removes the temporary so that no partial file remains; errno is passed in, taken
    // before unlink could change it.
    const auto fail = [&](int error) {
        fd.Reset();
        ::unlink(temporary.c_str());
        return Failure(ErrorCode::StoreFailure, failure + Reason(error));
    };
    if (::fchmod(fd.Get(), mode) != 0) {
        return fail(errno);
    }
    std::size_t written = 0;
    // write may put fewer bytes than given, so the loop continues until the whole text is written.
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
    // The data reaches the disk before the rename, so after a crash the hive's name does not point
    // at a half-written file.
    if (::fsync(fd.Get()) != 0) {
        return fail(errno);
    }
    if (!fd.Close()) {
        const int error = errno;
        ::unlink(temporary.c_str());
        return Failure(ErrorCode::StoreFailure, failure + Reason(error));
    }
    // rename replaces the hive in one step: a reader that opens the file sees either the old text
    // or the new one, never a mix.
    if (::rename(temporary.c_str(), file.c_str()) != 0) {
        const int error = errno;
        ::unlink(temporary.c_str());
        return Failure(ErrorCode::StoreFailure, failure + Reason(error));
    }
    // For a bare file name parent_path is empty, so the current folder is synced instead.
    SyncFolder(file.parent_path().empty() ? fs::path(".") : file.parent_path());
    return {};
}

// A change to one hive: returns its status and sets `changed` when there is something to
// write.
using HiveChange = std::function<Status(RegistryTree& tree, bool& changed)>;

// None maps to success, so an edit can return the result directly as its status. TooLarge names
// both limits because the tree error does not say which one was passed.
Status TreeFailure(RegistryTreeError error, const RegistryKey& key, std::string_view name,
                   const fs::path& file) {
    switch (error) {
    case RegistryTreeError::None:
        return {};
    case RegistryTreeError::InvalidName:
        return Failure(ErrorCode::InvalidName,
                       "\"" + std::string(name) + "\" is not a valid name in the registry");
    case RegistryTreeError::NotFound:
        return Failure(ErrorCode::NotFound,
                       "\"" + std::string(name) + "\" is not in " + key.Path());
    case RegistryTreeError::TooLarge:
        break;
    }
    return Failure(ErrorCode::StoreFailure,
                   "the registry hive " + Quoted(file) + " is full (at most " +
                       std::to_string(kMaxHiveEntries) + " keys and values, " +
                       std::to_string(kMaxKeyDepth) + " levels)");
}

// For a key the caller holds that is no longer in the hive, e.g. one deleted by another process in
// the meantime.
Status KeyMissing(const RegistryKey& key) {
    return Failure(ErrorCode::NotFound, "the key " + key.Path() + " does not exist");
}

// Keeps no tree between calls: each read parses the file afresh, so writes from other processes
// show at once. Every method is const; the only state that changes is the warnings' set, behind
// its mutex.
class FileStore final : public RegistryBackend {
public:
    FileStore(fs::path folder, DiagnosticSink sink)
        : folder_(std::move(folder)), warnings_(std::move(sink)) {}

    bool Exists(const RegistryKey& key) const override {
        return LoadForRead(key.Hive()).Find(key.Names()) != nullptr;
    }

    // Returns the name as stored, e.g. "Software" when asked for "software".
    std::optional<std::string> FindSubKey(const RegistryKey& key,
                                          std::string_view name) const override {
        const RegistryTree tree = LoadForRead(key.Hive());
        const RegistryNode* node = tree.Find(key.Names());
        const RegistryNode* sub = node == nullptr ? nullptr : node->FindSubKey(name);
        if (sub == nullptr) {
            return std::nullopt;
        }
        return sub->name;
    }

    Result<std::string> CreateSubKey(const RegistryKey& key, std::string_view name) const override {
        std::string written;
        // The lambda runs inside ModifyHive under the hive's lock; `written` is filled there.
        const Status status = ModifyHive(key.Hive(), [&](RegistryTree& tree, bool& changed) {
            RegistryNode* node = tree.Find(key.Names());
            if (node == nullptr) {
                return KeyMissing(key);
            }
            const RegistryTree::SubKeyResult sub = tree.CreateSubKey(*node, name);
            if (sub.node == nullptr) {
                return TreeFailure(sub.error, key, name, HiveFile(key.Hive()));
            }
            // An existing subkey leaves changed false, so nothing is written and its stored name
            // is still returned.
            changed = sub.created;
            written = sub.node->name;
            return Status{};
        });
        if (!status.Ok()) {
            return status;
        }
        return written;
    }

    std::optional<RegistryValue> ReadValue(const RegistryKey& key,
                                           std::string_view name) const override {
        const RegistryTree tree = LoadForRead(key.Hive());
        const RegistryNode* node = tree.Find(key.Names());
        const RegistryNode::NamedValue* named = node == nullptr ? nullptr : node->FindValue(name);
        if (named == nullptr) {
            return std::nullopt;
        }
        return named->value;
    }

    std::vector<std::string> SubKeyNames(const RegistryKey& key) const override {
        const RegistryTree tree = LoadForRead(key.Hive());
        std::vector<std::string> names;
        if (const RegistryNode* node = tree.Find(key.Names())) {
            // Names come in the order of their folded forms, since the map is keyed by folded
            // name.
            for (const auto& [folded, sub] : node->subkeys) {
                names.push_back(sub->name);
            }
        }
        return names;
    }

    std::vector<std::pair<std::string, RegistryValue>>
    Values(const RegistryKey& key) const override {
        const RegistryTree tree = LoadForRead(key.Hive());
        std::vector<std::pair<std::string, RegistryValue>> values;
        if (const RegistryNode* node = tree.Find(key.Names())) {
            for (const auto& [folded, named] : node->values) {
                values.emplace_back(named.name, named.value);
            }
        }
        return values;
    }

    Status WriteValue(const RegistryKey& key, std::string_view name,
                      const RegistryValue& value) const override {
        // The hive is rewritten whenever SetValue returns None, even when the value already held
        // the same data.
        return EditEntry(key, name, [&](RegistryTree& tree, RegistryNode& node) {
            return tree.SetValue(node, name, value);
        });
    }

    Status DeleteValue(const RegistryKey& key, std::string_view name) const override {
        return EditEntry(key, name, [&](RegistryTree& tree, RegistryNode& node) {
            return tree.DeleteValue(node, name);
        });
    }

    Status DeleteSubKey(const RegistryKey& key, std::string_view name) const override {
        return EditEntry(key, name, [&](RegistryTree& tree, RegistryNode& node) {
            return tree.DeleteSubKey(node, name);
        });
    }

private:
    fs::path HiveFile(RegistryHive hive) const {
        // E.g. folder_ / "HKEY_CURRENT_USER.reg".
        return folder_ / (std::string(HiveName(hive)) + ".reg");
    }

    // The hive as readers see it now (see Registry.h for every case).
    RegistryTree LoadForRead(RegistryHive hive) const {
        using Kind = LoadOutcome::Kind;
        // With no folder there is no store: reads see an empty tree, without even the "Software"
        // key, and ModifyHive refuses every write.
        if (folder_.empty()) {
            return RegistryTree(hive);
        }
        const fs::path file = HiveFile(hive);
        LoadOutcome outcome = ReadHiveFile(file, hive);
        if (outcome.kind == Kind::Corrupt) {
            // Move it aside under the writers' lock, after a second look: another process
            // may have replaced it meanwhile.
            HiveLock lock;
            const Status locked = lock.Acquire(file);
            if (!locked.Ok()) {
                // Without the lock the file is left untouched, and readers get a fresh hive for as
                // long as it stays corrupt.
                WarnCannotMove(file, outcome.reason, locked.message, warnings_);
                return RegistryTree::Fresh(hive);
            }
            // A second reading that is Loaded, Missing or Unreadable falls through to the switch
            // below, just as a first reading would.
            outcome = ReadHiveFile(file, hive);
            if (outcome.kind == Kind::Corrupt) {
                const Status moved = MoveAside(file, outcome.reason, warnings_);
                if (!moved.Ok()) {
                    WarnCannotMove(file, outcome.reason, moved.message, warnings_);
                }
                // A fresh hive is returned whether or not the move succeeded.
                return RegistryTree::Fresh(hive);
            }
        }
        switch (outcome.kind) {
        case Kind::Loaded:
            return std::move(*outcome.tree);
        // An absent hive reads as a fresh one, so HKEY_CURRENT_USER shows "Software" before
        // anything is ever written.
        case Kind::Missing:
        case Kind::Corrupt:
            return RegistryTree::Fresh(hive);
        case Kind::Unreadable:
            break;
        }
        // An unreadable hive reads as an empty tree, not a fresh one: Exists finds no key below
        // the root, and reads return nothing.
        return RegistryTree(hive);
    }

    // Order: folder, lock, re-read, change, format, size check, write. The lock is held across all
    // of them, so no other writer's change can land between this read and this write and be lost.
    Status ModifyHive(RegistryHive hive, const HiveChange& change) const {
        using Kind = LoadOutcome::Kind;
        if (folder_.empty()) {
            return Failure(ErrorCode::StoreFailure,
                           "no folder for the registry: neither KELVORA_REGISTRY_DIR, "
                           "XDG_CONFIG_HOME nor HOME is set");
        }
        const fs::path file = HiveFile(hive);
        std::error_code ec;
        // Succeeds without change when the folder already exists.
        fs::create_directories(folder_, ec);
        if (ec) {
            return Failure(ErrorCode::StoreFailure, "cannot create the registry folder " +
                                                        Quoted(folder_) + ": " + ec.message());
        }
        HiveLock lock;
        const Status locked = lock.Acquire(file);
        if (!locked.Ok()) {
            return Failure(ErrorCode::StoreFailure, "cannot write the registry hive " +
                                                        Quoted(file) + ": " + locked.message);
        }
        // The read comes after the lock is taken, so the change applies to the latest text any
        // writer left.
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
            return Failure(ErrorCode::StoreFailure,
                           "cannot read the registry hive " + Quoted(file) + ": " + outcome.reason);
        case Kind::Corrupt: {
            // If the corrupt file cannot be moved aside, nothing is written, so it is not
            // overwritten by the fresh hive.
            const Status moved = MoveAside(file, outcome.reason, warnings_);
            if (!moved.Ok()) {
                WarnCannotMove(file, outcome.reason, moved.message, warnings_);
                return Failure(ErrorCode::StoreFailure,
                               "the registry hive " + Quoted(file) + " does not parse (" +
                                   outcome.reason +
                                   ") and cannot be moved aside: " + moved.message);
            }
            tree = RegistryTree::Fresh(hive);
            break;
        }
        }
        bool changed = false;
        Status status = change(*tree, changed);
        // A failed change, or one with nothing to write, returns without touching the file; in the
        // second case the status is success.
        if (!status.Ok() || !changed) {
            return status;
        }
        const std::string text = FormatHive(*tree);
        // The entry limits do not bound the text exactly, so the size is checked here; an
        // oversized change is refused and the file stays as it was.
        if (text.size() > kMaxHiveTextSize) {
            return Failure(ErrorCode::StoreFailure,
                           "the registry hive " + Quoted(file) + " would grow past " +
                               std::to_string(kMaxHiveTextSize) + " bytes");
        }
        return WriteAtomically(file, text);
    }

    // One change to the entry `name` of the key's node: the key must still be in the hive,
    // then `edit` changes the tree; the hive is written only when the edit succeeded.
    template <typename Edit>
    Status EditEntry(const RegistryKey& key, std::string_view name, const Edit& edit) const {
        return ModifyHive(key.Hive(), [&](RegistryTree& tree, bool& changed) {
            RegistryNode* node = tree.Find(key.Names());
            if (node == nullptr) {
                return KeyMissing(key);
            }
            // changed is set only on None, and TreeFailure then gives success, so the hive is
            // written only after an edit that succeeded.
            const RegistryTreeError error = edit(tree, *node);
            changed = error == RegistryTreeError::None;
            return TreeFailure(error, key, name, HiveFile(key.Hive()));
        });
    }

    fs::path folder_;
    Warnings warnings_;
};

} // namespace

std::shared_ptr<const RegistryBackend> MakeRegistryFileStore(std::filesystem::path folder,
                                                             DiagnosticSink sink) {
    // The store is shared as const; its methods are all const and keep no cache, so any number of
    // callers may hold it.
    return std::make_shared<const FileStore>(std::move(folder), std::move(sink));
}

} // namespace kelvora
