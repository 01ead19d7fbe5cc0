// Helpers shared by the tests of the programs: running `kelvora` in-process or a built
// program, and decoding a capture into its JSON (temporary files and in-process runs in
// tests/support, in-process runs in sim/SimTestSupport.h).
#pragma once

#include "sim/SimTestSupport.h"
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

inline CommandOutput Kelvora(const std::vector<std::string>& args) {
    std::vector<std::string> all = {"kelvora"};
    all.insert(all.end(), args.begin(), args.end());
    return RunInProcess(&RunKelvora, all);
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
