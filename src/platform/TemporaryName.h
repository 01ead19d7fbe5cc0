// TemporaryName: the name of a temporary file beside a file the system replaces, so that the
// temporary file is renamed over it in the same folder. The name is unique to this process
// (two programs writing the same file never share a temporary file). One implementation per
// system (posix/TemporaryNamePosix.cpp: "<path>.tmp<process id>"). Any thread; the caller
// keeps one writer per path within a process.
#pragma once

#include <string>
#include <string_view>

namespace kelvora {

std::string TemporaryNameBeside(std::string_view path);

} // namespace kelvora
