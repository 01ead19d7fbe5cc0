// Fuzz target: a whole session (RunSession: open, passes, close) over a scripted tracer that
// plays the input as everything the tracer sends (encoding in FuzzedLine.h), with a
// RecordingPacer, so nothing really waits. Unlike fuzz_capture_replay, whose line answers
// every packet the system sends with ACK, here the input also answers them: ACK, NAK,
// other bytes, silence and failed reads all go through the packet layer's retry and
// time-out paths.
//
// The first byte chooses the protocol (bit 0: HOYA, else OMA); the rest is the line. The
// session runs at most kMaxPasses passes (a trace that stays steep asks for one pass after
// the other), and every pass ends: the script runs out, and then the cancel flag is set.
// A write failure (command 4) leaves the session as it leaves RunSession: caught here.
//
// Checks: the session log stays within its capacity and holds no NUL, and is written after
// every pass (not after one a write failure left); the port is opened once and closed once
// (left open after a write failure); the passes stay within the limit; nothing written is
// longer than a framed packet. A record text too long for a packet throws
// std::length_error, which is left uncaught: the session must never build one.
#include "FuzzedLine.h"
#include "link/SerialError.h"
#include "session/TracerSession.h"
#include "testing/RecordingPacer.h"
#include "trace/FrameJob.h"

#include <cstddef>
#include <cstdint>
#include <memory>
#include <span>
#include <string>
#include <string_view>

namespace {

using namespace kelvora;
using kelvora::fuzz::Check;

// The first pass and two repeats: enough to reach the carried tilt of a repeated pass.
constexpr int kMaxPasses = 3;

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    if (size == 0) {
        return 0;
    }
    SessionValues values;
    values.protocol.store((data[0] & 0x01u) != 0 ? 1 : 0);

    ScriptedPort port(ScriptedPort::WriteCheck::Ignored);
    fuzz::PlayAsTracer(std::span<const std::uint8_t>(data + 1, size - 1), port, values, false);
    fuzz::FuzzConsole console;
    RecordingPacer pacer;
    auto job = std::make_unique<TFrameJob>();
    auto session = std::make_unique<TracerSession>(port, console, values, *job, pacer);
    session->SetDefinitionClock([] { return 1405; });
    int logsWritten = 0;
    session->SetLogWriter([&logsWritten](std::string_view log) {
        ++logsWritten;
        Check(log.size() <= SessionLog::kCapacity, "session log past its capacity");
        Check(log.find('\0') == std::string_view::npos, "NUL in the session log");
    });
    TracerSession& running = *session;
    session->SetRepeatCondition([&running] { return running.Passes() < kMaxPasses; });

    bool writeFailed = false;
    try {
        session->RunSession();
    } catch (const SerialError&) {
        // A write failure ends the session where it stands (the caller shows it).
        writeFailed = true;
    }

    Check(session->Passes() <= kMaxPasses, "more passes than the repeat condition allows");
    Check(port.Opens() == 1, "the port was not opened once");
    if (!writeFailed) {
        Check(port.Closes() == 1, "the port was not closed once after the session");
        Check(logsWritten == session->Passes(), "the log was not written after every pass");
    } else {
        // The pass that failed writes no log and leaves the port open for the caller.
        Check(port.Closes() == 0, "the port was closed after a write failure");
        Check(logsWritten == session->Passes() - 1, "a log written after a failed pass");
    }
    // A framed packet and a NUL fit in 256 bytes; the other writes are answers of a byte or two.
    for (const std::string& write : port.Writes()) {
        Check(write.size() < 256, "a write longer than a framed packet");
    }
    return 0;
}
