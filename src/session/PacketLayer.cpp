/*
 * Carries packets between the session and the tracer over a byte port. SendPacket frames a text,
 * logs it, writes it and reads for ACK or NAK, writing again only after a NAK. ReceivePacket
 * resets the buffer counters and then reads byte by byte. After each read it stores the byte,
 * tests PacketEndAfter, and checks the cancel flag and the line watch; once the packet has ended,
 * Answer replies to it. Both methods feed the same LineWatch, so reads in either count toward its
 * limits, while ClearLine reads without telling it.
 */
#include "session/PacketLayer.h"

#include "link/PacketCrc.h"

#include <algorithm>
#include <stdexcept>
#include <string>

namespace kelvora {

namespace {

// Turns protocol characters such as kAck into the unsigned byte the port delivers, so comparisons
// do not depend on whether char is signed.
constexpr std::uint8_t Byte(char c) {
    return static_cast<std::uint8_t>(c);
}

constexpr std::string_view kLogAck = "Recibo Ack\n";
constexpr std::string_view kLogNak = "Recibo NAk\n";
constexpr std::string_view kLogNoAnswer = "NO recibo Ack\n";
constexpr std::string_view kLogRetriesSpent = "5 reintentos\n";
constexpr std::string_view kLogLineCleared = ">>limpia linea>>\n";
constexpr std::string_view kStatusCancelled = "Cancelado por el usuario";
constexpr std::string_view kStatusTimeout = "puerto, tiempo espera agotado";
constexpr std::uint8_t kHoyaGreetingEnd = 'T';

} // namespace

// Each case looks at one thing only: OMA at the byte, a HOYA greeting at the byte, a HOYA block at
// the count alone.
PacketEnd PacketEndAfter(Protocol protocol, SessionState state, std::uint8_t byte,
                         std::size_t count) {
    if (protocol == Protocol::Oma) {
        return byte == Byte(kPacketEnd) ? PacketEnd::OmaPacketEnd : PacketEnd::None;
    }
    if (state == SessionState::WaitingInitial) {
        return byte == kHoyaGreetingEnd ? PacketEnd::HoyaGreeting : PacketEnd::None;
    }
    return count >= kHoyaBlockSize ? PacketEnd::HoyaBlock : PacketEnd::None;
}

PacketLayer::PacketLayer(BytePort& port, ConsoleOperations& console, SessionLog& log,
                         SessionValues& values, Pacer& pacer)
    : port_(port), console_(console), log_(log), values_(values), pacer_(pacer) {}

void PacketLayer::SendPacket(std::string_view text) {
    if (text.size() > kMaxSendText) {
        throw std::length_error("SendPacket: record text of " + std::to_string(text.size()) +
                                " bytes, at most 241 fit in a packet");
    }
    const std::string packet = FramePacket(text);
    log_.Append(packet);
    log_.Append("\n");

    // The outer loop repeats only after a NAK; an inner loop that ends without a refusal means no
    // answer came, and the method returns at once.
    for (int transmission = 0; transmission < kTransmissions; ++transmission) {
        port_.Escribepuerto(packet);
        bool refused = false;
        for (int attempt = 0; attempt < kAnswerReads && !refused; ++attempt) {
            std::uint8_t byte = 0;
            const int result = port_.Leecaracter(byte);
            watch_.AfterRead(result); // only counted here: the receive acts on the watch
            if (result == kReadByte) {
                if (byte == Byte(kAck)) {
                    log_.Append(kLogAck);
                    return;
                }
                if (byte == Byte(kNak)) {
                    log_.Append(kLogNak);
                    refused = true;
                }
                // Any other byte uses up the attempt and is dropped unlogged.
            } else if (result != kReadSilent && attempt + 1 < kAnswerReads) {
                PauseAfterFailedRead();
            }
        }
        if (!refused) {
            log_.Append(kLogNoAnswer);
            return;
        }
    }
    log_.Append(kLogRetriesSpent);
}

ReceiveResult PacketLayer::ReceivePacket() {
    // The counters are reset first, so Received and DroppedBytes describe this packet alone, even
    // when it ends Cancelled or silent.
    buffer_[0] = 0;
    stored_ = 0;
    received_ = 0;
    if (values_.State() == SessionState::ReceivingJob) {
        console_.SetDataProgress(0);
    }

    PacketEnd end = PacketEnd::None;
    while (end == PacketEnd::None) {
        std::uint8_t byte = 0;
        const int result = port_.Leecaracter(byte);
        const LineEnd lineEnd = watch_.AfterRead(result);
        // The progress test follows every read and uses the count before the new byte.
        if (values_.State() == SessionState::ReceivingJob && received_ % kProgressStep == 0) {
            AdvanceDataProgress();
        }
        if (result == kReadByte) {
            if (byte != 0) {
                log_.Append(static_cast<char>(byte));
            }
            StoreByte(byte);
            // received_ has already been incremented, so the count includes this byte.
            end = PacketEndAfter(values_.CurrentProtocol(), values_.State(), byte, received_);
            if (end != PacketEnd::None) {
                break; // a packet that has ended is answered, cancel or not
            }
        }
        // After every read: a cancel during a packet is seen at its next byte.
        if (values_.CancelRequested()) {
            console_.SetStatus(kStatusCancelled);
            return ReceiveResult::Cancelled;
        }
        // A byte shows the line is alive, so the waiting display and the watch's verdict are
        // skipped.
        if (result == kReadByte) {
            continue;
        }
        ShowWaiting();
        if (lineEnd == LineEnd::DeviceGone) {
            return ReceiveResult::DeviceGone;
        }
        if (lineEnd == LineEnd::TracerSilent) {
            return ReceiveResult::TracerSilent;
        }
        // A silent read has already taken a read interval; only a failed read can return at once
        // and needs the pause.
        if (result != kReadSilent) {
            PauseAfterFailedRead();
        }
    }

    Answer(end);
    if (values_.State() == SessionState::ReceivingJob) {
        console_.SetDataProgress(0);
    }
    return ReceiveResult::Complete;
}

void PacketLayer::ClearLine() {
    bool discarded = false;
    for (;;) {
        std::uint8_t byte = 0;
        if (port_.Leecaracter(byte) != kReadByte) {
            break;
        }
        // The byte just read when cancel is found is dropped without being logged.
        if (values_.CancelRequested()) {
            return;
        }
        if (byte != 0) {
            log_.Append(static_cast<char>(byte));
        }
        discarded = true;
    }
    if (discarded) {
        log_.Append(kLogLineCleared);
    }
}

void PacketLayer::StoreByte(std::uint8_t byte) {
    // A packet longer than the buffer keeps its beginning; the rest is only counted.
    if (stored_ < buffer_.size()) {
        buffer_[stored_++] = byte;
    }
    ++received_;
}

void PacketLayer::AdvanceDataProgress() {
    // The bar is read as it shows its position (0 to 100), so the sum stays small whatever
    // the console reports.
    const int shown = std::clamp(console_.DataProgress(), 0, 100);
    console_.SetDataProgress(shown + 10);
}

void PacketLayer::ShowWaiting() {
    if (values_.State() == SessionState::WaitingInitial ||
        values_.CurrentProtocol() == Protocol::Hoya) {
        console_.ToggleWaitingIndicator();
    } else {
        console_.SetStatus(kStatusTimeout);
    }
}

void PacketLayer::PauseAfterFailedRead() {
    // The cancel flag is passed so a cancel cuts the pause short.
    pacer_.Pause(kFailedReadPause, &values_.cancelFlag);
}

void PacketLayer::Answer(PacketEnd end) {
    switch (end) {
    case PacketEnd::OmaPacketEnd:
        // This pause gets no cancel flag, so an ended OMA packet is acknowledged even during a
        // cancel.
        pacer_.Pause(kAckPause, nullptr);
        port_.Escribecaracter(Byte(kAck));
        break;
    case PacketEnd::HoyaGreeting:
        port_.Escribepuerto("TS");
        console_.AddMessage("envio TS");
        break;
    case PacketEnd::HoyaBlock:
        port_.Escribepuerto(kHoyaBlockAnswer);
        console_.AddMessage("envio F");
        break;
    case PacketEnd::None:
        break;
    }
}

} // namespace kelvora
