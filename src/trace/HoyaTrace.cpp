#include "trace/HoyaTrace.h"

#include "trace/Numeric.h"
#include "trace/ShapeAnalysis.h"
#include "trace/TraceDecoding.h"

#include <algorithm>
#include <array>
#include <cstring>

namespace kelvora {

namespace {

constexpr std::size_t kRightEyeOffset = 21;
constexpr std::size_t kLeftEyeOffset = 1536;
constexpr std::size_t kRightBridgeTerm = 1524;
constexpr std::size_t kLeftBridgeTerm = 3039;
// Counted from the first received byte, not from the identifier.
constexpr std::size_t kBridgeFlagPosition = 18;
constexpr std::uint8_t kBridgeFlag = 'B';

// The byte at `base + k`; anything at or beyond the received bytes reads as 0. Written so
// that no sum can wrap around, whatever offset a caller passes.
std::uint8_t ByteAt(std::span<const std::uint8_t> received, std::size_t base, std::size_t k = 0) {
    if (base >= received.size() || k >= received.size() - base) {
        return 0;
    }
    return received[base + k];
}

std::uint16_t WordAt(std::span<const std::uint8_t> received, std::size_t base) {
    return static_cast<std::uint16_t>(ByteAt(received, base) | ByteAt(received, base, 1) << 8);
}

// The first position 0..3000 at which the whole identifier lies in the received bytes.
bool FindIdentifier(std::span<const std::uint8_t> received, std::size_t& position) {
    if (received.size() < kHoyaIdentifier.size()) {
        return false;
    }
    const std::size_t last = std::min(kHoyaLastStart, received.size() - kHoyaIdentifier.size());
    for (std::size_t p = 0; p <= last; ++p) {
        if (std::memcmp(received.data() + p, kHoyaIdentifier.data(), kHoyaIdentifier.size()) == 0) {
            position = p;
            return true;
        }
    }
    return false;
}

} // namespace

void DecodeHoyaEye(TFrameJob& job, std::span<const std::uint8_t> received, std::size_t offset) {
    job.radiiStored = 0;
    // Start value plus 1,499 signed steps stays far inside 32 bits; WrapAdd keeps the
    // running value defined whatever the bytes are.
    std::int32_t v = WordAt(received, offset);
    StorePoint(job, v);
    for (std::size_t k = 0; k + 1 < static_cast<std::size_t>(kHoyaPoints); ++k) {
        const auto step = static_cast<std::int8_t>(ByteAt(received, offset, 2 + k));
        v = WrapAdd(v, step);
        StorePoint(job, v);
    }
}

HoyaOutcome DecodeHoyaTrace(TFrameJob& job, std::span<const std::uint8_t> received) {
    std::size_t p = 0;
    if (!FindIdentifier(received, p)) {
        return HoyaOutcome::IdentifierMissing;
    }

    job.recordKind = static_cast<std::int32_t>(RecordKind::Radii);
    job.radiiReceipt = {PointReceipt{kHoyaPoints, kBlockFormat, 0, 0},
                        PointReceipt{kHoyaPoints, kBlockFormat, 0, 0}};
    job.recordEye = 1;
    DecodeHoyaEye(job, received, p + kRightEyeOffset);
    job.recordEye = 2;
    DecodeHoyaEye(job, received, p + kLeftEyeOffset);

    job.tracePointCount = kHoyaPoints;
    job.rightTraced = true;
    job.leftTraced = true;
    ComputeBox(job, 1);
    ComputeBox(job, 2);

    job.dbl = 0.0f;
    if (ByteAt(received, kBridgeFlagPosition) == kBridgeFlag) {
        // The two terms together are the distance between the box centres; the mean box
        // width comes off it.
        const float dR = static_cast<float>(WordAt(received, p + kRightBridgeTerm)) * 0.01f;
        const float dL = static_cast<float>(WordAt(received, p + kLeftBridgeTerm)) * 0.01f;
        job.dbl = (dL + dR) - (job.hbox[0] + job.hbox[1]) * 0.5f;
    }
    return HoyaOutcome::Decoded;
}

} // namespace kelvora
