/*
 * Encodes bytes as Base64 text with the class's own alphabet and padding character, each group of
 * three input bytes packed into 24 bits and read out as four 6-bit symbols.
 */
#include "control/Base64.h"

#include <cstddef>
#include <cstdint>

namespace kelvora {

std::string TBase64::Encode(std::string_view bytes) const {
    std::string result;
    // The length is known before encoding: four characters per started group of three.
    result.reserve((bytes.size() + 2) / 3 * 4);

    const auto byteAt = [&bytes](std::size_t i) {
        return static_cast<std::uint32_t>(static_cast<unsigned char>(bytes[i]));
    };
    const auto symbol = [](std::uint32_t v, unsigned shift) {
        return kAlphabet[(v >> shift) & 63U];
    };

    std::size_t i = 0;
    // Written as a difference so the test never underflows: with 7 bytes, groups run at i = 0 and
    // 3, leaving rest = 1.
    for (; bytes.size() - i >= 3; i += 3) {
        const std::uint32_t v = byteAt(i) << 16 | byteAt(i + 1) << 8 | byteAt(i + 2);
        result += symbol(v, 18);
        result += symbol(v, 12);
        result += symbol(v, 6);
        result += symbol(v, 0);
    }
    const std::size_t rest = bytes.size() - i;
    // One leftover byte holds 8 bits, so two symbols carry them (6 bits, then 2 plus zeros) and
    // two padding characters complete the group.
    if (rest == 1) {
        const std::uint32_t v = byteAt(i) << 16;
        result += symbol(v, 18);
        result += symbol(v, 12);
        result += kPadding;
        result += kPadding;
    } else if (rest == 2) {
        const std::uint32_t v = byteAt(i) << 16 | byteAt(i + 1) << 8;
        result += symbol(v, 18);
        result += symbol(v, 12);
        result += symbol(v, 6);
        result += kPadding;
    }
    return result;
}

} // namespace kelvora
