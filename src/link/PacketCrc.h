// The packet CRC: CRC-16/XMODEM (polynomial 0x1021, initial value 0, bits taken most
// significant first, no reflection, no final XOR). ASCII "123456789" gives 0x31C3.
// On the line it is sent as the record "CRC=" and five decimal digits with leading zeros.
//
// Contract: pure functions, any thread.
#pragma once

#include "trace/ProtocolBytes.h"

#include <cstdint>
#include <string>
#include <string_view>

namespace kelvora {

std::uint16_t PacketCrc(std::string_view bytes);

// FS, the text, RS, "CRC=" with the five digits of the CRC over text and RS, CR LF, GS.
std::string FramePacket(std::string_view text);

} // namespace kelvora
