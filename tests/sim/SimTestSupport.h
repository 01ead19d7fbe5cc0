// Helpers shared by the tests of the simulator and of the programs: running a command line
// in-process, and kelvora-capture (temporary files and reading them: tests/support).
#pragma once

#include "sim/ProgramOptions.h"
#include "support/TestFiles.h"
#include "support/TestFolder.h"

#include <sstream>
#include <string>
#include <vector>

namespace kelvora::testing {

struct CommandOutput {
    int code = -1;
    std::string out;
    std::string err;
};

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
