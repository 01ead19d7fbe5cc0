#include "session/RecordInterpreter.h"

#include "trace/ProtocolBytes.h"
#include "trace/TraceDecoding.h"

#include <string_view>

namespace kelvora {
namespace {

constexpr char kCr = '\r';
constexpr char kLf = '\n';

// What one byte of the packet text means to the walk.
enum class WalkStep { EndWalk, EndRecord, Continue };

constexpr WalkStep StepFor(char c) {
    if (c == kPacketEnd) {
        return WalkStep::EndWalk; // tested first: a GS inside a record ends the walk too
    }
    if (c == kCr || c == kLf) {
        return WalkStep::EndRecord;
    }
    return WalkStep::Continue;
}

// The record text from `offset` on; empty when the record is shorter.
std::string_view ValueAfter(std::string_view record, std::size_t offset) {
    return offset <= record.size() ? record.substr(offset) : std::string_view{};
}

// Mode 0: the first REQ= or ANS= record decides what kind of packet this is.
InterpretationMode OpenPacket(TFrameJob& job, std::string_view record) {
    if (record.starts_with("REQ=")) {
        job.requestText = ExtractValue(ValueAfter(record, 4));
        return job.requestText == "INI" ? InterpretationMode::InitRequest
                                        : InterpretationMode::JobRequest;
    }
    if (record.starts_with("ANS=")) {
        job.requestText = ExtractValue(ValueAfter(record, 4));
        if (job.requestText != "INI") {
            return InterpretationMode::JobData;
        }
        // A new initialization packet: the offers of earlier packets no longer count.
        job.offeredFormats.clear();
        job.traceFormatChosen = false;
        job.zFormatChosen = false;
        return InterpretationMode::InitAnswer;
    }
    return InterpretationMode::None;
}

// Mode 2: the tracer's initialization packet with its definition and format offers.
// TRCFMT and ZFMT are compared without their "="; the value starts one character further.
void HandleInitAnswer(TFrameJob& job, std::string_view record) {
    if (record.starts_with("DEF=")) {
        job.defText = ExtractValue(ValueAfter(record, 4));
    } else if (record.starts_with("TRCFMT")) {
        OfferTraceFormat(job, ExtractValue(ValueAfter(record, 7)));
    } else if (record.starts_with("ZFMT")) {
        OfferZFormat(job, ExtractValue(ValueAfter(record, 5)));
    }
}

// Mode 3: the tracer's job request; a TRCFMT offer here asks for the formats to be echoed.
void HandleJobRequest(TFrameJob& job, std::string_view record) {
    if (record.starts_with("JOB=")) {
        job.jobText = ExtractValue(ValueAfter(record, 4));
        return;
    }
    if (record.starts_with("MODEL=")) {
        job.modelText = ExtractValue(ValueAfter(record, 6));
        return;
    }
    if (record.starts_with("TRCFMT")) {
        job.echoFormats = true;
        OfferTraceFormat(job, ExtractValue(ValueAfter(record, 7)));
    }
    if (record.starts_with("ZFMT")) {
        OfferZFormat(job, ExtractValue(ValueAfter(record, 5)));
    }
}

// Mode 4: the data packet. The decoders read the text after the label on to the end of
// the received bytes and stop at their own end byte.
void HandleJobData(TFrameJob& job, std::string_view record) {
    if (record.starts_with("TRCFMT=")) {
        BeginTraceRecords(job, ValueAfter(record, 7));
    } else if (record.starts_with("ZFMT=")) {
        BeginHeightRecords(job, ValueAfter(record, 5));
    } else if (record.starts_with("R=")) {
        DecodePoints(job, job.traceFormat, ValueAfter(record, 2));
    } else if (record.starts_with("Z=")) {
        // Heights come in formats 1, 3 and 4 only.
        if (job.zFormat != 2) {
            DecodePoints(job, job.zFormat, ValueAfter(record, 2));
        }
    } else {
        static_cast<void>(DecodeScalarRecord(job, record));
    }
}

// One record handed to the handler of the packet's mode; returns the mode after it.
InterpretationMode HandleRecord(TFrameJob& job, InterpretationMode mode, std::string_view record) {
    switch (mode) {
    case InterpretationMode::None:
        return OpenPacket(job, record);
    case InterpretationMode::InitRequest:
        break; // the rest of an initialization request has no effect
    case InterpretationMode::InitAnswer:
        HandleInitAnswer(job, record);
        break;
    case InterpretationMode::JobRequest:
        HandleJobRequest(job, record);
        break;
    case InterpretationMode::JobData:
        HandleJobData(job, record);
        break;
    }
    return mode;
}

} // namespace

InterpretationMode InterpretPacket(TFrameJob& job, std::span<const std::uint8_t> received) {
    InterpretationMode mode = InterpretationMode::None;
    if (received.empty()) {
        return mode;
    }
    const std::string_view bytes(reinterpret_cast<const char*>(received.data()), received.size());

    // Skip the packet start; then GS ends the walk (also inside a record) and CR or LF
    // ends each record. A record is handed on with everything received after it, since
    // binary point records run past CR and LF bytes that belong to their data.
    std::size_t recordStart = 1;
    for (std::size_t pos = 1; pos < bytes.size(); ++pos) {
        switch (StepFor(bytes[pos])) {
        case WalkStep::EndWalk:
            return mode;
        case WalkStep::EndRecord:
            mode = HandleRecord(job, mode, bytes.substr(recordStart));
            recordStart = pos + 1;
            break;
        case WalkStep::Continue:
            break;
        }
    }
    return mode; // the received bytes ended without GS
}

} // namespace kelvora
