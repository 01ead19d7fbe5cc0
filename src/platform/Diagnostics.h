// Diagnostics: how library code tells the user something that is not a failure of the
// operation at hand (a settings store that could not be saved, a registry hive moved aside).
// Library code never writes to stderr: each store takes a sink, silent by default, and a
// program installs one that prints (the command-line tools print to stderr).
//
// A sink receives one line at a time, ending in "\n". It is called on the thread of the
// operation that met the condition; a sink shared between threads must allow that.
#pragma once

#include <functional>
#include <string>

namespace kelvora {

using DiagnosticSink = std::function<void(const std::string& line)>;

} // namespace kelvora
