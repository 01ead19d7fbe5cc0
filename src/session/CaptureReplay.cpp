#include "session/CaptureReplay.h"

#include "session/RecordInterpreter.h"
#include "trace/HoyaTrace.h"
#include "trace/ShapeAnalysis.h"

#include <algorithm>
#include <optional>
#include <string>
#include <string_view>

namespace kelvora {
namespace {

constexpr std::uint8_t kGs = 0x1D;
constexpr std::size_t kReceiveCapacity = 16000; // the packet layer's receive buffer
constexpr std::uint8_t kHoyaFirstEnd = 'T';

using Bytes = std::span<const std::uint8_t>;

// One packet as the packet layer would leave it in the receive buffer.
struct Received {
    Bytes bytes;           // at most kReceiveCapacity bytes
    bool complete = false; // ended by its end rule, not by the end of the capture
};

// Hands out the capture packet by packet, the way the packet layer's end rules would cut
// the same bytes on the line.
class CaptureReader {
public:
    CaptureReader(Bytes capture, SessionLog& log) : capture_(capture), log_(log) {}

    bool AtEnd() const { return position_ >= capture_.size(); }
    std::size_t Packets() const { return packets_; }

    // Through the first `terminator`, or the rest of the capture; none when it is empty.
    std::optional<Received> UpTo(std::uint8_t terminator) {
        if (AtEnd()) {
            return std::nullopt;
        }
        const Bytes rest = capture_.subspan(position_);
        const auto end = std::find(rest.begin(), rest.end(), terminator);
        if (end == rest.end()) {
            return Take(rest.size(), false);
        }
        return Take(static_cast<std::size_t>(end - rest.begin()) + 1, true);
    }

    // The next `count` bytes, fewer at the end of the capture; none when it is empty.
    std::optional<Received> Count(std::size_t count) {
        if (AtEnd()) {
            return std::nullopt;
        }
        const std::size_t left = capture_.size() - position_;
        return Take(std::min(count, left), left >= count);
    }

private:
    Received Take(std::size_t length, bool complete) {
        const Bytes packet = capture_.subspan(position_, length);
        position_ += length;
        ++packets_;
        // Every received byte reaches the log (SessionLog leaves NUL out); the receive
        // buffer keeps the first kReceiveCapacity of them.
        log_.Append(std::string_view(reinterpret_cast<const char*>(packet.data()), packet.size()));
        return {packet.first(std::min(packet.size(), kReceiveCapacity)), complete};
    }

    Bytes capture_;
    SessionLog& log_;
    std::size_t position_ = 0;
    std::size_t packets_ = 0;
};

void BeginPass(TFrameJob& job, SessionLog& log, ConsoleOperations& console) {
    job.Reset();
    console.SetMainProgress(0);
    console.SetStatus("Inicializando ...");
    console.SetStatus("ESPERANDO datos del tracer ...");
    log.Append(">>Paquete inicial>>\n");
}

void BeginJobPhase(TFrameJob& job, SessionLog& log, ConsoleOperations& console) {
    console.SetMainProgress(100);
    job.radiiStored = 0;
    job.heightsStored = 0;
    console.SetStatus("Recibiendo datos montura ...");
    log.Append(">>Datos montura>>\n");
}

void DataReceived(SessionLog& log, ConsoleOperations& console) {
    console.SetStatus("Analizando");
    log.Append(">>Datos montura>>\n");
}

// One OMA pass up to the analysis; false when the capture ran out at a receive.
bool OmaDialogue(CaptureReader& reader, TFrameJob& job, SessionLog& log,
                 ConsoleOperations& console) {
    BeginPass(job, log, console);
    const std::optional<Received> first = reader.UpTo(kGs);
    if (!first) {
        return false;
    }
    if (InterpretPacket(job, first->bytes) == InterpretationMode::InitRequest) {
        log.Append(">>Peticion inicializacion>>\n");
        console.SetMainProgress(33);
        console.SetStatus("Inicializando ...");
        const std::optional<Received> offers = reader.UpTo(kGs);
        if (!offers) {
            return false;
        }
        InterpretPacket(job, offers->bytes);
        if (!job.traceFormatChosen) {
            console.AddMessage("Formato no reconocido " + job.offeredFormats);
        }
        console.SetIdentification(job.defText);
        log.Append(">>Peticion formato>>\n");
        console.SetStatus("Respuesta 2 ...");
        console.SetMainProgress(66);
        console.SetStatus("Registrando inicializacion ...");
        const std::optional<Received> request = reader.UpTo(kGs);
        if (!request) {
            return false;
        }
        InterpretPacket(job, request->bytes);
        console.SetMainProgress(80);
    }
    // Any other opening packet has taken effect in its own mode: straight to the job phase.
    BeginJobPhase(job, log, console);
    const std::optional<Received> data = reader.UpTo(kGs);
    if (!data) {
        return false;
    }
    DataReceived(log, console);
    InterpretPacket(job, data->bytes);
    return true;
}

bool HoyaDialogue(CaptureReader& reader, TFrameJob& job, SessionLog& log,
                  ConsoleOperations& console) {
    BeginPass(job, log, console);
    const std::optional<Received> first = reader.UpTo(kHoyaFirstEnd);
    if (!first) {
        return false;
    }
    // The answers the session would write; a message cut short by the end of the capture
    // was never answered.
    if (first->complete) {
        console.AddMessage("envio TS");
    }
    BeginJobPhase(job, log, console);
    const std::optional<Received> block = reader.Count(kHoyaBlockSize);
    if (!block) {
        return false;
    }
    if (block->complete) {
        console.AddMessage("envio F");
    }
    DataReceived(log, console);
    DecodeHoyaTrace(job, block->bytes, console);
    return true;
}

} // namespace

ReplayResult ReplayCapture(std::span<const std::uint8_t> capture, Protocol protocol, TFrameJob& job,
                           SessionLog& log, ConsoleOperations& console) {
    CaptureReader reader(capture, log);
    ReplayResult result;
    for (;;) {
        const bool received = protocol == Protocol::Hoya ? HoyaDialogue(reader, job, log, console)
                                                         : OmaDialogue(reader, job, log, console);
        AnalyseShape(job, log);
        ++result.passes;
        result.ranOut = !received;
        if (!received || reader.AtEnd() || !NeedsRepeat(job)) {
            break;
        }
        job.carriedZtilt = job.ztilt;
    }
    result.packets = reader.Packets();
    return result;
}

} // namespace kelvora
