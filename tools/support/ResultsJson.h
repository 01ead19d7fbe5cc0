// The results of a scan as one JSON document, the form `kelvora scan --json` and
// `kelvora decode --json` print:
//   {"right": {RadioIni, RadioDeltas, deltas, BoxH, BoxV, DistCentro, Base, Perimetro,
//              Taladros}, "left": {...}, DistBorde, FTYP, ZTILT, Status, ModoScan,
//    "job": {requestText ... ztilt}, "received": {...}, "messages": [...]}
//
// Contract
// - Pure functions, any thread; keys in the order above.
// - A 32-bit float is printed as the shortest decimal text that reads back to the same
//   float ("25.002", "0.1", "50.0", "1e-07"); a value that is not finite prints null, as
//   JSON has no such numbers.
// - 8-bit texts (the tracer's texts, RadioDeltas outside scan mode 6) are decoded through
//   Windows-1252, one character per byte, so the document is always valid UTF-8.
// - `deltas` holds the 1023 exported differences of an eye: radius-text byte minus 127.
// - `received` tells what arrived of the trace (TraceReceipt.h); `messages` holds the
//   console's messages followed by the notes on what arrived.
// - Only nlohmann's declarations are included here (json_fwd.hpp), so the files that
//   include this header do not all compile the whole JSON library: a file that builds,
//   reads or prints a document includes <nlohmann/json.hpp> itself.
#pragma once

#include "control/ResultExport.h"
#include "trace/FrameJob.h"

#include <nlohmann/json_fwd.hpp>
#include <string>
#include <vector>

namespace kelvora {

using Json = nlohmann::ordered_json;

// The shortest text that reads back to `value` ("25.002", "50", "1e-07", "nan", "inf").
std::string ShortestFloatText(float value);

// `value` as a JSON number printed with the digits of ShortestFloatText (null when not
// finite).
Json FloatJson(float value);

// The 1023 exported differences of `eye` (1 right, 2 left).
Json ExportedDeltas(const TFrameJob& job, int eye);

Json ResultsJson(const ResultStore& store, const TFrameJob& job, int scanMode,
                 const std::vector<std::string>& consoleMessages);

// The document as printed: one key per line, arrays on one line ("deltas": [0, 1, ...]),
// ended by a line break.
std::string PrintJson(const Json& document);

} // namespace kelvora
