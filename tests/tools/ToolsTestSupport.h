// Helpers shared by the tests of the programs: running a command line in-process or as
// the built program, temporary capture files, and decoding a capture into its JSON.
#pragma once

#include "support/CommandLine.h"
#include "support/DecodeCommand.h"
#include "support/ResultsJson.h"

#include <atomic>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <gtest/gtest.h>
#include <iterator>
#include <nlohmann/json.hpp>
#include <sstream>
#include <string>
#include <sys/wait.h>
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

inline CommandOutput Kelvora(const std::vector<std::string>& args) {
    std::vector<std::string> all = {"kelvora"};
    all.insert(all.end(), args.begin(), args.end());
    return RunInProcess(&RunKelvora, all);
}

inline CommandOutput KelvoraCapture(const std::vector<std::string>& args) {
    std::vector<std::string> all = {"kelvora-capture"};
    all.insert(all.end(), args.begin(), args.end());
    return RunInProcess(&RunKelvoraCapture, all);
}

inline std::string ShellQuoted(const std::string& text) {
    std::string quoted = "'";
    for (char c : text) {
        quoted += c == '\'' ? std::string("'\\''") : std::string(1, c);
    }
    return quoted + "'";
}

// The built program `name` (in tools/ of the build folder), run through the shell.
inline CommandOutput RunBuiltProgram(const std::string& name,
                                     const std::vector<std::string>& args) {
    TempFile out;
    TempFile err;
    std::string command = ShellQuoted(std::string(KELVORA_BINARY_DIR) + "/tools/" + name);
    for (const std::string& arg : args) {
        command += " " + ShellQuoted(arg);
    }
    command += " >" + ShellQuoted(out.Path()) + " 2>" + ShellQuoted(err.Path()) + " </dev/null";
    const int status = std::system(command.c_str());
    CommandOutput result;
    result.code = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
    result.out = ReadFile(out.Path());
    result.err = ReadFile(err.Path());
    return result;
}

// `kelvora decode --json [extra...] FILE` on `capture`, parsed.
inline Json DecodeJson(const std::string& capture, const std::vector<std::string>& extra = {}) {
    const TempFile file(capture);
    std::vector<std::string> args = {"decode", "--json"};
    args.insert(args.end(), extra.begin(), extra.end());
    args.push_back(file.Path());
    const CommandOutput result = Kelvora(args);
    EXPECT_EQ(result.code, 0) << result.err;
    EXPECT_EQ(result.err, "");
    return Json::parse(result.out);
}

} // namespace kelvora::testing
