/*
 * Turns the line's traffic into transcript text. PrintableBytes renders the bytes, and Transcript
 * adds a direction and the offset of the first byte in that direction. The system's bytes are
 * gathered until they form a whole packet or a lone answer byte. A tracer write or an event first
 * flushes whatever system bytes are pending, so lines keep their order. Each write is flushed and
 * checked, and the first failure is reported once.
 */
#include "sim/Transcript.h"

#include "link/PacketCrc.h"

#include <cstdint>

namespace kelvora {
namespace {

std::string Hex(std::uint8_t byte) {
    constexpr std::string_view kDigits = "0123456789ABCDEF";
    // The high nibble comes first, e.g. 0x7F gives "7F".
    return {kDigits[byte >> 4], kDigits[byte & 0x0F]};
}

} // namespace

std::string PrintableBytes(std::string_view bytes, std::size_t limit) {
    std::string text;
    for (const char c : bytes) {
        const auto byte = static_cast<std::uint8_t>(c);
        switch (byte) {
        case 0x00:
            text += "<NUL>";
            break;
        case static_cast<std::uint8_t>(kAck):
            text += "<ACK>";
            break;
        case 0x0A:
            text += "<LF>";
            break;
        case 0x0D:
            text += "<CR>";
            break;
        case static_cast<std::uint8_t>(kNak):
            text += "<NAK>";
            break;
        case static_cast<std::uint8_t>(kEscape):
            text += "<ESC>";
            break;
        case static_cast<std::uint8_t>(kPacketStart):
            text += "<FS>";
            break;
        case static_cast<std::uint8_t>(kPacketEnd):
            text += "<GS>";
            break;
        case static_cast<std::uint8_t>(kTextEnd):
            text += "<RS>";
            break;
        default:
            // "<" goes to hex (<3C>) so it cannot be mistaken for the start of a control-byte
            // name.
            if (byte >= 0x20 && byte < 0x7F && byte != '<') {
                text += c;
            } else {
                text += "<" + Hex(byte) + ">";
            }
        }
        // `limit` counts output characters, not input bytes: with limit 3, a NUL byte gives
        // "<NU...".
        if (text.size() > limit) {
            return text.substr(0, limit) + "...";
        }
    }
    return text;
}

void Transcript::Open(const std::string& path, const std::string& header) {
    path_ = path;
    file_.open(path, std::ios::binary | std::ios::trunc);
    if (!file_.is_open()) {
        failed_ = true;
        err_ << "kelvora-tracer: cannot write the transcript " << path << "\n";
        return;
    }
    file_ << "# " << header << "\n";
    Check();
}

void Transcript::Restart() {
    tracerOffset_ = 0;
    systemOffset_ = 0;
    packetOpen_ = false;
    systemPiece_.clear();
}

void Transcript::Tracer(std::string_view bytes) {
    FlushSystemPiece();
    Line("tracer", tracerOffset_, bytes);
}

void Transcript::System(std::string_view bytes) {
    for (const char c : bytes) {
        // ACK or NAK counts as an answer only when nothing is pending and no packet is open;
        // inside a packet it is data.
        const bool answer = (c == kAck || c == kNak) && systemPiece_.empty() && !packetOpen_;
        systemPiece_.push_back(c);
        // FS opens a packet and GS closes it; any other byte leaves the state as it was.
        packetOpen_ = c == kPacketEnd ? false : packetOpen_ || c == kPacketStart;
        if (answer || c == kPacketEnd) {
            FlushSystemPiece();
        }
    }
}

void Transcript::Event(const std::string& what) {
    FlushSystemPiece();
    if (file_.is_open()) {
        file_ << "# " << what << "\n";
        Check();
    }
}

void Transcript::Line(const char* direction, std::size_t& offset, std::string_view bytes) {
    if (file_.is_open()) {
        file_ << direction << " " << offset << " " << PrintableBytes(bytes) << "\n";
        Check();
    }
    // The offset advances even without a file, so later lines keep true offsets.
    offset += bytes.size();
}

void Transcript::FlushSystemPiece() {
    if (!systemPiece_.empty()) {
        Line("system", systemOffset_, systemPiece_);
        systemPiece_.clear();
    }
}

void Transcript::Check() {
    file_.flush();
    // failed_ keeps this report, and the one in Open, to a single message.
    if (!file_ && !failed_) {
        failed_ = true;
        err_ << "kelvora-tracer: cannot write the transcript " << path_ << "\n";
    }
}

} // namespace kelvora
