// The results of a scan as a short text for people: per eye the first radius, box,
// centre distance, base curve and circumference; the bridge, frame type and tilt; the
// tracer's identity and trace formats; what arrived per eye; the console's messages and the
// notes on what arrived (TraceReceipt.h).
//
// Contract
// - Pure function, any thread; lines end with "\n".
// - Texts from the tracer are decoded through Windows-1252 into UTF-8, and control
//   characters are shown as \xNN, so nothing the tracer sent can steer a terminal.
// - Lengths in mm with two decimals (the first radius with three), curves in diopters,
//   the tilt in degrees; exact values are in the JSON document.
#pragma once

#include "control/ResultExport.h"
#include "trace/FrameJob.h"

#include <string>
#include <string_view>
#include <vector>

namespace kelvora {

// A tracer's text made printable: Windows-1252 to UTF-8, control characters as \xNN.
std::string PrintableText(std::string_view bytes);

std::string ResultsSummary(const ResultStore& store, const TFrameJob& job, int scanMode,
                           const std::vector<std::string>& consoleMessages);

} // namespace kelvora
