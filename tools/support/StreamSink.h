// The programs' diagnostic sink: the library's stores report through a sink that is silent
// by default; the command-line tools print its lines on their error stream (stderr).
#pragma once

#include "platform/Diagnostics.h"

#include <ostream>

namespace kelvora {

// Writes each line as it comes to `stream`, which must outlive the sink's users.
inline DiagnosticSink StreamSink(std::ostream& stream) {
    return [&stream](const std::string& line) { stream << line << std::flush; };
}

} // namespace kelvora
