// A fresh registry folder for one test: a new folder in the system's temporary folder, set
// as KELVORA_REGISTRY_DIR while the object lives (the earlier value is put back) and
// removed afterwards. Tests never touch the user's own registry.
#pragma once

#include "platform/Registry.h"
#include "support/TestEnvironment.h"
#include "support/TestFiles.h"
#include "support/TestFolder.h"

#include <filesystem>
#include <string>
#include <vector>

namespace kelvora::testing {

class RegistryTestFolder {
public:
    RegistryTestFolder()
        : folder_("registry-test"), environment_("KELVORA_REGISTRY_DIR", folder_.Path().c_str()) {}
    RegistryTestFolder(const RegistryTestFolder&) = delete;
    RegistryTestFolder& operator=(const RegistryTestFolder&) = delete;

    const std::filesystem::path& Path() const { return folder_.Path(); }
    RegistryStore Store() const { return RegistryStore(folder_.Path()); }
    std::filesystem::path HiveFile(RegistryHive hive = RegistryHive::CurrentUser) const {
        return Store().HiveFile(hive);
    }
    static std::string ReadFile(const std::filesystem::path& path) {
        return testing::ReadFile(path);
    }
    std::string ReadHive(RegistryHive hive = RegistryHive::CurrentUser) const {
        return ReadFile(HiveFile(hive));
    }
    void WriteHive(const std::string& text, RegistryHive hive = RegistryHive::CurrentUser) const {
        WriteFile(HiveFile(hive), text);
    }
    // The names of the entries of the folder, sorted.
    std::vector<std::string> Entries() const { return folder_.Entries(); }

private:
    TestFolder folder_;
    ScopedEnvironment environment_;
};

} // namespace kelvora::testing
