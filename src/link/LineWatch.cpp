/*
 * Turns each read outcome of a pass into a verdict by counting failed reads in a row and timing
 * the silence since the tracer's last byte.
 */
#include "link/LineWatch.h"

namespace kelvora {

void LineWatch::BeginPass() {
    spoken_ = false;
    failedInARow_ = 0;
}

LineEnd LineWatch::AfterRead(int result) {
    if (result == kReadByte) {
        spoken_ = true;
        lastByte_ = clock_();
        failedInARow_ = 0;
        return LineEnd::None;
    }
    if (result == kReadSilent) {
        failedInARow_ = 0;
    } else if (failedInARow_ < kFailedReadsForGone) {
        ++failedInARow_;
    }
    if (limits_.endWhenGone && failedInARow_ >= kFailedReadsForGone) {
        return LineEnd::DeviceGone;
    }
    if (limits_.silence.count() > 0 && spoken_ && clock_() - lastByte_ >= limits_.silence) {
        return LineEnd::TracerSilent;
    }
    return LineEnd::None;
}

} // namespace kelvora
