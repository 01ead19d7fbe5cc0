// Conversions shared by the decoders and the analysis.
//
// Every conversion from floating point to integer truncates toward zero. Values from the
// line can be anything, so the conversions saturate instead of overflowing: a value
// beyond the range of the target reads as its nearest end, and NaN reads as 0.
#pragma once

#include <cmath>
#include <cstdint>
#include <limits>

namespace kelvora {

template <typename Float> constexpr std::int32_t TruncToInt32(Float value) {
    if (std::isnan(value)) {
        return 0;
    }
    // 2^31 is exact in both float and double.
    constexpr Float kLimit = static_cast<Float>(2147483648.0);
    if (value >= kLimit) {
        return std::numeric_limits<std::int32_t>::max();
    }
    if (value <= -kLimit) {
        return std::numeric_limits<std::int32_t>::min();
    }
    return static_cast<std::int32_t>(value);
}

// A 64-bit intermediate brought back into 32 bits, saturating.
constexpr std::int32_t SaturateToInt32(std::int64_t value) {
    if (value > std::numeric_limits<std::int32_t>::max()) {
        return std::numeric_limits<std::int32_t>::max();
    }
    if (value < std::numeric_limits<std::int32_t>::min()) {
        return std::numeric_limits<std::int32_t>::min();
    }
    return static_cast<std::int32_t>(value);
}

// Two's-complement wrap of a 32-bit running value (the decoders' accumulators wrap
// instead of overflowing).
constexpr std::int32_t WrapAdd(std::int32_t a, std::int32_t b) {
    return static_cast<std::int32_t>(static_cast<std::uint32_t>(a) + static_cast<std::uint32_t>(b));
}

inline constexpr float kPi = 3.14159265358979323846f;

} // namespace kelvora
