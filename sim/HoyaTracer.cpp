// The HOYA tracer: "C", one byte, "I", the first message, "TS", the block, "F".
#include "sim/TracerSession.h"
#include "trace/ProtocolBytes.h"

#include <cstdint>

namespace kelvora {
namespace {

// Sent on its own as the reply to the system's "C".
constexpr std::uint8_t kHoyaCommandAnswer = 0x06; // the byte that answers "C"

} // namespace

// Matches the bytes against `expected` one at a time, and keeps any stray bytes for the report. On
// a mismatch the match restarts, at 1 if the byte equals the first expected one. Waiting for "TS"
// and receiving "XTTS": X is stray, T matches, the second T is stray but restarts at 1, then S
// completes the match. The report says "came after XT".
Flow TracerSimulator::Impl::ExpectText(std::string_view expected, const std::string& name,
                                       milliseconds wait) {
    step = "waiting for " + name;
    std::string got;
    std::string unexpected;
    std::size_t matched = 0;
    while (matched < expected.size()) {
        std::uint8_t byte = 0;
        // Only the first byte gets the caller's wait; bytes inside a match get answerWait.
        const LineIo io = NextByte(byte, matched == 0 ? wait : options.answerWait);
        if (io == LineIo::Timeout) {
            Mismatch("no " + name + " within " + Ms(wait) +
                     (unexpected.empty() ? "" : "; came instead: " + Quoted(unexpected)));
            return Flow::Failed;
        }
        if (io != LineIo::Ok) {
            return FlowOf(io);
        }
        if (byte == static_cast<std::uint8_t>(expected[matched])) {
            ++matched;
        } else {
            unexpected.push_back(static_cast<char>(byte));
            matched = byte == static_cast<std::uint8_t>(expected[0]) ? 1 : 0;
        }
    }
    // Stray bytes are reported, yet the flow goes on.
    if (!unexpected.empty()) {
        Mismatch(name + ": came after " + Quoted(unexpected));
    }
    return Flow::Go;
}

Flow TracerSimulator::Impl::SendHoya(std::string_view bytes, const std::string& name) {
    if (SilentNow()) {
        return GoSilent();
    }
    // hangupAfter counts the tracer's own messages. When that many have gone, this message is
    // handed to HangUpWith instead of being counted and sent.
    if (options.hangupAfter && ownSent == *options.hangupAfter) {
        return HangUpWith(bytes, name);
    }
    ++ownSent;
    step = "sending " + name;
    const Flow flow = WriteStep(bytes, name);
    if (flow == Flow::Go) {
        ++exchanged;
    }
    return flow;
}

Flow TracerSimulator::Impl::ServeHoya() {
    // The system clears the line (2 s of silence) before its "C".
    if (const Flow flow =
            ExpectText(kHoyaCommand, "the command C", options.startDelay + options.answerWait);
        flow != Flow::Go) {
        return flow;
    }
    if (SilentNow()) {
        return GoSilent();
    }
    // The answer to "C" is written directly, so it adds to neither ownSent nor exchanged.
    if (const Flow flow =
            WriteStep(std::string(1, static_cast<char>(kHoyaCommandAnswer)), "the answer to C");
        flow != Flow::Go) {
        return flow;
    }
    if (const Flow flow = ExpectText(kHoyaStart, "the command I", options.answerWait);
        flow != Flow::Go) {
        return flow;
    }
    HoyaSession hoya = options.hoya;
    // The block takes the shape from the OMA options, so both tracers trace the same shape.
    hoya.shape = options.oma.shape;
    if (const Flow flow = SendHoya(hoya.firstMessage, "the first message"); flow != Flow::Go) {
        return flow;
    }
    if (const Flow flow = ExpectText("TS", "the answer TS", options.answerWait); flow != Flow::Go) {
        return flow;
    }
    // Each received answer counts as one exchange, like each message sent.
    ++exchanged;
    if (const Flow flow = SendHoya(HoyaBlock(hoya), "the block"); flow != Flow::Go) {
        return flow;
    }
    if (const Flow flow = ExpectText(kHoyaBlockAnswer, "the answer F", options.answerWait);
        flow != Flow::Go) {
        return flow;
    }
    ++exchanged;
    return Flow::Go;
}

} // namespace kelvora
