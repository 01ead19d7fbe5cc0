#include "session/CaptureReplay.h"

#include "link/PacketCrc.h"
#include "session/PassSteps.h"
#include "session/RecordInterpreter.h"
#include "session/TracerSession.h"
#include "trace/HoyaTrace.h"
#include "trace/ShapeAnalysis.h"

#include <optional>

namespace kelvora {
namespace {

// A line that plays a capture as the tracer would: the captured bytes in order, an ACK for
// every packet the system sends, one byte for the HOYA "C", and a silent read interval
// where a tracer would pause (right after opening, and after each of those answers), so
// that clearing the line discards nothing of the capture. Once the capture is spent every
// read is silent and sets the cancel flag, which ends the pass where it stands.
class CapturePort final : public LinePort {
public:
    CapturePort(std::span<const std::uint8_t> capture, std::atomic<std::uint8_t>& cancelFlag)
        : capture_(capture), cancelFlag_(cancelFlag) {}

    void Abrepuerto() override { silentNext_ = true; }
    void Cierrapuerto() override {}

    int Leecaracter(std::uint8_t& byte) override {
        if (silentNext_) {
            silentNext_ = false;
            return kReadSilent;
        }
        if (answer_) {
            byte = *answer_;
            answer_.reset();
            silentNext_ = true;
            return kReadByte;
        }
        if (position_ < capture_.size()) {
            byte = capture_[position_++];
            return kReadByte;
        }
        spent_ = true;
        cancelFlag_.store(1);
        return kReadSilent;
    }

    void Escribepuerto(std::string_view text) override {
        if (!text.empty() && text.back() == kPacketEnd) {
            answer_ = static_cast<std::uint8_t>(kAck);
        } else if (text == kHoyaCommand) {
            answer_ = std::uint8_t{'C'};
        }
    }
    void Escribecaracter(std::uint8_t) override {}

    bool Spent() const { return spent_; }
    bool AtEnd() const { return position_ >= capture_.size(); }

private:
    std::span<const std::uint8_t> capture_;
    std::atomic<std::uint8_t>& cancelFlag_;
    std::size_t position_ = 0;
    std::optional<std::uint8_t> answer_;
    bool silentNext_ = false;
    bool spent_ = false;
};

// The passes of one scan: the first, and the second that a steep OPTRONICS trace asks for.
// A trace that stays steep would otherwise make the replay run another pass for every two
// bytes left (a packet of a lone GS each), fitting both eyes' spheres again every time: a
// capture of a few kilobytes kept it busy for minutes.
constexpr int kMaxPasses = 2;

} // namespace

ReplayResult ReplayCapture(std::span<const std::uint8_t> capture, Protocol protocol, TFrameJob& job,
                           SessionLog& log, ConsoleOperations& console,
                           std::function<int()> definitionTime) {
    SessionValues values;
    values.protocol.store(static_cast<std::uint8_t>(protocol));
    CapturePort port(capture, values.cancelFlag);
    ImmediatePacer pacer; // a replay never waits
    TracerSession session(port, console, values, job, pacer);
    if (definitionTime) {
        session.SetDefinitionClock(std::move(definitionTime));
    }
    // A repeated pass needs a second session in the capture, and there is at most one.
    session.SetRepeatCondition(
        [&port, &session] { return !port.AtEnd() && session.Passes() < kMaxPasses; });
    session.RunSession();

    ReplayResult result;
    result.passes = session.Passes();
    result.packets = session.PacketsReceived();
    if (port.Spent() && !session.LastPassAnalysed()) {
        // The capture ended inside a pass. Whatever arrived of the packet being received is
        // taken as it stands (the record walk and the HOYA decoder stop at its end), and the
        // frame is completed from whatever was decoded.
        const std::span<const std::uint8_t> partial = session.Packets().Received();
        result.ranOut = true;
        if (!partial.empty()) {
            ++result.packets;
            if (protocol == Protocol::Oma) {
                InterpretPacket(job, partial);
            } else if (values.State() == SessionState::ReceivingJob) {
                DecodeHoyaPass(job, partial, console);
            }
        }
        AnalysePass(job, session.Log());
    }
    log.Clear();
    log.Append(session.Log().Text());
    return result;
}

} // namespace kelvora
