// Helpers shared by the tests of the simulator and of the programs: temporary files,
// running a command line in-process, and kelvora-capture.
#pragma once

#include "sim/ProgramOptions.h"

#include <atomic>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <sstream>
#include <string>
#include <string_view>
#include <unistd.h>
#include <vector>

namespace kelvora::testing {

struct CommandOutput {
    int code = -1;
    std::string out;
    std::string err;
};

// A file in the temporary folder, removed with the object.
class TempFile {
public:
    explicit TempFile(std::string_view contents = {}) {
        static std::atomic<int> counter{0};
        path_ = std::filesystem::temp_directory_path() /
                ("kelvora-test-" + std::to_string(::getpid()) + "-" +
                 std::to_string(counter.fetch_add(1)) + ".bin");
        std::ofstream file(path_, std::ios::binary);
        file.write(contents.data(), static_cast<std::streamsize>(contents.size()));
    }
    TempFile(const TempFile&) = delete;
    TempFile& operator=(const TempFile&) = delete;
    ~TempFile() {
        std::error_code ignored;
        std::filesystem::remove(path_, ignored);
    }
    std::string Path() const { return path_.string(); }

private:
    std::filesystem::path path_;
};

inline std::string ReadFile(const std::string& path) {
    std::ifstream file(path, std::ios::binary);
    return {std::istreambuf_iterator<char>(file), std::istreambuf_iterator<char>()};
}

using Runner = int (*)(int, const char* const*, std::ostream&, std::ostream&);

// A program's command line run in this process; args[0] is the program name.
inline CommandOutput RunInProcess(Runner runner, const std::vector<std::string>& args) {
    std::vector<const char*> argv;
    for (const std::string& arg : args) {
        argv.push_back(arg.c_str());
    }
    argv.push_back(nullptr);
    std::ostringstream out;
    std::ostringstream err;
    CommandOutput result;
    result.code = runner(static_cast<int>(args.size()), argv.data(), out, err);
    result.out = out.str();
    result.err = err.str();
    return result;
}

inline CommandOutput KelvoraCapture(const std::vector<std::string>& args) {
    std::vector<std::string> all = {"kelvora-capture"};
    all.insert(all.end(), args.begin(), args.end());
    return RunInProcess(&RunKelvoraCapture, all);
}

} // namespace kelvora::testing
