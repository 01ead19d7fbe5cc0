// TemporaryName on POSIX systems: the process id tells the writers apart.
#include "platform/TemporaryName.h"

#include <unistd.h>

namespace kelvora {

std::string TemporaryNameBeside(std::string_view path) {
    return std::string(path) + ".tmp" + std::to_string(::getpid());
}

} // namespace kelvora
