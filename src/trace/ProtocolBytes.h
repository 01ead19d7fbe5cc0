// The bytes and sizes of the tracer's line, in one place: the engine, the tracer simulator
// and the fuzzers all take them from here.
//
// OMA packets: FS, the record text, RS, "CRC=" and five digits, CR LF, GS; each packet is
// answered ACK (taken) or NAK (sent again, five writes at most). HOYA: the system sends
// "C", takes one byte back, sends "I", and the tracer answers with a binary block of
// 3,056 bytes holding 1,500 radii per eye, which the system answers "F".
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <string_view>

namespace kelvora {

// Control bytes.
inline constexpr char kAck = 0x06;
inline constexpr char kNak = 0x15;
inline constexpr char kPacketStart = 0x1C; // FS
inline constexpr char kTextEnd = 0x1E;     // RS
inline constexpr char kPacketEnd = 0x1D;   // GS
inline constexpr char kEscape = 0x1B;      // ESC

// The receive buffer of one packet; a longer packet keeps its beginning.
inline constexpr std::size_t kReceiveBufferSize = 16000;
// The longest record text the system sends: the framed packet and a NUL fit in 256 bytes.
inline constexpr std::size_t kMaxSendText = 241;
// Writes of one packet at most, on both sides of the line.
inline constexpr int kTransmissions = 5;
// Reads waiting for ACK or NAK after each write.
inline constexpr int kAnswerReads = 11;

// HOYA.
inline constexpr std::string_view kHoyaCommand = "C";     // the system's first byte
inline constexpr std::string_view kHoyaStart = "I";       // after the tracer's one-byte answer
inline constexpr std::string_view kHoyaBlockAnswer = "F"; // once the block has come
inline constexpr std::size_t kHoyaBlockSize = 3056;
inline constexpr int kHoyaPoints = 1500; // radii per eye in the block
// SOH "HOYA": where the block's data begin, found at one of its first 3,001 positions.
inline constexpr std::array<std::uint8_t, 5> kHoyaIdentifier = {0x01, 'H', 'O', 'Y', 'A'};

} // namespace kelvora
