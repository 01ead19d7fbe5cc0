// The simulator's session loop: waits for the system to open the line, serves a session
// per open (OMA or HOYA), reports mismatches, and the faults shared by both protocols.
#include "link/PacketCrc.h"
#include "sim/TracerSession.h"

#include <algorithm>
#include <utility>

namespace kelvora {
namespace {

using Clock = std::chrono::steady_clock;

constexpr milliseconds kPollSlice{50};     // longest wait between stop checks
constexpr milliseconds kHangupLinger{300}; // lets the system read the half packet
constexpr milliseconds kGarbageDelay{50};  // from the open to the stray bytes

} // namespace

// Always printed on err, logged and counted; Serve's exit status turns on this count.
void TracerSimulator::Impl::Mismatch(const std::string& what) {
    ++mismatches;
    err << "kelvora-tracer: session " << session << ": " << what << "\n";
    err.flush();
    Event("mismatch: " + what);
}

// Always logged in the transcript but printed on err only when verbose, and never counted.
void TracerSimulator::Impl::Note(const std::string& what) {
    Event(what);
    if (options.verbose) {
        err << "kelvora-tracer: session " << session << ": " << what << "\n";
        err.flush();
    }
}

void TracerSimulator::Impl::Event(const std::string& what) {
    transcript.Event(what);
}

bool TracerSimulator::Impl::StopRequested() const {
    return stopRequested.load() || (externalStop != nullptr && externalStop->load());
}

// Every byte read goes to the transcript as it arrives. Once all pending bytes are used, the
// buffer starts over, so it does not grow across a session.
LineIo TracerSimulator::Impl::Fill(milliseconds wait) {
    std::string chunk;
    const LineIo io = terminal.Read(chunk, wait);
    if (io == LineIo::Ok) {
        transcript.System(chunk);
        if (pendingAt == pending.size()) {
            pending.clear();
            pendingAt = 0;
        }
        pending.append(chunk);
    }
    return io;
}

// The line is read only when pending is used up; on anything but Ok the byte is left unchanged.
LineIo TracerSimulator::Impl::NextByte(std::uint8_t& byte, milliseconds wait) {
    if (pendingAt == pending.size()) {
        const LineIo io = Fill(wait);
        if (io != LineIo::Ok) {
            return io;
        }
    }
    byte = static_cast<std::uint8_t>(pending[pendingAt++]);
    return LineIo::Ok;
}

// Steps back over the last byte taken, so the next NextByte returns it again; at the start of
// pending it does nothing.
void TracerSimulator::Impl::PutBack() {
    if (pendingAt > 0) {
        --pendingAt;
    }
}

void TracerSimulator::Impl::DropPending() {
    pending.clear();
    pendingAt = 0;
}

LineIo TracerSimulator::Impl::Write(std::string_view bytes) {
    // Logged before the write, so the transcript holds the bytes even when the system does not
    // take them.
    transcript.Tracer(bytes);
    return terminal.Write(bytes, options.baud, options.answerWait);
}

LineIo TracerSimulator::Impl::WaitForClose(std::optional<milliseconds> limit, bool report) {
    // With no limit, the end is never reached and each round waits one poll slice.
    const Clock::time_point end = limit ? Clock::now() + *limit : Clock::time_point::max();
    for (;;) {
        // Rounded up, so a fraction of a millisecond still left is waited out rather than taken as
        // a timeout.
        const auto left = limit ? std::chrono::ceil<milliseconds>(end - Clock::now()) : kPollSlice;
        if (left <= milliseconds(0)) {
            return LineIo::Timeout;
        }
        // Bytes are dropped every round. With report they count as a mismatch; without it they are
        // only transcribed.
        DropPending();
        const LineIo io = Fill(std::min(left, kPollSlice));
        if (io == LineIo::Ok && report) {
            Mismatch("bytes after the session: " + Quoted(pending));
        }
        DropPending();
        // A Timeout of one slice just loops; only the limit, a close or a stop ends the wait.
        if (io == LineIo::Closed || io == LineIo::Stopped) {
            return io;
        }
    }
}

// Returns Ok once the duration has passed. Bytes that arrive meanwhile are reported and dropped,
// and the wait goes on toward the same end; a close or a stop ends it early.
LineIo TracerSimulator::Impl::Quiet(milliseconds duration, const std::string& why) {
    const Clock::time_point end = Clock::now() + duration;
    for (;;) {
        const auto left = std::chrono::ceil<milliseconds>(end - Clock::now());
        if (left <= milliseconds(0)) {
            return LineIo::Ok;
        }
        DropPending();
        const LineIo io = Fill(left);
        if (io == LineIo::Ok) {
            Mismatch("bytes " + why + ": " + Quoted(pending));
            DropPending();
        } else if (io != LineIo::Timeout) {
            return io;
        }
    }
}

// Timeout, and any value not listed, becomes Failed.
Flow TracerSimulator::Impl::FlowOf(LineIo io) {
    switch (io) {
    case LineIo::Ok:
        return Flow::Go;
    case LineIo::Closed:
        return Flow::Closed;
    case LineIo::Stopped:
        return Flow::Stopped;
    case LineIo::Timeout:
        break;
    }
    return Flow::Failed;
}

// A write timeout is reported here; a close or a stop is passed on as its Flow without a report.
Flow TracerSimulator::Impl::WriteStep(std::string_view bytes, const std::string& name) {
    const LineIo io = Write(bytes);
    if (io == LineIo::Timeout) {
        Mismatch("the system does not read " + name + " (nothing taken for " +
                 Ms(options.answerWait) + ")");
    }
    return FlowOf(io);
}

// Ends only on a close or a stop, and bytes meanwhile are transcribed but not reported. A close
// gives Silent, which Serve treats as a closed line without a mismatch.
Flow TracerSimulator::Impl::GoSilent() {
    Note("silent after " + std::to_string(exchanged) + " packets");
    step = "silent";
    const LineIo io = WaitForClose(std::nullopt, false);
    return io == LineIo::Stopped ? Flow::Stopped : Flow::Silent;
}

// Sends size / 2 bytes, e.g. 20 of a 41-byte packet. The device is closed unless the write was
// stopped, and HungUp ends Serve's loop.
Flow TracerSimulator::Impl::HangUpWith(std::string_view packet, const std::string& name) {
    Note("hang-up after " + std::to_string(ownSent) + " own packets, in the middle of " + name);
    const LineIo io = Write(packet.substr(0, packet.size() / 2));
    if (io == LineIo::Stopped) {
        return Flow::Stopped;
    }
    terminal.Sleep(kHangupLinger); // the system's reads take the half packet before it goes
    terminal.Close();
    Event("the pseudo-terminal is closed: the device is gone");
    return Flow::HungUp;
}

Flow TracerSimulator::Impl::ServeSession() {
    // The per-session counters are reset, while answers keep what earlier passes on this open of
    // the line established.
    exchanged = 0;
    ownSent = 0;
    naksLeft = options.nak;
    quietOwed = false;
    answers.StartPass();
    exchangeStart = std::time(nullptr);
    // Stray bytes come in both protocols; for OMA the start delay follows them.
    if (options.garbage) {
        // A moment after the open, so that the flush of the system's open does not
        // take them away before its line clearing sees them.
        step = "waiting to send the stray bytes";
        if (const LineIo io = Quiet(kGarbageDelay, "before the tracer's first packet");
            io != LineIo::Ok) {
            return FlowOf(io);
        }
        Note("stray bytes");
        if (const Flow flow = WriteStep(kGarbage, "the stray bytes"); flow != Flow::Go) {
            return flow;
        }
    }
    // HOYA starts without the start delay.
    if (options.protocol == Protocol::Hoya) {
        return ServeHoya();
    }
    // The system clears the line until it has been silent for 2 s: stay quiet.
    step = "waiting for the start delay";
    if (const LineIo io = Quiet(options.startDelay, "before the tracer's first packet");
        io != LineIo::Ok) {
        return FlowOf(io);
    }
    return ServeOma();
}

int TracerSimulator::Impl::Serve() {
    // Open must have given a pseudo-terminal first.
    if (!terminal.IsOpen()) {
        err << "kelvora-tracer: no pseudo-terminal is open\n";
        return 1;
    }
    bool lineOpen = false;
    bool stopped = false;
    bool hungUp = false;
    while (options.forever || served < options.count) {
        // Each open of the line gets fresh expected answers and a restarted transcript; further
        // passes on the same open keep both.
        if (!lineOpen) {
            DropPending();
            Event("waiting for the system to open " + path);
            if (terminal.WaitForOpen() != LineIo::Ok) {
                stopped = true;
                break;
            }
            Event("the line is open");
            answers = ExpectedAnswers(options.preferredFormat);
            transcript.Restart();
            lineOpen = true;
        }
        ++session;
        const int before = mismatches;
        Note(std::string(options.protocol == Protocol::Hoya ? "HOYA" : "OMA") + " session");
        const Flow flow = ServeSession();
        if (flow == Flow::Stopped) {
            stopped = true;
            break;
        }
        // Every session counts as served, whether it failed, closed, went silent or hung up; only
        // a stop does not.
        ++served;
        if (flow == Flow::Closed) {
            Mismatch("the system closed the line while " + step);
        }
        Note(mismatches == before ? "served" : "served with mismatches");
        if (flow == Flow::HungUp) {
            hungUp = true;
            break;
        }
        if (flow == Flow::Closed || flow == Flow::Silent) {
            lineOpen = false;
            Event("the line is closed");
            continue;
        }
        // Done or failed: the system closes the line, or runs another pass on it.
        const bool more = options.forever || served < options.count;
        // With sessions to go, a close within the start delay ends the pass; with none left, the
        // system has answerWait to close. Bytes in either wait are mismatches.
        std::optional<milliseconds> limit = more ? options.startDelay : options.answerWait;
        if (flow == Flow::Failed && more) {
            limit.reset(); // a broken dialogue is no start of another pass
        }
        const LineIo io = WaitForClose(limit, true);
        if (io == LineIo::Stopped) {
            stopped = true;
            break;
        }
        if (io == LineIo::Closed) {
            lineOpen = false;
            Event("the line is closed");
        } else if (more) {
            Note("the line stays open: another pass");
        }
    }
    Event("end: " + std::to_string(served) + " sessions, " + std::to_string(mismatches) +
          " mismatches");
    if (mismatches > 0) {
        return 1;
    }
    // Any mismatch gives 1. Otherwise the result is 0, except 1 when a stop cut a counted run
    // short; a hang-up or forever counts as a normal end.
    return hungUp || !stopped || options.forever ? 0 : 1;
}

std::string TracerSimulator::Impl::Open() {
    // The transcript, when a path is given, is headed with the terminal's path and the protocol.
    path = terminal.Open();
    if (!options.transcriptPath.empty()) {
        transcript.Open(options.transcriptPath,
                        "kelvora-tracer on " + path + ", " +
                            (options.protocol == Protocol::Hoya ? "HOYA" : "OMA"));
    }
    return path;
}

TracerSimulator::TracerSimulator(TracerOptions options, std::ostream& err,
                                 const std::atomic<bool>* stop)
    : impl_(std::make_unique<Impl>(std::move(options), err, stop)) {}

TracerSimulator::~TracerSimulator() = default;

std::string TracerSimulator::Open() {
    return impl_->Open();
}

int TracerSimulator::Serve() {
    return impl_->Serve();
}

// Only sets the flag; StopRequested, which the pseudo-terminal is given, reads it.
void TracerSimulator::Stop() {
    impl_->stopRequested.store(true);
}

int TracerSimulator::Mismatches() const {
    return impl_->mismatches;
}

int TracerSimulator::SessionsServed() const {
    return impl_->served;
}

} // namespace kelvora
