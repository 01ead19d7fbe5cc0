/*
 * Writes the session log by filling a temporary file beside the target and renaming it over the
 * target, deleting the temporary on any failure so nothing is left behind.
 */
#include "console/LogFile.h"

#include "platform/TemporaryName.h"

#include <cstdio>
#include <string>

namespace kelvora {

Status WriteLogFile(std::string_view log, std::string_view path) {
    const std::string target(path);
    const std::string temporary = TemporaryNameBeside(target);
    const auto failed = [&target] {
        return Status::Failure(ErrorCode::StoreFailure,
                               "cannot write the log file \"" + target + "\"");
    };
    std::FILE* file = std::fopen(temporary.c_str(), "wb");
    if (file == nullptr) {
        return failed();
    }
    const bool written = std::fwrite(log.data(), 1, log.size(), file) == log.size();
    // Checked on its own because fclose flushes buffered bytes and can fail even where fwrite
    // succeeded.
    const bool closed = std::fclose(file) == 0;
    if (!written || !closed || std::rename(temporary.c_str(), target.c_str()) != 0) {
        std::remove(temporary.c_str());
        return failed();
    }
    return {};
}

} // namespace kelvora
