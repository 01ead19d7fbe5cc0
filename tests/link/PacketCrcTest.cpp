/*
 * Checks the packet checksum against the usual check string "123456789" and the framing of a text
 * into a packet. A packet is the start byte, the text, the text-end byte, a CRC line of five
 * decimal digits with leading zeros, and the end byte.
 */
#include "link/PacketCrc.h"

#include <gtest/gtest.h>

namespace kelvora {
namespace {

TEST(PacketCrc, KnownAnswer) {
    EXPECT_EQ(PacketCrc("123456789"), 0x31C3);
}

TEST(FramePacket, Examples) {
    struct Row {
        const char* name;
        std::string text;
        std::string crcDigits;
    };
    const Row rows[] = {
        {"init answer", "ANS=INI\r\nSTATUS=0\r\n", "57654"},
        {"leading zero", "REQ=INI\r\n", "04255"},
        {"empty text", "", "62463"},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        const std::string packet = FramePacket(row.text);
        const std::string expected = std::string(1, kPacketStart) + row.text +
                                     std::string(1, kTextEnd) + "CRC=" + row.crcDigits + "\r\n" +
                                     std::string(1, kPacketEnd);
        EXPECT_EQ(packet, expected);
        // The frame adds 14 bytes to any text: start 1, text end 1, "CRC=" 4, five digits 5, CR LF
        // 2, end 1.
        EXPECT_EQ(packet.size(), row.text.size() + 14);
    }
}

} // namespace
} // namespace kelvora
