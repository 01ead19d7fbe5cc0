#include "session/TracerSession.h"

#include "link/SerialError.h"
#include "platform/LocalTime.h"
#include "session/PassSteps.h"
#include "session/RecordInterpreter.h"
#include "trace/HoyaTrace.h"
#include "trace/ShapeAnalysis.h"

#include <optional>

namespace kelvora {

namespace {

// What the console shows while a pass runs.
constexpr std::string_view kStatusInitialising = "Inicializando ...";
constexpr std::string_view kStatusWaiting = "ESPERANDO datos del tracer ...";
constexpr std::string_view kStatusSecondAnswer = "Respuesta 2 ...";
constexpr std::string_view kStatusRegistering = "Registrando inicializacion ...";
constexpr std::string_view kStatusReceivingJob = "Recibiendo datos montura ...";
constexpr std::string_view kStatusAnalysing = "Analizando";
constexpr std::string_view kUnknownFormat = "Formato no reconocido ";

// Markers of the pass in the session log.
constexpr std::string_view kLogFirstPacket = ">>Paquete inicial>>\n";
constexpr std::string_view kLogInitRequest = ">>Peticion inicializacion>>\n";
constexpr std::string_view kLogFormatRequest = ">>Peticion formato>>\n";
constexpr std::string_view kLogJobData = ">>Datos montura>>\n";

constexpr std::string_view kInitAnswer = "ANS=INI\r\nSTATUS=0\r\n";

} // namespace

int DefinitionTime(int hours, int minutes) {
    const int time = hours * 100 + minutes;
    return time == 0 ? 99 : time;
}

int LocalDefinitionTime() {
    const std::optional<LocalTime> local = LocalTimeNow();
    if (!local) {
        return DefinitionTime(0, 0);
    }
    return DefinitionTime(local->hour, local->minute);
}

TracerSession::TracerSession(LinePort& port, ConsoleOperations& console, SessionValues& values,
                             TFrameJob& job, Pacer& pacer)
    : port_(port), console_(console), values_(values), job_(job), pacer_(pacer),
      packets_(port, console, log_, values, pacer), definitionClock_(LocalDefinitionTime) {}

namespace {

// The port watches the cancel flag while the session runs, and no longer once it has left
// (also by an exception).
class CancelWatch {
public:
    CancelWatch(LinePort& port, const std::atomic<std::uint8_t>& flag) : port_(port) {
        port_.WatchCancel(&flag);
    }
    ~CancelWatch() { port_.WatchCancel(nullptr); }
    CancelWatch(const CancelWatch&) = delete;
    CancelWatch& operator=(const CancelWatch&) = delete;

private:
    LinePort& port_;
};

} // namespace

void TracerSession::RunSession() {
    log_.Clear();
    lineEnd_ = LineEnd::None;
    openFailure_.reset();
    const CancelWatch cancelWatch(port_, values_.cancelFlag);
    try {
        port_.Abrepuerto();
    } catch (const SerialError& failure) {
        openFailure_ = failure;
        console_.ErrorBox(failure.what());
        values_.portErrorFlag.store(1);
        return;
    }
    for (;;) {
        ConductDialogue();
        if (logWriter_) {
            logWriter_(log_.Text());
        }
        if (PassEnds() || !NeedsRepeat(job_) || (repeatCondition_ && !repeatCondition_())) {
            break;
        }
        job_.carriedZtilt = job_.ztilt;
    }
    port_.Cierrapuerto();
}

void TracerSession::ConductDialogue() {
    analysed_ = false;
    lineEnd_ = LineEnd::None;
    ++passes_;
    if (values_.CurrentProtocol() == Protocol::Hoya) {
        ConductHoya();
    } else {
        ConductOma();
    }
}

void TracerSession::BeginPass() {
    job_.Reset();
    SetState(SessionState::WaitingInitial);
    console_.SetMainProgress(0);
    console_.SetStatus(kStatusInitialising);
    packets_.Watch().BeginPass();
    packets_.ClearLine();
}

void TracerSession::EnterJobPhase() {
    console_.SetMainProgress(100);
    SetState(SessionState::ReceivingJob);
    job_.radiiStored = 0;
    job_.heightsStored = 0;
    console_.SetStatus(kStatusReceivingJob);
    log_.Append(kLogJobData);
}

void TracerSession::Analyse() {
    AnalysePass(job_, log_);
    analysed_ = true;
}

void TracerSession::Receive() {
    switch (packets_.ReceivePacket()) {
    case ReceiveResult::Complete:
        ++packetsReceived_;
        break;
    case ReceiveResult::DeviceGone:
        lineEnd_ = LineEnd::DeviceGone;
        break;
    case ReceiveResult::TracerSilent:
        lineEnd_ = LineEnd::TracerSilent;
        break;
    case ReceiveResult::Cancelled:
        break; // the cancel flag tells
    }
}

bool TracerSession::WaitForHandshakeByte() {
    for (;;) {
        std::uint8_t discarded = 0;
        const int read = port_.Leecaracter(discarded);
        const LineEnd lineEnd = packets_.Watch().AfterRead(read);
        if (read == kReadByte) {
            return true;
        }
        if (Cancelled()) {
            return false;
        }
        if (lineEnd != LineEnd::None) {
            lineEnd_ = lineEnd;
            return false;
        }
        if (read == kReadFailed) {
            // A port whose reads fail at once must not spin a core.
            pacer_.Pause(kFailedReadPause, &values_.cancelFlag);
        }
    }
}

void TracerSession::ConductOma() {
    BeginPass();

    // The tracer speaks first.
    console_.SetStatus(kStatusWaiting);
    log_.Append(kLogFirstPacket);
    Receive();
    if (PassEnds()) {
        return;
    }
    // A first packet other than the initialization request has taken effect in its own
    // mode (a job request's texts and offers, or a data packet's records): go to the job.
    if (InterpretPacket(job_, packets_.Received()) == InterpretationMode::InitRequest) {
        SetState(SessionState::Negotiating);
        log_.Append(kLogInitRequest);
        packets_.SendPacket(kInitAnswer);
        console_.SetMainProgress(33);
        console_.SetStatus(kStatusInitialising);

        // The tracer's offers.
        Receive();
        InterpretPacket(job_, packets_.Received());
        if (PassEnds()) {
            return;
        }
        if (!job_.traceFormatChosen) {
            console_.AddMessage(std::string(kUnknownFormat) + job_.offeredFormats);
        }
        console_.SetIdentification(job_.defText);
        log_.Append(kLogFormatRequest);

        const std::string formatAnswer = FormatAnswer();
        console_.SetStatus(kStatusSecondAnswer);
        packets_.SendPacket(formatAnswer);
        console_.SetMainProgress(66);
        console_.SetStatus(kStatusRegistering);

        // The job request.
        Receive();
        InterpretPacket(job_, packets_.Received());
        if (PassEnds()) {
            return;
        }
        console_.SetMainProgress(80);
    }

    EnterJobPhase();
    const std::string jobAnswer = JobAnswer();
    packets_.SendPacket(jobAnswer);
    Receive();
    if (PassEnds()) {
        return;
    }
    // The job answer goes out again before the data are interpreted; the receive buffer
    // keeps the data packet meanwhile.
    packets_.SendPacket(jobAnswer);
    console_.SetStatus(kStatusAnalysing);
    log_.Append(kLogJobData);
    InterpretPacket(job_, packets_.Received());
    Analyse();
}

void TracerSession::ConductHoya() {
    BeginPass();

    // Handshake: "C", one byte back (its value does not matter), then "I".
    port_.Escribepuerto(kHoyaCommand);
    if (!WaitForHandshakeByte()) {
        return;
    }
    port_.Escribepuerto(kHoyaStart);

    // The first message ends at "T" and is answered "TS" by the packet layer.
    console_.SetStatus(kStatusWaiting);
    log_.Append(kLogFirstPacket);
    Receive();
    if (PassEnds()) {
        return;
    }

    EnterJobPhase();
    // The block ends after its 3,056 bytes and is answered "F"; no text answer follows.
    Receive();
    if (PassEnds()) {
        return;
    }
    console_.SetStatus(kStatusAnalysing);
    log_.Append(kLogJobData);
    DecodeHoyaPass(job_, packets_.Received(), console_);
    Analyse();
}

std::string TracerSession::FormatAnswer() const {
    std::string answer(kInitAnswer);
    answer += "DEF=" + job_.defText + ";" + std::to_string(definitionClock_()) + "\r\n";
    if (!job_.traceDescriptor.empty()) {
        answer += "TRCFMT=" + job_.traceDescriptor + "\r\n";
    }
    if (!job_.zDescriptor.empty()) {
        answer += "ZFMT=" + job_.zDescriptor + "\r\n";
    }
    return answer;
}

std::string TracerSession::JobAnswer() const {
    std::string answer = "ANS=" + job_.requestText + "\r\nJOB=" + job_.jobText + "\r\nSTATUS=0\r\n";
    if (job_.echoFormats) {
        // Sent even when no trace format was accepted (an empty value).
        answer += "TRCFMT=" + job_.traceDescriptor + "\r\n";
        if (!job_.zDescriptor.empty()) {
            answer += "ZFMT=" + job_.zDescriptor + "\r\n";
        }
    }
    return answer;
}

} // namespace kelvora
