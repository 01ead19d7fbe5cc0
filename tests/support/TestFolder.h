// Temporary folders and files for tests: each is new, in the system's temporary folder,
// and removed with its object (read-only entries a test made are given their rights back
// first).
#pragma once

#include "support/TestFiles.h"

#include <algorithm>
#include <atomic>
#include <filesystem>
#include <random>
#include <string>
#include <string_view>
#include <sys/stat.h>
#include <system_error>
#include <unistd.h>
#include <vector>

namespace kelvora::testing {

// A unique name in the temporary folder: "kelvora-<what>-<pid>-<counter>-<random>".
inline std::filesystem::path UniqueTemporaryPath(std::string_view what) {
    static std::atomic<int> counter{0};
    std::random_device random;
    return std::filesystem::temp_directory_path() /
           ("kelvora-" + std::string(what) + "-" + std::to_string(::getpid()) + "-" +
            std::to_string(counter.fetch_add(1)) + "-" + std::to_string(random()));
}

class TestFolder {
public:
    explicit TestFolder(std::string_view what = "test") : path_(UniqueTemporaryPath(what)) {
        std::filesystem::create_directories(path_);
    }
    ~TestFolder() {
        std::error_code ignored;
        for (auto it = std::filesystem::recursive_directory_iterator(path_, ignored);
             it != std::filesystem::recursive_directory_iterator(); it.increment(ignored)) {
            ::chmod(it->path().c_str(), 0700);
        }
        ::chmod(path_.c_str(), 0700);
        std::filesystem::remove_all(path_, ignored);
    }
    TestFolder(const TestFolder&) = delete;
    TestFolder& operator=(const TestFolder&) = delete;

    const std::filesystem::path& Path() const { return path_; }
    std::filesystem::path operator/(std::string_view name) const { return path_ / name; }

    // The names of the folder's entries, sorted.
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
    std::filesystem::path path_;
};

// A file with the given contents in the temporary folder.
class TempFile {
public:
    explicit TempFile(std::string_view contents = {}) : path_(UniqueTemporaryPath("file")) {
        WriteFile(path_, contents);
    }
    ~TempFile() {
        std::error_code ignored;
        std::filesystem::remove(path_, ignored);
    }
    TempFile(const TempFile&) = delete;
    TempFile& operator=(const TempFile&) = delete;

    std::string Path() const { return path_.string(); }

private:
    std::filesystem::path path_;
};

// Runs a test in a new, empty current directory; the earlier one is restored afterwards.
class TemporaryCurrentDirectory {
public:
    TemporaryCurrentDirectory() : previous_(std::filesystem::current_path()), folder_("cwd") {
        std::filesystem::current_path(folder_.Path());
    }
    ~TemporaryCurrentDirectory() {
        std::error_code ignored;
        std::filesystem::current_path(previous_, ignored);
    }
    TemporaryCurrentDirectory(const TemporaryCurrentDirectory&) = delete;
    TemporaryCurrentDirectory& operator=(const TemporaryCurrentDirectory&) = delete;

    const std::filesystem::path& Path() const { return folder_.Path(); }

private:
    std::filesystem::path previous_;
    TestFolder folder_;
};

} // namespace kelvora::testing
