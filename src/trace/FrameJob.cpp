/*
 * Clears a frame record between passes and bounds the tracer's declared point counts to the
 * record's arrays.
 */
#include "trace/FrameJob.h"

#include <algorithm>

namespace kelvora {

void TFrameJob::Reset() {
    fcrv = {};
    firstRadius = {};
    for (auto& eye : radiusDeltas) {
        // Entries 0 and 1023 keep their values.
        std::fill(eye.begin() + 1, eye.begin() + kExportedDeltas, std::int16_t{0});
    }
    dbl = 0.0f;
    hbox = {};
    vbox = {};
    rightTraced = false;
    leftTraced = false;
    radiiReceipt = {};
    heightsReceipt = {};
    ftyp = 0;
    echoFormats = false;
}

int TFrameJob::TraceCount() const {
    // A declared 12000 gives 10000, and a negative count gives 0.
    return std::clamp(tracePointCount, 0, kRadiusCapacity);
}

int TFrameJob::HeightCount() const {
    return std::clamp(zPointCount, 0, kHeightCapacity);
}

} // namespace kelvora
