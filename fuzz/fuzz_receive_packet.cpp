// Fuzz target: the packet layer's ReceivePacket over a scripted tracer that plays the input
// (encoding in FuzzedLine.h), with a RecordingPacer, so nothing really waits.
//
// The first byte sets the start: bit 0 HOYA (else OMA); bits 1-2 the session state (0
// WaitingInitial, 1 Negotiating, 2 and 3 ReceivingJob); bit 3 clears the line (ClearLine)
// before every receive; bits 5-7 the position the console's data bar reports at first (a
// console may report anything). The rest is the line. Packets are received one after the
// other until the script is spent; a receive ended by the cancel command is followed by
// the next with the flag cleared, as a new pass would.
//
// After every receive the target checks what is cheap to check: the stored packet is the
// beginning of the bytes delivered and never longer than the buffer, stored and dropped
// bytes add up to the bytes delivered, exactly the last byte ended a complete packet and
// its answer was written (nothing is written on a cancel), the session log stays within its
// capacity and holds no NUL, and every pause is an ACK pause or a failed-read pause.
#include "FuzzedLine.h"
#include "link/SerialError.h"
#include "session/PacketLayer.h"
#include "testing/RecordingPacer.h"

#include <algorithm>
#include <array>
#include <climits>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <span>
#include <string>
#include <vector>

namespace {

using namespace kelvora;
using kelvora::fuzz::Check;

constexpr std::array<int, 8> kDataProgressStarts = {0, 50, 95, 100, 101, -1, INT_MIN, INT_MAX};

// The scripted port as the layer sees it, watching every byte it delivers: the bytes of the
// current receive and the end tests they make (under the protocol and state in force when
// each came, the moment at which the layer tests it).
class WatchedPort final : public BytePort {
public:
    WatchedPort(ScriptedPort& inner, const SessionValues& values)
        : inner_(inner), values_(values) {}

    int Leecaracter(std::uint8_t& byte) override {
        const int result = inner_.Leecaracter(byte);
        if (result == kReadByte) {
            delivered.push_back(byte);
            const PacketEnd end =
                PacketEndAfter(values_.CurrentProtocol(), values_.State(), byte, delivered.size());
            if (end != PacketEnd::None) {
                ++ends;
                lastEnd = end;
            }
        }
        return result;
    }
    void Escribepuerto(std::string_view text) override { inner_.Escribepuerto(text); }
    void Escribecaracter(std::uint8_t byte) override { inner_.Escribecaracter(byte); }

    void StartReceive() {
        delivered.clear();
        ends = 0;
        lastEnd = PacketEnd::None;
    }

    std::vector<std::uint8_t> delivered;
    int ends = 0;
    PacketEnd lastEnd = PacketEnd::None;

private:
    ScriptedPort& inner_;
    const SessionValues& values_;
};

std::string_view AnswerOf(PacketEnd end) {
    static const std::string ack(1, '\x06');
    switch (end) {
    case PacketEnd::OmaPacketEnd:
        return ack;
    case PacketEnd::HoyaGreeting:
        return "TS";
    case PacketEnd::HoyaBlock:
        return "F";
    case PacketEnd::None:
        break;
    }
    return {};
}

void CheckLog(const SessionLog& log) {
    Check(log.Size() <= SessionLog::kCapacity, "session log past its capacity");
    Check(log.Text().find('\0') == std::string_view::npos, "NUL in the session log");
}

void CheckPauses(RecordingPacer& pacer, const SessionValues& values) {
    for (const RecordingPacer::Record& pause : pacer.pauses) {
        const bool ackPause = pause.duration == kAckPause && pause.stopFlag == nullptr;
        const bool failedReadPause =
            pause.duration == kFailedReadPause && pause.stopFlag == &values.cancelFlag;
        Check(ackPause || failedReadPause, "a pause that is neither an ACK nor a failed read's");
    }
    pacer.pauses.clear();
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    if (size == 0) {
        return 0;
    }
    const std::uint8_t setup = data[0];
    const bool clearFirst = (setup & 0x08u) != 0;

    SessionValues values;
    values.protocol.store((setup & 0x01u) != 0 ? 1 : 0);
    switch ((setup >> 1) & 0x03u) {
    case 0:
        values.state.store(SessionState::WaitingInitial);
        break;
    case 1:
        values.state.store(SessionState::Negotiating);
        break;
    default:
        values.state.store(SessionState::ReceivingJob);
        break;
    }

    ScriptedPort script(ScriptedPort::WriteCheck::Ignored);
    fuzz::PlayAsTracer(std::span<const std::uint8_t>(data + 1, size - 1), script, values, true);
    WatchedPort port(script, values);
    fuzz::FuzzConsole console(kDataProgressStarts[setup >> 5]);
    auto log = std::make_unique<SessionLog>();
    RecordingPacer pacer;
    auto layer = std::make_unique<PacketLayer>(port, console, *log, values, pacer);

    while (script.ReadsPastEnd() == 0) {
        if (clearFirst) {
            const std::size_t before = layer->Received().size();
            layer->ClearLine();
            Check(layer->Received().size() == before, "line clearing changed the receive buffer");
        }
        port.StartReceive();
        const std::size_t writesBefore = script.Writes().size();
        ReceiveResult result = ReceiveResult::Cancelled;
        bool writeFailed = false;
        try {
            result = layer->ReceivePacket();
        } catch (const SerialError&) {
            writeFailed = true; // the answer's write failed: the packet itself was complete
        }

        const std::span<const std::uint8_t> received = layer->Received();
        const std::size_t delivered = port.delivered.size();
        Check(received.size() <= kReceiveBufferSize, "received more than the buffer holds");
        Check(received.size() + layer->DroppedBytes() == delivered,
              "stored and dropped bytes do not add up to the bytes delivered");
        Check(layer->DroppedBytes() == 0 || received.size() == kReceiveBufferSize,
              "bytes dropped while the buffer had room");
        Check(std::equal(received.begin(), received.end(), port.delivered.begin()),
              "the buffer does not hold the bytes delivered");

        const std::size_t newWrites = script.Writes().size() - writesBefore;
        if (writeFailed || result == ReceiveResult::Complete) {
            Check(port.ends == 1, "a complete packet not ended by exactly its last byte");
            if (!writeFailed) {
                Check(newWrites == 1 && script.Writes().back() == AnswerOf(port.lastEnd),
                      "a complete packet not answered as its end says");
            }
        } else {
            Check(port.ends == 0, "a packet that had ended was reported cancelled");
            Check(values.CancelRequested(), "a cancelled receive without the cancel flag");
            Check(newWrites == 0, "a cancelled receive wrote to the line");
        }
        CheckLog(*log);
        CheckPauses(pacer, values);

        if (result == ReceiveResult::Cancelled) {
            values.cancelFlag.store(0);
        }
    }
    return 0;
}
