// The packet CRC: CRC-16/XMODEM (polynomial 0x1021, initial value 0, bits taken most
// significant first, no reflection, no final XOR). ASCII "123456789" gives 0x31C3.
// On the line it is sent as the record "CRC=" and five decimal digits with leading zeros.
//
// Contract: pure functions, any thread.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

namespace kelvora {

std::uint16_t PacketCrc(std::string_view bytes);

inline constexpr char kAck = 0x06;
inline constexpr char kNak = 0x15;
inline constexpr char kPacketStart = 0x1C; // FS
inline constexpr char kTextEnd = 0x1E;     // RS
inline constexpr char kPacketEnd = 0x1D;   // GS
inline constexpr char kEscape = 0x1B;      // ESC

// FS, the text, RS, "CRC=" with the five digits of the CRC over text and RS, CR LF, GS.
std::string FramePacket(std::string_view text);

} // namespace kelvora
