// The packet layer: carries the session's record texts to and from the frame tracer over a
// byte port. It frames and sends a record text and waits for ACK or NAK (SendPacket),
// receives one packet into the receive buffer and answers it (ReceivePacket), and discards
// what waits on the line before a dialogue (ClearLine). It writes the exchange into the
// session log and shows its waiting state on the console.
//
// Contract
// - Thread: the session's worker thread only. The session values' cancel flag and protocol
//   may change at any time from another thread; both are read afresh at every test.
// - Nothing is reported to the caller besides ReceivePacket's result: unanswered or refused
//   packets show only in the session log. The port's write failure (SerialError) leaves
//   SendPacket and ReceivePacket unchanged. SendPacket throws std::length_error for a
//   record text longer than kMaxSendText, before logging or writing anything (the session
//   never builds one; cutting it would send a different record).
// - Reads: 1 a byte, 0 a silent read interval, -1 a failed read (see BytePort.h). A failed
//   read counts as a silent read everywhere; besides, before the next read the layer pauses
//   kFailedReadPause through the pacer (stopped early by the cancel flag), so a port whose
//   reads fail at once (a removed device) does not spin a core.
// - Cancel: ReceivePacket reads the cancel flag after every read, with or without a byte,
//   so a cancel takes effect within a byte of the line even while a packet is arriving.
// - Line watch (LineWatch.h, off unless limits are set): every read of SendPacket and
//   ReceivePacket is told to it; ReceivePacket ends with DeviceGone or TracerSilent when it
//   says so after a silent or failed read. ClearLine does not tell it (stray bytes are not
//   the tracer speaking); the session begins its pass on it.
// - Receive buffer: kReceiveBufferSize bytes, holding the last packet as it came (bytes
//   before FS and NUL bytes included) from the first byte read through the byte that ended
//   it. A longer packet keeps its first kReceiveBufferSize bytes; the rest is logged but
//   dropped (DroppedBytes), the packet still ends at its end byte and is answered as usual,
//   so the dialogue stays in step. Then the buffer does not hold the end byte.
// - End rules (PacketEndAfter): OMA ends at GS, answered with ACK after kAckPause; HOYA in
//   state WaitingInitial ends at "T", answered "TS" (message "envio TS"); HOYA in any other
//   state ends once kHoyaBlockSize bytes have come, answered "F" (message "envio F").
// - Session log: the packet sent (once, then "\n"), the answer markers, every received or
//   discarded byte except NUL. The log keeps its beginning when full (SessionLog).
#pragma once

#include "link/BytePort.h"
#include "link/LineWatch.h"
#include "link/Pacer.h"
#include "session/ConsoleOperations.h"
#include "session/SessionLog.h"
#include "session/SessionValues.h"
#include "trace/ProtocolBytes.h"

#include <array>
#include <chrono>
#include <cstddef>
#include <cstdint>
#include <span>
#include <string_view>

namespace kelvora {

inline constexpr std::size_t kProgressStep = 120; // bytes per step of the data progress bar
inline constexpr std::chrono::milliseconds kAckPause{100};
inline constexpr std::chrono::milliseconds kFailedReadPause{200};

enum class ReceiveResult {
    Complete,     // a whole packet is in the receive buffer and has been answered
    Cancelled,    // the cancel flag was set
    DeviceGone,   // the line watch: the port's reads fail for good
    TracerSilent, // the line watch: the tracer fell silent once the dialogue had begun
};

// How a received byte ends the packet, if it does.
enum class PacketEnd {
    None,         // the packet goes on
    OmaPacketEnd, // GS: answer ACK after kAckPause
    HoyaGreeting, // "T" in state WaitingInitial: answer "TS"
    HoyaBlock,    // kHoyaBlockSize bytes in another state: answer "F"
};

// The end test, free of side effects: `byte` was just received and `count` bytes of the
// packet have come so far, that byte included. HOYA's block rule holds from the count on
// (not only at it), so a protocol switched during a long receive still ends.
PacketEnd PacketEndAfter(Protocol protocol, SessionState state, std::uint8_t byte,
                         std::size_t count);

class PacketLayer {
public:
    // Every argument must outlive the layer.
    PacketLayer(BytePort& port, ConsoleOperations& console, SessionLog& log, SessionValues& values,
                Pacer& pacer);

    PacketLayer(const PacketLayer&) = delete;
    PacketLayer& operator=(const PacketLayer&) = delete;

    // Frames `text` (FramePacket), logs the packet once and "\n", writes it with one
    // Escribepuerto and reads up to kAnswerReads bytes for the answer: ACK logs
    // "Recibo Ack\n" and ends; NAK logs "Recibo NAk\n" and writes again, at most
    // kTransmissions times in all, then logs "5 reintentos\n"; no ACK or NAK within the
    // reads logs "NO recibo Ack\n" and ends without writing again. The cancel flag is not
    // consulted (it only shortens the pauses after failed reads).
    void SendPacket(std::string_view text);

    // Empties the receive buffer and reads one packet into it, then answers it (End rules
    // above). Returns Cancelled, without answering, when the cancel flag is found set after
    // a read that did not end the packet (status "Cancelado por el usuario"); a byte that
    // ends the packet has it answered and Complete returned even then. After a silent read
    // without cancel: in state WaitingInitial or with HOYA the waiting indicator toggles,
    // otherwise the status reads "puerto, tiempo espera agotado"; then, when the line watch
    // says the line has ended, returns DeviceGone or TracerSilent without answering (the
    // receive buffer keeps what came). In state ReceivingJob the data progress bar starts at 0,
    // gains 10 at every read (with or without a byte) while the count before that read is a
    // multiple of kProgressStep, and returns to 0 when the packet is complete; its position is read
    // as a bar shows it (brought into 0..100) before the 10 are added.
    ReceiveResult ReceivePacket();

    // Reads and discards until a read delivers no byte (silent or failed), logging the
    // discarded bytes (NUL left out) and then ">>limpia linea>>\n" when there were any. A
    // byte read while the cancel flag is set makes it return at once, logging nothing more.
    // Discarded bytes never enter the receive buffer.
    void ClearLine();

    // The packet last received: the stored bytes, at most kReceiveBufferSize. Valid until
    // the next ReceivePacket.
    std::span<const std::uint8_t> Received() const { return {buffer_.data(), stored_}; }
    // Bytes of the last packet that did not fit in the receive buffer (0 normally).
    std::size_t DroppedBytes() const { return received_ - stored_; }

    // The line watch of this layer (limits off until set).
    LineWatch& Watch() { return watch_; }
    const LineWatch& Watch() const { return watch_; }

private:
    void StoreByte(std::uint8_t byte);
    void AdvanceDataProgress();
    void ShowWaiting();
    void PauseAfterFailedRead();
    void Answer(PacketEnd end);

    BytePort& port_;
    ConsoleOperations& console_;
    SessionLog& log_;
    SessionValues& values_;
    Pacer& pacer_;
    LineWatch watch_;

    std::array<std::uint8_t, kReceiveBufferSize> buffer_{};
    std::size_t stored_ = 0;   // bytes in buffer_
    std::size_t received_ = 0; // bytes of the packet so far, dropped ones included
};

} // namespace kelvora
