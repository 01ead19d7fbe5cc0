// The port settings in the registry: defaults written on a new machine, stored values taken
// or replaced, the three list handlers' writes, stores that cannot be written, and the port
// map.
#include "settings/PortSettings.h"

#include "platform/MemoryRegistry.h"
#include "platform/RegistryTestFolder.h"

#include <fstream>
#include <gtest/gtest.h>
#include <string>
#include <vector>

namespace kelvora {
namespace {

using testing::RegistryTestFolder;

// The first line of every hive text these tests compare; SettingsHive puts it before the key
// sections, so a written hive must begin with it too.
constexpr char kHeader[] = "Windows Registry Editor Version 5.00\n";
// The settings key and both of its parents, each as an empty section; a store that writes the
// settings key is expected to write all three sections, as the defaults test shows.
constexpr char kSettingsSections[] = "\n[HKEY_CURRENT_USER\\Software]\n"
                                     "\n[HKEY_CURRENT_USER\\Software\\Ulvek]\n"
                                     "\n[HKEY_CURRENT_USER\\Software\\Ulvek\\Kelvora]\n";

// A hive holding the settings key with the given value lines.
std::string SettingsHive(const std::string& valueLines) {
    // The value lines go straight after the last section, so they belong to the Kelvora key;
    // callers may add further sections, as the port map test does for Ports.
    return kHeader + std::string(kSettingsSections) + valueLines;
}

// Collects the warning lines of a PortSettingsStore.
struct Warnings {
    // Each warning is kept as one string, newline included, so a test can check both how many were
    // given and their exact text.
    std::vector<std::string> lines;
    PortSettingsStore::WarningSink Sink() {
        // The lambda captures this, so the Warnings object must outlive every store that holds the
        // sink; each test keeps it in scope for that reason.
        return [this](const std::string& line) { lines.push_back(line); };
    }
};

TEST(PortSettings, DefaultsAreWrittenOnANewMachine) {
    // The default store below writes into this folder's hive, as the ReadHive check further down
    // shows; the folder must exist before the store is made.
    const RegistryTestFolder folder;
    ::testing::internal::CaptureStderr();
    // Built without a sink, so any warning could only reach stderr; the empty capture shows that
    // none does.
    PortSettingsStore store; // the registry of the environment, no warning sink
    const PortSettings settings = store.Load();
    EXPECT_EQ(::testing::internal::GetCapturedStderr(), "");

    // PortSettings{} is the default value, and each field is then checked on its own so that a
    // changed default is named in the failure.
    EXPECT_EQ(settings, PortSettings{});
    EXPECT_EQ(settings.speed, 9600);
    EXPECT_EQ(settings.parity, 0);
    EXPECT_EQ(settings.stopBits, 1);
    EXPECT_EQ(settings.protocol, 0);
    // tt is stored as preferredFormat plus 22: tt 0x19 is 25, which gives 3.
    EXPECT_EQ(settings.preferredFormat, 3);
    // The lists show "OMA", "Sin paridad" and "1 Stop bit".
    EXPECT_EQ(ProtocolItemIndex(settings), 0);
    // An item index is only an index into its list: parity 0 and protocol 0 map to item 0, while
    // stopBits 1 also maps to item 0, not item 1.
    EXPECT_EQ(ParityItemIndex(settings), 0);
    EXPECT_EQ(StopBitsItemIndex(settings), 0);
    // A new machine gets the three sections and all five values, each as an 8-digit dword; 9600 is
    // written as 00002580.
    EXPECT_EQ(folder.ReadHive(), SettingsHive("\"Baud\"=dword:00002580\n"
                                              "\"Paridad\"=dword:00000000\n"
                                              "\"Protocolo\"=dword:00000000\n"
                                              "\"StopBits\"=dword:00000001\n"
                                              "\"tt\"=dword:00000019\n"));
    // Warned stays false because every write succeeded.
    EXPECT_FALSE(store.Warned());
}

TEST(PortSettings, StoredValuesAreTakenOrReplaced) {
    // The fields of loaded are in the order speed, parity, stopBits, protocol, preferredFormat.
    struct Row {
        const char* name;
        std::string stored;  // value lines in the settings key
        PortSettings loaded; // what Load gives
        std::string after;   // the value lines afterwards ("" when unchanged)
    };
    // Baud 0x4b00 is 19200 and tt 0x17 is 23, which gives preferredFormat 1; this is why these
    // rows load as {19200, 2, 2, 1, 1}.
    const std::string allFive = "\"Baud\"=dword:00004b00\n"
                                "\"Paridad\"=dword:00000002\n"
                                "\"Protocolo\"=dword:00000001\n"
                                "\"StopBits\"=dword:00000002\n"
                                "\"tt\"=dword:00000017\n";
    // When a row stores a value twice, the later line wins. tt 0x1b (27) gives preferredFormat 5,
    // and a BAUD of 0x2580 gives speed 9600, so the name matches Baud in any case. Protocolo 0x101
    // keeps only its low byte, 1. An out-of-range row is taken without writing: 0xffffffff gives
    // speed -1, and 0x80000000 minus 22 gives 2147483626. A value of the wrong type is rewritten
    // under its stored name: "paridad" stays lower case, and missing values are added with their
    // defaults.
    const Row rows[] = {
        {"all five stored: taken, nothing written", allFive, {19200, 2, 2, 1, 1}, ""},
        {"tt 27 gives preferredFormat 5",
         allFive + "\"tt\"=dword:0000001b\n",
         {19200, 2, 2, 1, 5},
         ""},
        {"a text Baud is replaced by the integer 9600",
         "\"Baud\"=\"19200\"\n\"Paridad\"=dword:0\n\"Protocolo\"=dword:0\n\"StopBits\"=dword:1\n"
         "\"tt\"=dword:19\n",
         PortSettings{},
         "\"Baud\"=dword:00002580\n\"Paridad\"=dword:00000000\n\"Protocolo\"=dword:00000000\n"
         "\"StopBits\"=dword:00000001\n\"tt\"=dword:00000019\n"},
        {"binary and text values are replaced, the rest written",
         "\"paridad\"=hex:01\n\"TT\"=\"27\"\n", PortSettings{},
         "\"Baud\"=dword:00002580\n\"paridad\"=dword:00000000\n\"Protocolo\"=dword:00000000\n"
         "\"StopBits\"=dword:00000001\n\"TT\"=dword:00000019\n"},
        {"names in another case are the same values",
         allFive + "\"BAUD\"=dword:2580\n",
         {9600, 2, 2, 1, 1},
         ""},
        {"protocol is the low byte",
         allFive + "\"Protocolo\"=dword:00000101\n",
         {19200, 2, 2, 1, 1},
         ""},
        {"out-of-range values are used as they come",
         "\"Baud\"=dword:ffffffff\n\"Paridad\"=dword:3\n\"Protocolo\"=dword:2\n"
         "\"StopBits\"=dword:5\n\"tt\"=dword:80000000\n",
         {-1, 3, 5, 2, 2147483626},
         ""},
    };
    // Each row gets a new folder, so no hive text carries over from one row to the next.
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        const RegistryTestFolder folder;
        folder.WriteHive(SettingsHive(row.stored));
        // The text is read back before Load runs, so a row that writes nothing can be checked byte
        // for byte, duplicate lines included.
        const std::string before = folder.ReadHive();
        Warnings warnings;
        PortSettingsStore store(folder.Store(), warnings.Sink());
        EXPECT_EQ(store.Load(), row.loaded);
        // An empty after means Load must leave the file untouched. Otherwise the whole key is
        // rewritten, even values that were already valid, as in the text Baud row.
        EXPECT_EQ(folder.ReadHive(), row.after.empty() ? before : SettingsHive(row.after));
        // Replacing bad values is a normal write, not a failure, so no warning is expected.
        EXPECT_TRUE(warnings.lines.empty());
    }
}

TEST(PortSettings, SelectionsOfTheLists) {
    struct Row {
        const char* name;
        PortSettings settings;
        int protocol;
        int parity;
        int stopBits;
    };
    // Only these values have an item. Protocol 0 and 1 map to items 0 and 1, and parity 0, 1 and 2
    // to items 0, 1 and 2. stopBits 1 and 2 map to items 0 and 1, so the index is stopBits minus
    // 1. Any other value gives -1, for example parity 3 or -1, stopBits 0 or 3, and protocol 7 or
    // 255.
    const Row rows[] = {
        {"HOYA, odd, two stop bits", {9600, 1, 2, 1, 3}, 1, 1, 1},
        {"even parity", {9600, 2, 1, 0, 3}, 0, 2, 0},
        {"values without an item", {9600, 3, 0, 7, 3}, -1, -1, -1},
        {"negative parity", {9600, -1, 3, 255, 3}, -1, -1, -1},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        EXPECT_EQ(ProtocolItemIndex(row.settings), row.protocol);
        EXPECT_EQ(ParityItemIndex(row.settings), row.parity);
        EXPECT_EQ(StopBitsItemIndex(row.settings), row.stopBits);
    }
}

// Each handler stores the choice and writes its one value at once; a later console loads it.
TEST(PortSettings, ListHandlersWriteTheirOneValue) {
    struct Row {
        const char* name;
        // A pointer to a member function, so one loop can run all three handlers on the same kind
        // of row.
        void (PortSettingsStore::*handler)(PortSettings&, int);
        int index;
        std::string valueName;
        std::optional<std::uint32_t> stored; // nothing: no write
        PortSettings after;
    };
    // An item index turns into a stored value: for stop bits, index 1 stores 2 and index 0 stores
    // 1, while protocol and parity store the index itself. Index -1 changes nothing and writes
    // nothing.
    const Row rows[] = {
        {"HOYA", &PortSettingsStore::ChangeProtocol, 1, "Protocolo", 1u, {9600, 0, 1, 1, 3}},
        {"OMA", &PortSettingsStore::ChangeProtocol, 0, "Protocolo", 0u, {9600, 0, 1, 0, 3}},
        {"Paridad impar", &PortSettingsStore::ChangeParity, 1, "Paridad", 1u, {9600, 1, 1, 0, 3}},
        {"Paridad par", &PortSettingsStore::ChangeParity, 2, "Paridad", 2u, {9600, 2, 1, 0, 3}},
        {"2 Stop bit", &PortSettingsStore::ChangeStopBits, 1, "StopBits", 2u, {9600, 0, 2, 0, 3}},
        {"1 Stop bit", &PortSettingsStore::ChangeStopBits, 0, "StopBits", 1u, {9600, 0, 1, 0, 3}},
        {"no selection: no write", &PortSettingsStore::ChangeParity, -1, "Paridad", std::nullopt,
         PortSettings{}},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        const RegistryTestFolder folder;
        Warnings warnings;
        PortSettingsStore store(folder.Store(), warnings.Sink());
        // The settings start from the defaults, so after differs from PortSettings{} only in the
        // one field the handler sets.
        PortSettings settings;
        (store.*row.handler)(settings, row.index);
        EXPECT_EQ(settings, row.after);
        // Only the one value is written (the key is created for it when missing).
        const std::optional<RegistryKey> key = FindSettingsKey(folder.Store());
        ASSERT_EQ(key.has_value(), row.stored.has_value());
        if (key) {
            const auto values = key->Values();
            // Exactly one value: the handler writes its own value alone, not the other four
            // defaults.
            ASSERT_EQ(values.size(), 1u);
            EXPECT_EQ(values[0].first, row.valueName);
            EXPECT_EQ(values[0].second, RegistryValue::Dword(*row.stored));
        }
        // A new store reads the values back. The four values that were never written load as
        // defaults, and that is why this matches row.after.
        EXPECT_EQ(PortSettingsStore(folder.Store(), warnings.Sink()).Load(), row.after);
        EXPECT_TRUE(warnings.lines.empty());
    }
}

// Stores that cannot be opened or written: the scan goes on with the defaults (or what could
// be read), and one line on the warning sink says why the settings were not saved; a store
// without a sink says nothing (nothing on stderr either).
TEST(PortSettings, UnwritableStoreKeepsDefaultsAndSaysWhyOnce) {
    struct Row {
        const char* name;
        std::string folderBelow; // the store's folder, relative to the test folder
        std::string hive;        // hive text to place first ("" for none)
        bool lockTaken;          // the lock file's place is taken by a folder
        PortSettings loaded;
        std::string reason;
    };
    const std::string lockFile = "HKEY_CURRENT_USER.reg.lock";
    // An @ in a reason stands for the test folder and is replaced below. Row one fails because the
    // folder under the file "plain" cannot be created. Row two has a hive with no Software key. In
    // row three the lock file's path is a folder, so the hive can be read (Baud 19200) but not
    // written.
    const Row rows[] = {
        {"folder below a plain file", "plain/registry", "", false, PortSettings{},
         "cannot create the registry folder \"@/plain/registry\": Not a directory"},
        {"no Software key", "store", std::string(kHeader) + "[HKEY_CURRENT_USER\\Other]\n", false,
         PortSettings{}, "the key HKEY_CURRENT_USER\\Software does not exist"},
        {"readable but not writable",
         "store",
         SettingsHive("\"Baud\"=dword:00004b00\n"),
         true,
         {19200, 0, 1, 0, 3},
         "cannot write the registry hive \"@/store/HKEY_CURRENT_USER.reg\": cannot create the "
         "lock file \"@/store/" +
             lockFile + "\": Is a directory"},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        const RegistryTestFolder folder;
        { std::ofstream plain(folder.Path() / "plain"); }
        const std::filesystem::path storeFolder = folder.Path() / row.folderBelow;
        if (!row.hive.empty()) {
            std::filesystem::create_directories(storeFolder);
            std::ofstream(storeFolder / "HKEY_CURRENT_USER.reg") << row.hive;
        }
        if (row.lockTaken) {
            std::filesystem::create_directories(storeFolder / lockFile);
        }
        // The hive text as it is before any store runs, so the end of the loop can show that no
        // failed write changed the file.
        const std::string before =
            RegistryTestFolder::ReadFile(storeFolder / "HKEY_CURRENT_USER.reg");

        ::testing::internal::CaptureStderr();
        Warnings warnings;
        // Three calls can fail on this store, one Load and two changes, yet only one warning line
        // is expected from them.
        PortSettingsStore store(RegistryStore(storeFolder), warnings.Sink());
        PortSettings settings = store.Load();
        store.ChangeStopBits(settings, 1);
        store.ChangeProtocol(settings, 1);
        // A store without a sink still records the failure in Warned, but writes nothing to the
        // captured stderr.
        PortSettingsStore silent{RegistryStore(storeFolder)};
        PortSettings silentSettings = silent.Load();
        silent.ChangeParity(silentSettings, 2);
        EXPECT_TRUE(silent.Warned());
        EXPECT_EQ(::testing::internal::GetCapturedStderr(), "");
        ASSERT_EQ(warnings.lines.size(), 1u);
        const std::string warning = warnings.lines[0];

        // Loading again gives the same values, since nothing was saved; in row three Baud is still
        // read from the unchanged hive.
        EXPECT_EQ(store.Load(), row.loaded);
        std::string reason = row.reason;
        // Every @ is replaced, not just the first, because the lock-file reason names the folder
        // twice.
        for (std::size_t at; (at = reason.find('@')) != std::string::npos;) {
            reason.replace(at, 1, folder.Path().string());
        }
        // The warning line is the program prefix, then the fixed phrase, then the reason, then a
        // newline.
        EXPECT_EQ(warning, "kelvora: the port settings were not saved: " + reason + "\n");
        EXPECT_TRUE(store.Warned());
        // The choices still count for this console.
        EXPECT_EQ(settings.stopBits, 2);
        EXPECT_EQ(settings.protocol, 1);
        EXPECT_EQ(RegistryTestFolder::ReadFile(storeFolder / "HKEY_CURRENT_USER.reg"), before);
    }
}

// The settings use the registry only through its API: over another backend (here one in
// memory, as the Windows registry will be) they load, write and map ports the same way, and
// a backend that refuses writes gives the one warning.
TEST(PortSettings, SameOverAnotherRegistryBackend) {
    // Store fills this pointer with the backend it builds, so the test can read its tree and make
    // later writes fail.
    std::shared_ptr<testing::MemoryRegistry> memory;
    const RegistryStore store = testing::MemoryRegistry::Store(memory);
    Warnings warnings;
    PortSettingsStore settingsStore(store, warnings.Sink());
    PortSettings settings = settingsStore.Load();
    EXPECT_EQ(settings, PortSettings{});
    settingsStore.ChangeParity(settings, 2);
    // The first Load writes all five defaults, and ChangeParity then replaces Paridad with 2;
    // FormatHive gives the same text a file hive would have.
    EXPECT_EQ(FormatHive(memory->Tree(RegistryHive::CurrentUser)),
              SettingsHive("\"Baud\"=dword:00002580\n"
                           "\"Paridad\"=dword:00000002\n"
                           "\"Protocolo\"=dword:00000000\n"
                           "\"StopBits\"=dword:00000001\n"
                           "\"tt\"=dword:00000019\n"));
    EXPECT_EQ(PortSettingsStore(store).Load().parity, 2);

    // The Ports key is created below the settings key. A COM name maps to a device path as text.
    const Result<RegistryKey> ports = OpenSettingsKey(store).Value().CreateSubKey(kPortsKey);
    ASSERT_TRUE(ports.Ok());
    EXPECT_TRUE(ports->WriteText("COM3", "/dev/ttyUSB0").Ok());
    EXPECT_EQ(DeviceForPort(store, 3), "/dev/ttyUSB0");
    // An unmapped port n falls back to /dev/ttyS(n-1): port 4 gives /dev/ttyS3.
    EXPECT_EQ(DeviceForPort(store, 4), "/dev/ttyS3");
    EXPECT_TRUE(warnings.lines.empty());

    // From here every write fails. Two changes are made, but only one warning is expected.
    memory->writesFail = true;
    settingsStore.ChangeStopBits(settings, 1);
    settingsStore.ChangeProtocol(settings, 1);
    EXPECT_EQ(warnings.lines, std::vector<std::string>{"kelvora: the port settings were not "
                                                       "saved: the registry is read-only\n"});
    EXPECT_EQ(settings.stopBits, 2);
    // The stored value stays 1 while the caller's copy holds 2, so a later console does not see
    // the change.
    EXPECT_EQ(PortSettingsStore(store).Load().stopBits, 1);
}

TEST(PortSettings, LineSettingsOfAPort) {
    struct Row {
        const char* name;
        PortSettings settings;
        LineSettings line;
    };
    // Data bits are always 8 in these rows. Speed, parity and stop bits are copied as they are,
    // even -5 or 300, and protocol and preferredFormat do not affect the result.
    const Row rows[] = {
        {"defaults", PortSettings{}, LineSettings{9600, 8, 0, 1}},
        {"stored values", PortSettings{19200, 2, 2, 1, 5}, LineSettings{19200, 8, 2, 2}},
        {"out of range as they come", PortSettings{-5, 300, 7, 0, 3}, LineSettings{-5, 8, 300, 7}},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        EXPECT_EQ(ToLineSettings(row.settings), row.line);
    }
}

TEST(PortSettings, PortMapGivesTheDevice) {
    struct Row {
        const char* name;
        std::string ports; // value lines of the Ports key; "" for no Ports key
        int port;
        std::string device;
    };
    // With no usable mapping, port n gives /dev/ttyS(n-1), so port 3 gives /dev/ttyS2, and port 0
    // gives an empty string even when COM0 is mapped. An empty text or a dword counts as no
    // mapping, and a COM name in another case still matches.
    const Row rows[] = {
        {"no map", "", 3, "/dev/ttyS2"},
        {"mapped", "\"COM3\"=\"/dev/ttyUSB0\"\n", 3, "/dev/ttyUSB0"},
        {"name in another case", "\"com3\"=\"/dev/ttyUSB0\"\n", 3, "/dev/ttyUSB0"},
        {"another port mapped", "\"COM3\"=\"/dev/ttyUSB0\"\n", 4, "/dev/ttyS3"},
        {"empty text", "\"COM3\"=\"\"\n", 3, "/dev/ttyS2"},
        {"an integer is no device", "\"COM3\"=dword:1\n", 3, "/dev/ttyS2"},
        {"port 0 has no device", "\"COM0\"=\"/dev/x\"\n", 0, ""},
        {"path with any bytes", "\"COM1\"=hex(1):2f,00,e1,00,0a,00,00,00\n", 1, "/\xE1\n"},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        const RegistryTestFolder folder;
        if (!row.ports.empty()) {
            folder.WriteHive(SettingsHive(
                "\n[HKEY_CURRENT_USER\\Software\\Ulvek\\Kelvora\\Ports]\n" + row.ports));
        }
        // The form without a store looks in the folder's registry as well, so both forms must give
        // the same device.
        EXPECT_EQ(DeviceForPort(row.port), row.device);
        EXPECT_EQ(DeviceForPort(folder.Store(), row.port), row.device);
    }
    // Looking up creates nothing.
    const RegistryTestFolder empty;
    // Looking up port 1 in an empty folder gives the fallback device and must leave the folder
    // without any file.
    EXPECT_EQ(DeviceForPort(1), "/dev/ttyS0");
    EXPECT_TRUE(empty.Entries().empty());
}

} // namespace
} // namespace kelvora
