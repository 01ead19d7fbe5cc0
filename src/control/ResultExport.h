// The control's result store and its filling from a finished frame job.
//
// Contract
// - Pure functions on values; any thread (the control calls them on the host's thread
//   after the worker has ended).
// - Lengths are 32-bit floats in millimetres, each computed value formed from the 32-bit
//   inputs and rounded once to a 32-bit float.
// - A radius text is 1023 bytes, byte i = (radiusDeltas[eye][i] + 127) mod 256, or in scan
//   mode 6 its 1364-character Base64 form.
#pragma once

#include "trace/FrameJob.h"

#include <array>
#include <cstdint>
#include <string>

namespace kelvora {

inline constexpr std::string_view kNoDrillHoles = "no hay taladros";

struct EyeResults {
    float RadioIni = 0.0f;   // first radius
    float BoxH = 0.0f;       // box width
    float BoxV = 0.0f;       // box height
    float DistCentro = 0.0f; // box centre to bridge centre
    float Base = 0.0f;       // frame curve
    float Perimetro = 0.0f;  // circumference
    std::string RadioDeltas; // radius text (bytes, or Base64 in scan mode 6)
    std::string Taladros;    // drill-hole text
};

struct ResultStore {
    std::array<EyeResults, 2> eyes; // right eye first
    float DistBorde = 0.0f;         // half the bridge
    std::int32_t FTYP = 0;
    float ZTILT = 0.0f;
    std::int16_t Status = 0;
};

// The values a scan resets to 0 before it starts (circumference, radius texts and
// drill-hole texts keep theirs).
void ResetScanResults(ResultStore& store);

// The 1023-byte radius text of one eye.
std::string RadiusText(const TFrameJob& job, int eye);

// A finished session: the reset, the copy from the job, the drill-hole texts and, in scan
// mode 6, the Base64 form of both radius texts. `previous` supplies what the export does
// not overwrite.
ResultStore ExportResults(const ResultStore& previous, const TFrameJob& job, int scanMode);

} // namespace kelvora
