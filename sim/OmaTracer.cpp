// The OMA tracer: its packets, the system's answers and what they must be.
#include "link/PacketCrc.h"
#include "platform/LocalTime.h"
#include "sim/ExpectedAnswers.h"
#include "sim/TracerSession.h"

#include <algorithm>
#include <charconv>
#include <exception>
#include <utility>

namespace kelvora {
namespace {

// Only the first packet is written again when no answer comes.
constexpr int kFirstPacketTries = 5;           // writes of the first packet at most
// Bytes gathered while waiting for GS before the packet is given up as runaway.
constexpr std::size_t kMaxSystemPacket = 4096; // the system sends at most 256 bytes

// The local clock as the system sends it in the DEF line: hours * 100 + minutes, with
// 0 (the first minute after midnight) sent as 99.
int ClockValue(std::time_t at) {
    const std::optional<LocalTime> local = LocalTimeAt(at);
    if (!local) {
        return -1;
    }
    const int value = local->hour * 100 + local->minute;
    return value == 0 ? 99 : value;
}

// Format number and point count of a descriptor "f;n;...".
std::optional<std::pair<int, int>> DescriptorNumbers(std::string_view descriptor) {
    // "3;400;E" gives (3, 400), and "3;400" also works because the second field runs to the end.
    // "3" or "x;400" gives nullopt.
    const std::size_t first = descriptor.find(';');
    if (first == std::string_view::npos) {
        return std::nullopt;
    }
    const std::string_view rest = descriptor.substr(first + 1);
    const std::optional<int> format = WholeNumber(descriptor.substr(0, first));
    const std::optional<int> points = WholeNumber(rest.substr(0, rest.find(';')));
    if (!format || !points) {
        return std::nullopt;
    }
    return std::pair{*format, *points};
}

// The record lines of a packet text (each ended by CR LF); `complete` tells whether the
// text ended with CR LF.
std::vector<std::string> Lines(std::string_view text, bool& complete) {
    // "A\r\nB" gives ["A", "B"] with complete false, and "A\r\n" gives ["A"] with complete true.
    // An empty text gives no lines and complete true.
    std::vector<std::string> lines;
    complete = text.empty() || text.ends_with("\r\n");
    while (!text.empty()) {
        const std::size_t end = text.find("\r\n");
        lines.emplace_back(text.substr(0, end));
        text = end == std::string_view::npos ? std::string_view() : text.substr(end + 2);
    }
    return lines;
}

} // namespace

// Writes one framed packet and waits for ACK, resending on NAK or, for the first packet, on
// silence. Go means the packet was answered by ACK or by the system's next packet.
Flow TracerSimulator::Impl::SendOwn(const std::string& text, const std::string& name, bool first) {
    if (SilentNow()) {
        return GoSilent();
    }
    // Set by ReceiveSystem when it left a system packet unacknowledged. The tracer stays silent
    // for noAck before sending.
    if (quietOwed) {
        // The system reads for the answer that does not come; whatever it reads then
        // would be lost to it.
        quietOwed = false;
        step = "waiting before " + name;
        if (const LineIo io = Quiet(*options.noAck, "while the system waits for an answer");
            io != LineIo::Ok) {
            return FlowOf(io);
        }
    }
    // The packet is framed once, so each transmission sends the same bytes.
    const std::string packet = FramePacket(text);
    if (options.hangupAfter && ownSent == *options.hangupAfter) {
        return HangUpWith(packet, name);
    }
    ++ownSent;
    // Leaving the inner loop with break means a new transmission; only return ends the loop.
    for (int transmission = 1;; ++transmission) {
        step = "sending " + name;
        if (const Flow flow = WriteStep(packet, name); flow != Flow::Go) {
            return flow;
        }
        step = "waiting for the answer to " + name;
        // resendAfter applies only to the first packet, the one that is written again when no
        // answer comes.
        const milliseconds wait = first ? options.resendAfter : options.answerWait;
        std::string unexpected;
        for (;;) {
            std::uint8_t byte = 0;
            const LineIo io = NextByte(byte, wait);
            if (io == LineIo::Timeout) {
                if (!unexpected.empty()) {
                    Mismatch(name + ": bytes instead of ACK: " + Quoted(unexpected));
                }
                if (first && transmission < kFirstPacketTries) {
                    Note("no answer to " + name + " within " + Ms(wait) + ": sent again");
                    break;
                }
                Mismatch("no answer to " + name + " within " + Ms(wait));
                return Flow::Failed;
            }
            if (io != LineIo::Ok) {
                return FlowOf(io);
            }
            // A FS means the system began its next packet without an ACK. It is put back so that
            // ReceiveSystem reads it whole.
            if (byte == static_cast<std::uint8_t>(kAck) ||
                byte == static_cast<std::uint8_t>(kPacketStart)) {
                if (!unexpected.empty()) {
                    Mismatch(name + ": bytes before the answer: " + Quoted(unexpected));
                }
                if (byte == static_cast<std::uint8_t>(kPacketStart)) {
                    // The system went on without acknowledging: its packet has begun.
                    PutBack();
                    Mismatch(name + ": not acknowledged (the system's next packet came)");
                }
                ++exchanged;
                return Flow::Go;
            }
            // NAK leads to resending until the transmission count reaches kTransmissions.
            if (byte == static_cast<std::uint8_t>(kNak)) {
                Mismatch(name + ": refused with NAK (transmission " + std::to_string(transmission) +
                         "); the system never refuses");
                if (transmission >= kTransmissions) {
                    return Flow::Failed;
                }
                break;
            }
            // Other bytes are collected and reported when the ACK or the timeout comes.
            unexpected.push_back(static_cast<char>(byte));
        }
    }
}

// Collects bytes up to and including GS. The first byte waits `wait` and later bytes answerWait.
// `none` is set, with Go, only when not a single byte came.
Flow TracerSimulator::Impl::ReadSystemPacket(const std::string& name, std::string& packet,
                                             milliseconds wait, bool& none) {
    packet.clear();
    none = false;
    for (;;) {
        std::uint8_t byte = 0;
        const LineIo io = NextByte(byte, packet.empty() ? wait : options.answerWait);
        if (io == LineIo::Timeout) {
            if (packet.empty()) {
                none = true;
                return Flow::Go;
            }
            Mismatch(name + ": no GS after " + std::to_string(packet.size()) +
                     " bytes: " + Quoted(packet));
            return Flow::Failed;
        }
        if (io != LineIo::Ok) {
            return FlowOf(io);
        }
        packet.push_back(static_cast<char>(byte));
        if (byte == static_cast<std::uint8_t>(kPacketEnd)) {
            return Flow::Go;
        }
        if (packet.size() > kMaxSystemPacket) {
            Mismatch(name + ": more than " + std::to_string(kMaxSystemPacket) +
                     " bytes without GS");
            return Flow::Failed;
        }
    }
}

// Returns the text between FS and RS, and reports framing faults without stopping. The packet is
// framed again from that text, and everything after text.size() + 2 bytes of it is taken as the
// CRC record due after RS.
std::string TracerSimulator::Impl::CheckFraming(const std::string& name,
                                                const std::string& packet) {
    const std::size_t start = packet.find(kPacketStart);
    if (start == std::string::npos) {
        Mismatch(name + ": no FS in " + Quoted(packet));
        // Without FS, everything but the final GS is taken as the text.
        return packet.substr(0, packet.size() - 1);
    }
    if (start > 0) {
        Mismatch(name + ": bytes before FS: " + Quoted(packet.substr(0, start)));
    }
    const std::size_t textEnd = packet.find(kTextEnd, start + 1);
    if (textEnd == std::string::npos) {
        Mismatch(name + ": no RS in " + Quoted(packet.substr(start)));
        // Without RS, the text runs from after FS up to the final GS.
        return packet.substr(start + 1, packet.size() - start - 2);
    }
    std::string text = packet.substr(start + 1, textEnd - start - 1);
    const std::string framed = FramePacket(text);
    const std::string expectedTail = framed.substr(text.size() + 2);
    const std::string tail = packet.substr(textEnd + 1);
    if (tail != expectedTail) {
        Mismatch(name + ": CRC record " + Quoted(tail) + ", expected " + Quoted(expectedTail));
    }
    return text;
}

// Reads the system's packet, refusing the first naksLeft copies with NAK, and then acknowledges it
// or leaves it unanswered. The first wait is answerWait; after a NAK, resendAfter allows for the
// system's resend.
Flow TracerSimulator::Impl::ReceiveSystem(const std::string& name, std::string& text) {
    step = "waiting for " + name;
    std::string last;
    int transmissions = 0;
    for (;;) {
        std::string packet;
        bool none = false;
        const milliseconds wait = transmissions == 0 ? options.answerWait : options.resendAfter;
        if (const Flow flow = ReadSystemPacket(name, packet, wait, none); flow != Flow::Go) {
            // A closed line after all transmissions is not a failure; the last copy is used.
            if (flow == Flow::Closed && packet.empty() && transmissions >= kTransmissions) {
                // The system gave up after its fifth transmission and, its pass over,
                // closed the line: the packet counts as it came, as below.
                Note(name + ": the system gave up after " + std::to_string(transmissions) +
                     " transmissions and closed the line");
                break;
            }
            return flow;
        }
        // Silence after at least one copy ends the wait. It is a fault only if the system stopped
        // before its fifth transmission.
        if (none) {
            if (transmissions == 0) {
                Mismatch("no " + name + " within " + Ms(wait));
                return Flow::Failed;
            }
            if (transmissions < kTransmissions) {
                Mismatch(name + ": not sent again after NAK (" + std::to_string(transmissions) +
                         " transmissions)");
            } else {
                Note(name + ": the system gave up after " + std::to_string(transmissions) +
                     " transmissions");
            }
            break; // taken as it came; the system waits no more for an answer
        }
        ++transmissions;
        if (transmissions > kTransmissions) {
            Mismatch(name + ": sent " + std::to_string(transmissions) +
                     " times; five transmissions at most");
        } else if (transmissions > 1 && packet != last) {
            Mismatch(name + ": transmission " + std::to_string(transmissions) +
                     " differs from the first: " + Quoted(packet));
        }
        last = packet;
        if (SilentNow()) {
            return GoSilent();
        }
        if (naksLeft > 0) {
            --naksLeft;
            Note("refusing " + name + " with NAK");
            if (const Flow flow = WriteStep(std::string(1, kNak), "NAK"); flow != Flow::Go) {
                return flow;
            }
            continue;
        }
        // With noAck, quietOwed makes the next SendOwn wait in silence first.
        if (options.noAck) {
            Note("leaving " + name + " unanswered");
            quietOwed = true;
            break;
        }
        if (const Flow flow = WriteStep(std::string(1, kAck), "ACK"); flow != Flow::Go) {
            return flow;
        }
        break;
    }
    ++exchanged;
    // The framing is checked on the last copy received.
    text = CheckFraming(name, last);
    return Flow::Go;
}

// Goes up to the longer of the received and expected lists and reports every differing line, not
// just the first.
void TracerSimulator::Impl::CheckLines(const std::string& name, const std::string& text,
                                       const std::vector<ExpectedLine>& expected) {
    bool complete = false;
    const std::vector<std::string> lines = Lines(text, complete);
    if (!complete) {
        Mismatch(name + ": the last record does not end with CR LF: " + Quoted(text));
    }
    for (std::size_t i = 0; i < std::max(lines.size(), expected.size()); ++i) {
        const std::string number = "line " + std::to_string(i + 1);
        if (i >= lines.size()) {
            Mismatch(name + ": " + number + " missing, expected " +
                     Quoted(expected[i].text + (expected[i].clock ? "<hhmm>" : "")));
        } else if (i >= expected.size()) {
            Mismatch(name + ": " + number + " is " + Quoted(lines[i]) + ", expected nothing more");
        } else if (expected[i].clock) {
            CheckClockLine(name, number, lines[i], expected[i].text);
        } else if (lines[i] != expected[i].text) {
            Mismatch(name + ": " + number + " is " + Quoted(lines[i]) + ", expected " +
                     Quoted(expected[i].text));
        }
    }
}

// Accepts a value matching the clock at any 30-second step from a minute before exchangeStart to a
// minute after now. With exchangeStart 10:04:50 and now 10:05:10, the steps run from 10:03:50 to
// 10:05:50, so 1003, 1004 and 1005 pass.
void TracerSimulator::Impl::CheckClockLine(const std::string& name, const std::string& number,
                                           const std::string& line, const std::string& prefix) {
    const std::optional<int> value = line.starts_with(prefix)
                                         ? WholeNumber(std::string_view(line).substr(prefix.size()))
                                         : std::nullopt;
    bool matches = false;
    const std::time_t now = std::time(nullptr);
    for (std::time_t at = exchangeStart - 60; value && at <= now + 60 && !matches; at += 30) {
        matches = ClockValue(at) == *value;
    }
    if (!matches) {
        Mismatch(name + ": " + number + " is " + Quoted(line) + ", expected " +
                 Quoted(prefix + std::to_string(ClockValue(now))) +
                 " (the local clock as hhmm, 99 at 00:00)");
    }
}

// The last non-empty TRCFMT and ZFMT values win. A bare "TRCFMT=" leaves the earlier choice.
void TracerSimulator::Impl::NoteChoice(const std::string& text, std::string& trace,
                                       std::string& z) {
    bool complete = false;
    for (const std::string& line : Lines(text, complete)) {
        if (line.starts_with("TRCFMT=") && line.size() > 7) {
            trace = line.substr(7);
        } else if (line.starts_with("ZFMT=") && line.size() > 5) {
            z = line.substr(5);
        }
    }
}

// Adopts a chosen format only if it is 1 to 4 with 1 to kMaxTablePoints points; otherwise the
// configured one is kept and noted. The Z choice applies only with a base curve.
OmaSession TracerSimulator::Impl::DataSession(const std::string& trace, const std::string& z) {
    OmaSession data = options.oma;
    if (!trace.empty()) {
        const auto numbers = DescriptorNumbers(trace);
        if (numbers && numbers->first >= 1 && numbers->first <= 4 && numbers->second >= 1 &&
            numbers->second <= static_cast<int>(kMaxTablePoints)) {
            data.traceFormat = numbers->first;
            data.points = numbers->second;
        } else {
            Note("the chosen trace format " + Quoted(trace) + " cannot be sent; format " +
                 std::to_string(data.traceFormat) + " goes instead");
        }
    }
    if (!z.empty() && data.baseCurve) {
        const auto numbers = DescriptorNumbers(z);
        if (numbers && numbers->first >= 1 && numbers->first <= 4 && numbers->second >= 1 &&
            numbers->second <= static_cast<int>(kMaxTablePoints)) {
            data.zFormat = numbers->first;
            data.zPoints = numbers->second;
        } else {
            Note("the chosen Z format " + Quoted(z) + " cannot be sent; format " +
                 std::to_string(data.zFormat) + " goes instead");
        }
    }
    return data;
}

Flow TracerSimulator::Impl::ServeOma() {
    const OmaSession& oma = options.oma;
    std::string trace;
    std::string z;
    std::string text;
    if (oma.initExchange) {
        if (const Flow flow = SendOwn(InitRequestText(), "the initialization request", true);
            flow != Flow::Go) {
            return flow;
        }
        if (const Flow flow = ReceiveSystem("the initialization answer", text); flow != Flow::Go) {
            return flow;
        }
        // The system's answer to the initialization request must match this exactly.
        if (text != "ANS=INI\r\nSTATUS=0\r\n") {
            Mismatch("the initialization answer is " + Quoted(text) + ", expected " +
                     Quoted("ANS=INI\r\nSTATUS=0\r\n"));
        }
        // Taken before the initialization packet, so the clock window of the format answer starts
        // there.
        exchangeStart = std::time(nullptr);
        if (const Flow flow = SendOwn(InitAnswerText(oma), "the initialization packet", false);
            flow != Flow::Go) {
            return flow;
        }
        // Fed only after SendOwn returned Go, that is, once the packet was answered.
        answers.InitPacket(oma.def, TraceOffers(oma), ZOffers(oma));
        if (const Flow flow = ReceiveSystem("the format answer", text); flow != Flow::Go) {
            return flow;
        }
        CheckLines("the format answer", text, answers.FormatAnswer());
        NoteChoice(text, trace, z);
    }
    // Without an initialization exchange, the job request is the first packet and gets its retries
    // on silence.
    if (const Flow flow = SendOwn(JobRequestText(oma), "the job request", !oma.initExchange);
        flow != Flow::Go) {
        return flow;
    }
    if (OffersInRequest(oma)) {
        answers.JobRequest(oma.request, oma.job, TraceOffers(oma), ZOffers(oma));
    } else {
        answers.JobRequest(oma.request, oma.job, {}, {});
    }
    if (const Flow flow = ReceiveSystem("the job answer", text); flow != Flow::Go) {
        return flow;
    }
    CheckLines("the job answer", text, answers.JobAnswer());
    NoteChoice(text, trace, z);
    // Kept because the answer to the data packet must repeat it byte for byte.
    const std::string jobAnswer = text;

    const OmaSession sent = DataSession(trace, z);
    std::string data;
    try {
        // An encoding failure is reported as a mismatch, not passed on as an exception.
        data = DataText(sent);
    } catch (const std::exception& e) {
        Mismatch(std::string("the data cannot be encoded: ") + e.what());
        return Flow::Failed;
    }
    if (const Flow flow = SendOwn(data, "the data packet", false); flow != Flow::Go) {
        return flow;
    }
    if (sent.baseCurve) {
        // declaredPoints, when set, stands for both the trace and the Z counts, just as the
        // headers declare them.
        answers.DataHeaders(sent.traceFormat, sent.declaredPoints.value_or(sent.points),
                            sent.zFormat, sent.declaredPoints.value_or(HeightPoints(sent)));
    } else {
        answers.DataHeaders(sent.traceFormat, sent.declaredPoints.value_or(sent.points),
                            std::nullopt, std::nullopt);
    }
    if (const Flow flow = ReceiveSystem("the second job answer", text); flow != Flow::Go) {
        return flow;
    }
    if (text != jobAnswer) {
        Mismatch("the second job answer is " + Quoted(text) + ", expected the first again " +
                 Quoted(jobAnswer));
    }
    return Flow::Go;
}

} // namespace kelvora
