// A fresh registry folder for one test: a new folder in the system's temporary folder, set
// as KELVORA_REGISTRY_DIR while the object lives (the earlier value is put back) and
// removed afterwards. Tests never touch the user's own registry.
#pragma once

#include "platform/Registry.h"

#include <algorithm>
#include <atomic>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <optional>
#include <random>
#include <string>
#include <sys/stat.h>
#include <unistd.h>
#include <vector>

namespace kelvora::testing {

// Sets an environment variable for the object's life; nullptr unsets it.
class ScopedEnvironment {
public:
    ScopedEnvironment(const char* name, const char* value) : name_(name) {
        if (const char* old = std::getenv(name)) {
            old_ = old;
        }
        if (value == nullptr) {
            ::unsetenv(name);
        } else {
            ::setenv(name, value, 1);
        }
    }
    ScopedEnvironment(const ScopedEnvironment&) = delete;
    ScopedEnvironment& operator=(const ScopedEnvironment&) = delete;
    ~ScopedEnvironment() {
        if (old_) {
            ::setenv(name_.c_str(), old_->c_str(), 1);
        } else {
            ::unsetenv(name_.c_str());
        }
    }

private:
    std::string name_;
    std::optional<std::string> old_;
};

class RegistryTestFolder {
public:
    RegistryTestFolder() : path_(NewPath()), environment_("KELVORA_REGISTRY_DIR", path_.c_str()) {
        std::filesystem::create_directories(path_);
    }
    RegistryTestFolder(const RegistryTestFolder&) = delete;
    RegistryTestFolder& operator=(const RegistryTestFolder&) = delete;
    ~RegistryTestFolder() {
        std::error_code ignored;
        // A test may have made something read-only; give the rights back before removing.
        for (auto it = std::filesystem::recursive_directory_iterator(path_, ignored);
             it != std::filesystem::recursive_directory_iterator(); it.increment(ignored)) {
            ::chmod(it->path().c_str(), 0700);
        }
        ::chmod(path_.c_str(), 0700);
        std::filesystem::remove_all(path_, ignored);
    }

    const std::filesystem::path& Path() const { return path_; }
    RegistryStore Store() const { return RegistryStore(path_); }
    std::filesystem::path HiveFile(RegistryHive hive = RegistryHive::CurrentUser) const {
        return Store().HiveFile(hive);
    }
    static std::string ReadFile(const std::filesystem::path& path) {
        std::ifstream file(path, std::ios::binary);
        return {std::istreambuf_iterator<char>(file), std::istreambuf_iterator<char>()};
    }
    std::string ReadHive(RegistryHive hive = RegistryHive::CurrentUser) const {
        return ReadFile(HiveFile(hive));
    }
    void WriteHive(const std::string& text, RegistryHive hive = RegistryHive::CurrentUser) const {
        std::ofstream file(HiveFile(hive), std::ios::binary | std::ios::trunc);
        file.write(text.data(), static_cast<std::streamsize>(text.size()));
    }
    // The names of the entries of the folder, sorted.
    std::vector<std::string> Entries() const {
        std::vector<std::string> names;
        std::error_code ignored;
        for (const auto& entry : std::filesystem::directory_iterator(path_, ignored)) {
            names.push_back(entry.path().filename().string());
        }
        std::sort(names.begin(), names.end());
        return names;
    }

private:
    static std::filesystem::path NewPath() {
        static std::atomic<int> counter{0};
        std::random_device random;
        return std::filesystem::temp_directory_path() /
               ("kelvora-registry-test-" + std::to_string(::getpid()) + "-" +
                std::to_string(counter.fetch_add(1)) + "-" + std::to_string(random()));
    }

    std::filesystem::path path_;
    ScopedEnvironment environment_;
};

} // namespace kelvora::testing
