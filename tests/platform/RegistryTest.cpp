// The registry store: keys opened level by level, typed values, deletions, the hive files
// (atomic writes from several processes, a hive that does not parse, folders that cannot be
// written) and where the folder is found.
#include "platform/Registry.h"

#include "platform/RegistryTestFolder.h"

#include <algorithm>
#include <fstream>
#include <gtest/gtest.h>
#include <iterator>
#include <string>
#include <sys/wait.h>
#include <unistd.h>
#include <utility>
#include <vector>

namespace kelvora {
namespace {

using testing::RegistryTestFolder;
using testing::ScopedEnvironment;

constexpr char kHeader[] = "Windows Registry Editor Version 5.00\n";

// Uses rfind with start position 0, so only a match at the very beginning counts and the search
// never scans further into the text. An empty prefix always matches.
bool StartsWith(const std::string& text, const std::string& prefix) {
    return text.rfind(prefix, 0) == 0;
}

// Keeps the folder entries whose names begin with the prefix, in the order Entries returns them.
// The tests use it to find the renamed-aside copies of a hive.
std::vector<std::string> EntriesStartingWith(const RegistryTestFolder& folder,
                                             const std::string& prefix) {
    std::vector<std::string> names;
    for (const std::string& name : folder.Entries()) {
        if (StartsWith(name, prefix)) {
            names.push_back(name);
        }
    }
    return names;
}

// Each row sets or clears the three variables and names the folder it expects, so the rows
// together pin down which variable wins.
TEST(RegistryStore, FolderFromTheEnvironment) {
    // A null pointer stands for a variable the row gives no value to; an empty string is given as
    // is.
    struct Row {
        const char* name;
        const char* own;
        const char* config;
        const char* home;
        std::string folder;
    };
    // The own variable is used exactly as given. The configuration home gets kelvora/registry
    // appended, and HOME gets .config/kelvora/registry, so HOME=/r/home gives
    // /r/home/.config/kelvora/registry. With none of them set, the expected folder is empty.
    const Row rows[] = {
        {"own variable first", "/r/own", "/r/config", "/r/home", "/r/own"},
        {"then the configuration home", nullptr, "/r/config", "/r/home",
         "/r/config/kelvora/registry"},
        {"empty variables count as unset", "", "", "/r/home", "/r/home/.config/kelvora/registry"},
        {"a relative configuration home is ignored", nullptr, "rel", "/r/home",
         "/r/home/.config/kelvora/registry"},
        {"then the home folder", nullptr, nullptr, "/r/home", "/r/home/.config/kelvora/registry"},
        {"nothing at all", nullptr, nullptr, nullptr, ""},
    };
    // SCOPED_TRACE labels any failure with the row name. The ScopedEnvironment objects live only
    // for one pass, so each row starts from its own settings.
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        const ScopedEnvironment own("KELVORA_REGISTRY_DIR", row.own);
        const ScopedEnvironment config("XDG_CONFIG_HOME", row.config);
        const ScopedEnvironment home("HOME", row.home);
        // The static lookup and a store built from the environment must agree on the folder.
        EXPECT_EQ(RegistryStore::FolderFromEnvironment().string(), row.folder);
        EXPECT_EQ(RegistryStore::FromEnvironment().Folder().string(), row.folder);
    }
    // The hive file is the hive's full name plus ".reg", placed directly in the folder.
    const ScopedEnvironment own("KELVORA_REGISTRY_DIR", "/r/own");
    EXPECT_EQ(RegistryStore::FromEnvironment().HiveFile(RegistryHive::ClassesRoot).string(),
              "/r/own/HKEY_CLASSES_ROOT.reg");
}

TEST(RegistryKeys, OpenedOneLevelAtATime) {
    const RegistryTestFolder folder;
    const RegistryStore store = RegistryStore::FromEnvironment();
    // RegistryTestFolder must point the environment at its own path for the rest of this test to
    // touch only that folder.
    ASSERT_EQ(store.Folder(), folder.Path());

    // A new user hive holds Software and nothing else, and needs no file for that.
    const RegistryKey root = store.Root(RegistryHive::CurrentUser);
    // The lowercase spelling still finds the key, and Path reports the stored spelling "Software".
    const std::optional<RegistryKey> software = root.OpenSubKey("software");
    ASSERT_TRUE(software.has_value());
    EXPECT_EQ(software->Path(), "HKEY_CURRENT_USER\\Software");
    EXPECT_FALSE(software->OpenSubKey("Ulvek").has_value());
    // Only the current-user hive starts with Software; the classes root starts empty.
    EXPECT_FALSE(store.Root(RegistryHive::ClassesRoot).OpenSubKey("Software").has_value());
    // Opening keys, even the built-in Software, writes nothing to disk.
    EXPECT_TRUE(folder.Entries().empty());

    // The first create writes the hive. The built-in Software key then appears as a section of its
    // own, each section after a blank line following the header.
    const Result<RegistryKey> ulvek = software->CreateSubKey("Ulvek");
    ASSERT_TRUE(ulvek.Ok()) << ulvek.GetStatus().message;
    EXPECT_TRUE(ulvek.GetStatus().Ok());
    EXPECT_EQ(folder.ReadHive(), std::string(kHeader) + "\n[HKEY_CURRENT_USER\\Software]\n"
                                                        "\n[HKEY_CURRENT_USER\\Software\\Ulvek]\n");

    // Other spellings find the same key, named as first written; no second write.
    const Result<RegistryKey> again = software->CreateSubKey("ULVEK");
    ASSERT_TRUE(again.Ok());
    EXPECT_EQ(again->Path(), "HKEY_CURRENT_USER\\Software\\Ulvek");
    const std::optional<RegistryKey> opened = root.OpenSubKey("SOFTWARE")->OpenSubKey("ulvek");
    ASSERT_TRUE(opened.has_value());
    // Names lists the path parts below the hive root, without the hive name.
    EXPECT_EQ(opened->Names(), (std::vector<std::string>{"Software", "Ulvek"}));
    EXPECT_EQ(software->SubKeyNames(), std::vector<std::string>{"Ulvek"});

    // One level only; names out of bounds are refused.
    EXPECT_FALSE(root.OpenSubKey("Software\\Ulvek").has_value());
    // One name holds a separator, one is empty, one is 256 characters long and one holds a
    // newline. Each must fail with InvalidName and a message that says why.
    for (const std::string& bad :
         {std::string("a\\b"), std::string(), std::string(256, 'k'), std::string("a\nb")}) {
        SCOPED_TRACE(bad);
        const Result<RegistryKey> refused = software->CreateSubKey(bad);
        EXPECT_FALSE(refused.Ok());
        EXPECT_EQ(refused.GetStatus().error, ErrorCode::InvalidName);
        EXPECT_FALSE(refused.GetStatus().message.empty());
    }
}

TEST(RegistryKeys, ValuesKeepTheirTypes) {
    const RegistryTestFolder folder;
    // Dereferencing the Result assumes the create succeeded, which a fresh folder allows.
    const RegistryKey key =
        *folder.Store().Root(RegistryHive::CurrentUser).CreateSubKey("Settings");

    EXPECT_TRUE(key.WriteDword("Baud", 9600).Ok());
    EXPECT_TRUE(key.WriteText("Name", "COM \"3\"").Ok());
    // The empty name is the key's default value; the file spells it @.
    EXPECT_TRUE(key.WriteText("", "default").Ok());
    // Other carries a type constant and raw bytes; the file spells it hex: followed by the bytes.
    EXPECT_TRUE(key.WriteValue("Raw", RegistryValue::Other(kRegBinary, "\x01")).Ok());

    // Value names match regardless of case. ReadValue compares both type and data.
    EXPECT_EQ(key.ReadValue("baud"), RegistryValue::Dword(9600));
    EXPECT_EQ(key.ReadDword("Baud"), 9600u);
    // Typed readers do not convert: a DWORD read as text, or text read as a DWORD, gives nullopt.
    EXPECT_EQ(key.ReadText("Baud"), std::nullopt);
    EXPECT_EQ(key.ReadText("NAME"), "COM \"3\"");
    EXPECT_EQ(key.ReadDword("Name"), std::nullopt);
    EXPECT_EQ(key.ReadText(""), "default");
    EXPECT_EQ(key.ReadDword("Raw"), std::nullopt);
    EXPECT_EQ(key.ReadValue("Missing"), std::nullopt);

    // A value written again under another spelling keeps its name and takes the new type.
    EXPECT_TRUE(key.WriteText("BAUD", "fast").Ok());
    EXPECT_EQ(key.ReadValue("Baud"), RegistryValue::Text("fast"));
    // Values are written sorted, with @ first, and sections are sorted too, so Settings comes
    // before Software. Embedded quotes are escaped with a backslash. The Software section is saved
    // although this test never created it.
    EXPECT_EQ(folder.ReadHive(), std::string(kHeader) + "\n[HKEY_CURRENT_USER\\Settings]\n"
                                                        "@=\"default\"\n"
                                                        "\"Baud\"=\"fast\"\n"
                                                        "\"Name\"=\"COM \\\"3\\\"\"\n"
                                                        "\"Raw\"=hex:01\n"
                                                        "\n[HKEY_CURRENT_USER\\Software]\n");
    // Values returns them in file order, so Baud sits at index 1, after the default value.
    const auto values = key.Values();
    ASSERT_EQ(values.size(), 4u);
    EXPECT_EQ(values[1].first, "Baud");

    // Every byte value survives the file.
    std::string all;
    // The text holds every byte from 255 down to 0, NUL included, so the store must not treat text
    // as NUL-terminated.
    for (int byte = 255; byte >= 0; --byte) {
        all.push_back(static_cast<char>(byte));
    }
    EXPECT_TRUE(key.WriteText("All", all).Ok());
    EXPECT_EQ(key.ReadText("all"), all);
}

TEST(RegistryKeys, DeleteValuesAndKeyTrees) {
    const RegistryTestFolder folder;
    const RegistryKey root = folder.Store().Root(RegistryHive::ClassesRoot);
    // Builds A\B\C with a value on C, a value on A, and a sibling Other, so the deletes below have
    // a whole tree to remove.
    const RegistryKey a = *root.CreateSubKey("A");
    const RegistryKey c = *a.CreateSubKey("B")->CreateSubKey("C");
    ASSERT_TRUE(c.WriteDword("v", 1).Ok());
    ASSERT_TRUE(a.WriteText("w", "x").Ok());
    ASSERT_TRUE(root.CreateSubKey("Other").Ok());

    // Deleting is case-insensitive, and deleting the same value twice reports NotFound the second
    // time.
    EXPECT_TRUE(a.DeleteValue("W").Ok());
    EXPECT_EQ(a.ReadValue("w"), std::nullopt);
    EXPECT_EQ(a.DeleteValue("w").error, ErrorCode::NotFound);

    // Deleting A removes its whole subtree, B and C and their values with it, leaving Other alone.
    EXPECT_TRUE(root.DeleteSubKey("a").Ok());
    EXPECT_FALSE(root.OpenSubKey("A").has_value());
    EXPECT_EQ(root.SubKeyNames(), std::vector<std::string>{"Other"});
    EXPECT_EQ(root.DeleteSubKey("A").error, ErrorCode::NotFound);
    // The classes root has no built-in Software, so the file holds only the Other section.
    EXPECT_EQ(folder.ReadHive(RegistryHive::ClassesRoot),
              std::string(kHeader) + "\n[HKEY_CLASSES_ROOT\\Other]\n");

    // A key deleted after it was opened: reads find nothing, writes say so.
    EXPECT_FALSE(c.Exists());
    EXPECT_EQ(c.ReadValue("v"), std::nullopt);
    const Status write = c.WriteDword("v", 2);
    EXPECT_EQ(write.error, ErrorCode::NotFound);
    EXPECT_EQ(write.message, "the key HKEY_CLASSES_ROOT\\A\\B\\C does not exist");
    // The failed write did not bring A back into being.
    EXPECT_FALSE(root.OpenSubKey("A").has_value());
}

// A hive that does not parse is renamed aside with a warning naming both files, whichever
// operation meets it first, and a fresh hive takes its place.
TEST(RegistryFile, CorruptHiveIsKeptAsideAndAFreshOneStarted) {
    struct Row {
        const char* name;
        bool write;
    };
    // Each row uses its own temporary folder and store, so a read and a write each meet the
    // corrupt hive first.
    for (const Row row : {Row{"met by a read", false}, Row{"met by a write", true}}) {
        SCOPED_TRACE(row.name);
        const RegistryTestFolder folder;
        std::string said;
        // The second argument is a sink that collects warnings instead of letting them go to
        // stderr.
        const RegistryStore store(folder.Path(),
                                  [&said](const std::string& line) { said += line; });
        const RegistryKey root = store.Root(RegistryHive::CurrentUser);
        const std::string hive = folder.HiveFile().string();
        // The explicit length 13 keeps the embedded NUL and the byte after it; built from the bare
        // literal, the string would stop at the NUL.
        const std::string garbage = std::string("not a hive\n\0\xff", 13);
        std::vector<std::string> kept;
        // Corrupting the hive twice checks that a second aside file is added rather than
        // overwriting the first.
        for (int time = 0; time < 2; ++time) {
            folder.WriteHive(garbage);
            ::testing::internal::CaptureStderr();
            if (row.write) {
                EXPECT_TRUE(root.OpenSubKey("Software")->WriteDword("Kept", 7).Ok());
            } else {
                EXPECT_TRUE(root.OpenSubKey("Software").has_value());
            }
            EXPECT_EQ(::testing::internal::GetCapturedStderr(), ""); // only the sink hears it
            // exchange takes this round's warning and empties said for the next round.
            const std::string warning = std::exchange(said, {});

            const std::vector<std::string> aside =
                EntriesStartingWith(folder, "HKEY_CURRENT_USER.reg.corrupt-");
            // Each round adds exactly one aside file.
            ASSERT_EQ(aside.size(), kept.size() + 1);
            std::string added;
            // The new aside file is the one name not seen in an earlier round.
            for (const std::string& name : aside) {
                if (std::find(kept.begin(), kept.end(), name) == kept.end()) {
                    added = name;
                }
            }
            kept = aside;
            const std::string asidePath = (folder.Path() / added).string();
            EXPECT_EQ(warning, "kelvora: warning: the registry hive \"" + hive +
                                   "\" does not parse (line 1: the header \"Windows Registry "
                                   "Editor Version 5.00\" is missing); it was kept as \"" +
                                   asidePath + "\" and a fresh hive is started\n");
            // The aside file holds the corrupt bytes exactly, NUL included.
            EXPECT_EQ(RegistryTestFolder::ReadFile(asidePath), garbage);
            if (row.write) {
                // After the rename, the write went into the fresh hive and can be read back.
                EXPECT_EQ(root.OpenSubKey("Software")->ReadDword("Kept"), 7u);
            } else {
                // A read alone does not create the fresh hive on disk.
                EXPECT_FALSE(std::filesystem::exists(hive));
            }
        }
        // Two in the same second do not share a name.
        EXPECT_EQ(kept.size(), 2u);
    }
}

// A hive that does not parse and cannot be moved aside (here its lock file cannot be made) is
// read as a fresh one; the warning is said once per store, whose copies share it, and once
// more by another store.
TEST(RegistryFile, HiveThatCannotBeMovedAsideIsReportedOncePerStore) {
    const RegistryTestFolder folder;
    const std::string garbage = "not a hive\n";
    folder.WriteHive(garbage);
    // The lock file is the hive path plus ".lock". A directory in its place makes creating it fail
    // with "Is a directory", so the hive cannot be moved aside.
    const std::filesystem::path lock = folder.Path() / "HKEY_CURRENT_USER.reg.lock";
    std::filesystem::create_directories(lock);
    std::vector<std::string> first;
    std::vector<std::string> second;
    const RegistryStore store(folder.Path(),
                              [&first](const std::string& line) { first.push_back(line); });
    // The copy shares the store's once-only warning state, so it must not warn again.
    const RegistryStore copy = store;
    // Three reads, two through the store and one through the copy, each see the fresh hive with
    // its built-in Software.
    for (const RegistryStore* reader : {&store, &store, &copy}) {
        EXPECT_TRUE(reader->Root(RegistryHive::CurrentUser).OpenSubKey("Software").has_value());
    }
    // A hive read as fresh is not written, so the write fails.
    EXPECT_FALSE(copy.Root(RegistryHive::CurrentUser).WriteDword("x", 1).Ok());
    const std::string hive = folder.HiveFile().string();
    // Four operations met the corrupt hive, yet the sink heard only one warning.
    ASSERT_EQ(first.size(), 1u);
    EXPECT_EQ(first[0], "kelvora: warning: the registry hive \"" + hive +
                            "\" does not parse (line 1: the header \"Windows Registry Editor "
                            "Version 5.00\" is missing) and cannot be moved aside (cannot create "
                            "the lock file \"" +
                            lock.string() +
                            "\": Is a directory); it is read as a fresh hive and not written\n");

    // A separately constructed store keeps its own state and reports the same warning once more.
    const RegistryStore other(folder.Path(),
                              [&second](const std::string& line) { second.push_back(line); });
    EXPECT_TRUE(other.Root(RegistryHive::CurrentUser).OpenSubKey("Software").has_value());
    EXPECT_EQ(second, first);
    // The unmovable hive is left untouched on disk.
    EXPECT_EQ(folder.ReadHive(), garbage);
}

// A hive saved by the Windows registry editor (UTF-16LE, its mark, CR LF lines) is read as it
// is, and the first write puts it in the usual form; a UTF-16 file cut in the middle of a
// character does not parse and is kept aside like any other.
TEST(RegistryFile, Utf16HiveIsReadAndRewrittenInTheUsualForm) {
    const RegistryTestFolder folder;
    // These two bytes are the UTF-16LE byte order mark.
    std::string exported = "\xFF\xFE";
    // Widens each single-byte character to a two-byte UTF-16LE unit, giving the file the editor
    // would save.
    for (const char c : std::string("Windows Registry Editor Version 5.00\r\n\r\n"
                                    "[HKEY_CURRENT_USER\\Software\\Ulvek\\Kelvora]\r\n"
                                    "\"Baud\"=dword:00004b00\r\n\"Modelo\"=\"Se\xF1"
                                    "al\"\r\n")) {
        exported += c; // every character here is below U+0100: its low byte, then 00
        exported += '\0';
    }
    folder.WriteHive(exported);
    std::string said;
    const RegistryStore store(folder.Path(), [&said](const std::string& line) { said += line; });
    const RegistryKey root = store.Root(RegistryHive::CurrentUser);
    const std::optional<RegistryKey> key =
        root.OpenSubKey("Software")->OpenSubKey("Ulvek")->OpenSubKey("Kelvora");
    ASSERT_TRUE(key.has_value());
    // dword:00004b00 is hexadecimal: 0x4b00 = 4·4096 + 11·256 = 19200.
    EXPECT_EQ(key->ReadDword("Baud"), 19200u);
    EXPECT_EQ(key->ReadText("Modelo"), "Se\xF1"
                                       "al");
    EXPECT_EQ(said, "");
    // Reading never rewrites the file, even though it is not in the usual form.
    EXPECT_EQ(folder.ReadHive(), exported); // reads leave the file alone

    EXPECT_TRUE(key->WriteDword("Paridad", 2).Ok());
    // The first write rewrites everything: the header without a byte order mark, LF line ends,
    // sections for the parent keys Software and Ulvek, and the text value as hex(1) bytes in
    // UTF-16LE ending in two zero bytes.
    EXPECT_EQ(folder.ReadHive(), std::string(kHeader) +
                                     "\n[HKEY_CURRENT_USER\\Software]\n"
                                     "\n[HKEY_CURRENT_USER\\Software\\Ulvek]\n"
                                     "\n[HKEY_CURRENT_USER\\Software\\Ulvek\\Kelvora]\n"
                                     "\"Baud\"=dword:00004b00\n"
                                     "\"Modelo\"=hex(1):53,00,65,00,f1,00,61,00,6c,00,00,00\n"
                                     "\"Paridad\"=dword:00000002\n");
    // A rewrite of a parsed hive is not treated as corruption, so no aside file appears.
    EXPECT_TRUE(EntriesStartingWith(folder, "HKEY_CURRENT_USER.reg.corrupt-").empty());

    // Dropping the last byte leaves an odd byte count, so the final character is only half there.
    const std::string cut = exported.substr(0, exported.size() - 1);
    folder.WriteHive(cut);
    // The cut hive is moved aside and a fresh one takes its place, which holds Software but not
    // Ulvek.
    EXPECT_FALSE(root.OpenSubKey("Software")->OpenSubKey("Ulvek").has_value());
    const std::string warning = std::exchange(said, {});
    EXPECT_NE(warning.find("(line 5: the UTF-16 text ends in half a character"), std::string::npos)
        << warning;
    const std::vector<std::string> aside =
        EntriesStartingWith(folder, "HKEY_CURRENT_USER.reg.corrupt-");
    ASSERT_EQ(aside.size(), 1u);
    EXPECT_EQ(RegistryTestFolder::ReadFile(folder.Path() / aside[0]), cut);
}

// Each write re-reads the hive under the lock: two processes writing different values of one
// hive at once both keep every change.
TEST(RegistryFile, TwoProcessesWritingOneHiveKeepEveryChange) {
    const RegistryTestFolder folder;
    // The key is created before forking, so both children write into one existing key in one hive.
    const RegistryKey key = *folder.Store().Root(RegistryHive::CurrentUser).CreateSubKey("Shared");
    constexpr int kProcesses = 2;
    constexpr int kWrites = 50;
    std::vector<pid_t> children;
    for (int process = 0; process < kProcesses; ++process) {
        // Each child inherits the key and writes its own 50 names, concurrently with its sibling.
        const pid_t child = ::fork();
        ASSERT_GE(child, 0);
        if (child == 0) {
            int failures = 0;
            for (int i = 0; i < kWrites; ++i) {
                const std::string name = "P" + std::to_string(process) + "-" + std::to_string(i);
                // Counts the writes that failed; the exit status then says whether the child saw
                // any.
                failures +=
                    key.WriteDword(name, static_cast<std::uint32_t>(process * 1000 + i)).Ok() ? 0
                                                                                              : 1;
            }
            ::_exit(failures == 0 ? 0 : 1);
        }
        children.push_back(child);
    }
    // Waits for every child; any nonzero exit means a write failed in that child.
    for (const pid_t child : children) {
        int wstatus = 0;
        ASSERT_EQ(::waitpid(child, &wstatus, 0), child);
        EXPECT_TRUE(WIFEXITED(wstatus) && WEXITSTATUS(wstatus) == 0);
    }
    const auto values = key.Values();
    // All 100 values present means no write was lost when the two processes re-read and rewrote
    // the hive.
    EXPECT_EQ(values.size(), static_cast<std::size_t>(kProcesses * kWrites));
    for (int process = 0; process < kProcesses; ++process) {
        for (int i = 0; i < kWrites; ++i) {
            const std::string name = "P" + std::to_string(process) + "-" + std::to_string(i);
            // Each value is process·1000 + i, so "P1-7" must read back 1007.
            EXPECT_EQ(key.ReadDword(name), static_cast<std::uint32_t>(process * 1000 + i)) << name;
        }
    }
    // Only the hive and its lock file remain; the lock file persists, and no temporary file is
    // left behind.
    EXPECT_EQ(folder.Entries(),
              (std::vector<std::string>{"HKEY_CURRENT_USER.reg", "HKEY_CURRENT_USER.reg.lock"}));
}

// Folders that cannot be written: reads find nothing (or what is there), writes fail with a
// message naming the place and the reason, and nothing is left half-written.
TEST(RegistryFile, UnwritableFolderFailsClearly) {
    const RegistryTestFolder folder;
    { std::ofstream plain(folder.Path() / "plain"); }
    // This path lies beneath a regular file, so creating the folder fails with "Not a directory".
    const std::filesystem::path belowFile = folder.Path() / "plain" / "registry";
    {
        const RegistryStore store(belowFile);
        const RegistryKey software = *store.Root(RegistryHive::CurrentUser).OpenSubKey("Software");
        // A read from a folder that cannot exist finds nothing and raises no error.
        EXPECT_EQ(software.ReadValue("Baud"), std::nullopt);
        const Result<RegistryKey> created = software.CreateSubKey("Ulvek");
        const Status& status = created.GetStatus();
        EXPECT_FALSE(created.Ok());
        EXPECT_EQ(status.error, ErrorCode::StoreFailure);
        EXPECT_EQ(status.message, "cannot create the registry folder \"" + belowFile.string() +
                                      "\": Not a directory");
        // A value write fails with the very same message as the key create.
        EXPECT_EQ(software.WriteDword("Baud", 1).message, status.message);
    }
    {
        // A folder with nothing to find: no HOME at all.
        const RegistryStore store{std::filesystem::path()};
        // An empty folder path reads as an empty hive.
        EXPECT_EQ(store.Root(RegistryHive::CurrentUser).ReadValue("x"), std::nullopt);
        const Status status = store.Root(RegistryHive::CurrentUser).WriteDword("x", 1);
        EXPECT_EQ(status.error, ErrorCode::StoreFailure);
        // The write error points the user at the variable that sets the folder.
        EXPECT_NE(status.message.find("KELVORA_REGISTRY_DIR"), std::string::npos);
    }
    {
        // The hive's place is taken by a folder: it cannot be read, and is never replaced.
        const std::filesystem::path taken = folder.Path() / "taken";
        // A directory sits where the hive file belongs.
        std::filesystem::create_directories(taken / "HKEY_CURRENT_USER.reg");
        const RegistryKey root = RegistryStore(taken).Root(RegistryHive::CurrentUser);
        EXPECT_FALSE(root.OpenSubKey("Software").has_value());
        const Status status = root.WriteDword("x", 1);
        // A write reads the hive first, so it fails with the read error.
        EXPECT_EQ(status.message, "cannot read the registry hive \"" +
                                      (taken / "HKEY_CURRENT_USER.reg").string() +
                                      "\": not a regular file");
        // The failed write did not replace the directory.
        EXPECT_TRUE(std::filesystem::is_directory(taken / "HKEY_CURRENT_USER.reg"));
    }
}

// What a user without write access to the folder sees: the hive is read, a write fails naming
// the hive and the reason, and the hive stays as it was with no temporary file beside it.
// Returns the first thing that went otherwise.
std::string CheckReadOnlyStore(const RegistryStore& store, const std::string& before) {
    // The Kept key and its value were written before the folder lost write access.
    const RegistryKey key = *store.Root(RegistryHive::CurrentUser).OpenSubKey("Kept");
    if (key.ReadDword("Baud") != 9600u) {
        return "the hive cannot be read";
    }
    // Writing into a read-only folder must fail with StoreFailure, name the hive, and give
    // "Permission denied" as the reason.
    const Status write = key.WriteDword("Baud", 19200);
    const std::string prefix = "cannot write the registry hive \"" +
                               store.HiveFile(RegistryHive::CurrentUser).string() + "\": ";
    if (write.error != ErrorCode::StoreFailure || !StartsWith(write.message, prefix) ||
        write.message.find("Permission denied") == std::string::npos) {
        return "the write gave: " + write.message;
    }
    // Creating a subkey writes the hive too, so it must fail for the same reason.
    const Result<RegistryKey> below = key.CreateSubKey("Below");
    if (below || below.GetStatus().message.find("Permission denied") == std::string::npos) {
        return "creating a key gave: " + below.GetStatus().message;
    }
    // The hive bytes must match those read before the folder was made read-only.
    if (RegistryTestFolder::ReadFile(store.HiveFile(RegistryHive::CurrentUser)) != before) {
        return "the hive changed";
    }
    const auto entries = std::distance(std::filesystem::directory_iterator(store.Folder()),
                                       std::filesystem::directory_iterator());
    if (entries != 2) { // the hive and its lock file, no temporary file
        return "the folder holds " + std::to_string(entries) + " entries";
    }
    // An empty string means every check passed.
    return {};
}

TEST(RegistryFile, ReadOnlyFolderFailsClearly) {
    const RegistryTestFolder folder;
    // The store uses a subfolder, so making it read-only leaves the test folder itself writable.
    const RegistryStore store(folder.Path() / "read-only");
    const RegistryKey key = *store.Root(RegistryHive::CurrentUser).CreateSubKey("Kept");
    ASSERT_TRUE(key.WriteDword("Baud", 9600).Ok());
    const std::string before =
        RegistryTestFolder::ReadFile(store.HiveFile(RegistryHive::CurrentUser));
    ::chmod(folder.Path().c_str(), 0755);
    ::chmod(store.Folder().c_str(), 0555);
    // Without root, permissions apply and the check runs directly. Root writes into any folder, so
    // it needs the child process below.
    if (::geteuid() != 0) {
        EXPECT_EQ(CheckReadOnlyStore(store, before), "");
        return;
    }
    // Root writes into any folder: the check runs in a child process as the user "nobody".
    int pipeEnds[2];
    // The pipe carries the child's failure text back to the parent.
    ASSERT_EQ(::pipe(pipeEnds), 0);
    const pid_t child = ::fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
        ::close(pipeEnds[0]);
        // setgid comes first because, once setuid drops root, the process could no longer change
        // its group.
        std::string failure = ::setgid(65534) == 0 && ::setuid(65534) == 0
                                  ? CheckReadOnlyStore(store, before)
                                  : std::string("cannot become nobody");
        const ssize_t ignored = ::write(pipeEnds[1], failure.data(), failure.size());
        static_cast<void>(ignored);
        ::_exit(failure.empty() ? 0 : 1);
    }
    ::close(pipeEnds[1]);
    std::string failure;
    char buffer[256];
    // Reads until end of file, which comes once the child exits. The parent closed its own write
    // end, so no copy of it holds the pipe open.
    for (ssize_t got; (got = ::read(pipeEnds[0], buffer, sizeof buffer)) > 0;) {
        failure.append(buffer, static_cast<std::size_t>(got));
    }
    ::close(pipeEnds[0]);
    int wstatus = 0;
    ASSERT_EQ(::waitpid(child, &wstatus, 0), child);
    EXPECT_EQ(failure, "");
    EXPECT_TRUE(WIFEXITED(wstatus) && WEXITSTATUS(wstatus) == 0);
}

TEST(RegistryFile, FirstWriteCreatesTheFolder) {
    const RegistryTestFolder folder;
    const std::filesystem::path nested = folder.Path() / "a" / "b";
    // The nested folder a/b does not exist yet.
    const ScopedEnvironment own("KELVORA_REGISTRY_DIR", nested.c_str());
    const RegistryKey software =
        *RegistryStore::FromEnvironment().Root(RegistryHive::CurrentUser).OpenSubKey("Software");
    // Opening a key does not create the folder.
    EXPECT_FALSE(std::filesystem::exists(nested));
    // The first write creates both missing folder levels and the hive file.
    EXPECT_TRUE(software.WriteDword("x", 1).Ok());
    EXPECT_EQ(software.ReadDword("x"), 1u);
    EXPECT_TRUE(std::filesystem::is_regular_file(nested / "HKEY_CURRENT_USER.reg"));
}

} // namespace
} // namespace kelvora
