// The session log file: "KelvoraLog.txt" in the current directory, replaced by the whole
// session log after each pass.
//
// Contract: called on the session's thread; never throws and prints nothing. A log that
// cannot be written (no rights, a full disk) is reported in the returned Status, which the
// scan may ignore: it never stops a scan.
#pragma once

#include "platform/Result.h"

#include <string_view>

namespace kelvora {

inline constexpr std::string_view kLogFileName = "KelvoraLog.txt";

// Writes `log` to a temporary file beside `path` (platform/TemporaryName.h) and renames it
// over `path`, so a reader sees the previous log or the new one, never half of one. On
// failure nothing is left behind and the Status (StoreFailure) names the file.
Status WriteLogFile(std::string_view log, std::string_view path = kLogFileName);

} // namespace kelvora
