/*
 * Computes the packet CRC bit by bit and frames a text as a packet whose CRC covers the text and
 * its RS.
 */
#include "link/PacketCrc.h"

#include <array>
#include <cstdio>

namespace kelvora {

std::uint16_t PacketCrc(std::string_view bytes) {
    std::uint16_t crc = 0;
    for (char c : bytes) {
        // Each byte enters the top half, and each shift that drops a set bit 15 folds in the
        // polynomial.
        crc = static_cast<std::uint16_t>(crc ^ (static_cast<std::uint8_t>(c) << 8));
        for (int bit = 0; bit < 8; ++bit) {
            const bool top = (crc & 0x8000u) != 0;
            crc = static_cast<std::uint16_t>(crc << 1);
            if (top) {
                crc = static_cast<std::uint16_t>(crc ^ 0x1021u);
            }
        }
    }
    return crc;
}

std::string FramePacket(std::string_view text) {
    std::string body(text);
    body.push_back(kTextEnd);
    std::array<char, 6> digits{};
    std::snprintf(digits.data(), digits.size(), "%05u", static_cast<unsigned>(PacketCrc(body)));
    std::string packet;
    // 13 bytes beyond the body: FS, "CRC=", five digits, CR LF and GS.
    packet.reserve(body.size() + 13);
    packet.push_back(kPacketStart);
    packet += body;
    packet += "CRC=";
    packet += digits.data();
    packet += "\r\n";
    packet.push_back(kPacketEnd);
    return packet;
}

} // namespace kelvora
