#include "console/LogFile.h"

#include <cstdio>
#include <string>
#include <unistd.h>

namespace kelvora {

bool WriteLogFile(std::string_view log, std::string_view path) {
    const std::string target(path);
    const std::string temporary = target + ".tmp" + std::to_string(::getpid());
    std::FILE* file = std::fopen(temporary.c_str(), "wb");
    if (file == nullptr) {
        return false;
    }
    const bool written = std::fwrite(log.data(), 1, log.size(), file) == log.size();
    const bool closed = std::fclose(file) == 0;
    if (!written || !closed || std::rename(temporary.c_str(), target.c_str()) != 0) {
        std::remove(temporary.c_str());
        return false;
    }
    return true;
}

} // namespace kelvora
