/*
 * Plays the tracer's side of a serial line on a pseudo-terminal, so that the system at the other
 * end can be driven and its answers checked. Open creates the pseudo-terminal and returns its
 * device path; Serve then waits for the system to open it and runs sessions until the requested
 * count is served, the line is hung up or a stop is asked for. An OMA session is a packet dialogue
 * built from SendOwn and ReceiveSystem, with the system's answers checked against ExpectedAnswers;
 * a HOYA session is a byte dialogue built from ExpectText and SendHoya. Every read goes through
 * Fill into the pending buffer and every write through Write, both feeding the optional
 * transcript, and each difference is a mismatch, printed and counted. The command-line part turns
 * arguments into TracerOptions and runs one simulator with them.
 */
#include "support/TracerSimulator.h"

#include "link/PacketCrc.h"
#include "support/ExpectedAnswers.h"
#include "trace/HoyaTrace.h"

#include <CLI/CLI.hpp>
#include <algorithm>
#include <array>
#include <cerrno>
#include <charconv>
#include <cstdio>
#include <ctime>
#include <fcntl.h>
#include <fstream>
#include <iterator>
#include <poll.h>
#include <stdexcept>
#include <system_error>
#include <termios.h>
#include <thread>
#include <unistd.h>
#include <utility>
#include <vector>

namespace kelvora {
namespace {

using Clock = std::chrono::steady_clock;
using std::chrono::milliseconds;

// Exit code for arguments CLI11 rejects, a shape that cannot be read and a transcript that cannot
// be written.
constexpr int kUsageError = 2;
constexpr int kFirstPacketTries = 5;              // writes of the first packet at most
constexpr std::size_t kMaxSystemPacket = 4096;    // the system sends at most 256 bytes
constexpr milliseconds kPollSlice{50};            // longest poll() between stop checks
constexpr milliseconds kHangupLinger{300};        // lets the system read the half packet
constexpr milliseconds kGarbageDelay{50};         // from the open to the stray bytes
constexpr std::size_t kMessageLength = 160;       // longest byte text in a mismatch line
constexpr std::uint8_t kHoyaCommandAnswer = 0x06; // the byte that answers "C"

// What a step of a session leads to.
enum class Flow {
    Go,      // the dialogue goes on
    Failed,  // the dialogue cannot go on (reported)
    Closed,  // the system closed the line
    Silent,  // --silent-after took effect; the system has closed the line since
    HungUp,  // --hangup-after closed the pseudo-terminal
    Stopped, // Stop() or the stop flag
};

// Outcomes of a wait on the line.
enum class Io { Ok, Timeout, Closed, Stopped };

// Two uppercase hex digits, high nibble first: 0x1F gives "1F", 0xA0 gives "A0".
std::string Hex(std::uint8_t byte) {
    constexpr std::string_view kDigits = "0123456789ABCDEF";
    return {kDigits[byte >> 4], kDigits[byte & 0x0F]};
}

// Bytes as the transcript and the mismatch lines show them.
std::string Printable(std::string_view bytes, std::size_t limit = std::string::npos) {
    std::string text;
    for (const char c : bytes) {
        const auto byte = static_cast<std::uint8_t>(c);
        // Framing and answer bytes print as their control-character names. Any other byte outside
        // printable ASCII, and '<' itself, prints as <hh>, so every '<' in the output opens a name
        // or a hex pair.
        switch (byte) {
        case 0x00:
            text += "<NUL>";
            break;
        case 0x06:
            text += "<ACK>";
            break;
        case 0x0A:
            text += "<LF>";
            break;
        case 0x0D:
            text += "<CR>";
            break;
        case 0x15:
            text += "<NAK>";
            break;
        case 0x1B:
            text += "<ESC>";
            break;
        case 0x1C:
            text += "<FS>";
            break;
        case 0x1D:
            text += "<GS>";
            break;
        case 0x1E:
            text += "<RS>";
            break;
        default:
            if (byte >= 0x20 && byte < 0x7F && byte != '<') {
                text += c;
            } else {
                text += "<" + Hex(byte) + ">";
            }
        }
        // The limit counts output characters and is checked after each byte. Once the text passes
        // it, the first `limit` characters are kept, even if that cuts a name in half, and "..."
        // is added.
        if (text.size() > limit) {
            return text.substr(0, limit) + "...";
        }
    }
    return text;
}

// Double-quoted bytes for mismatch lines, cut at kMessageLength characters so that a long packet
// stays on one readable line.
std::string Quoted(std::string_view bytes) {
    return "\"" + Printable(bytes, kMessageLength) + "\"";
}

std::string Ms(milliseconds duration) {
    return std::to_string(duration.count()) + " ms";
}

// The local clock as the system sends it in the DEF line: hours * 100 + minutes, with
// 0 (the first minute after midnight) sent as 99.
int ClockValue(std::time_t at) {
    // Example: 14:05 gives 14 * 100 + 5 = 1405 and 00:07 gives 7; -1 when localtime_r fails.
    std::tm local{};
    if (::localtime_r(&at, &local) == nullptr) {
        return -1;
    }
    const int value = local.tm_hour * 100 + local.tm_min;
    return value == 0 ? 99 : value;
}

// Only a decimal int that fills the whole text counts: "12" gives 12 and "-3" gives -3, while "",
// "12a", "+5" and values beyond the int range give nothing.
std::optional<int> WholeNumber(std::string_view text) {
    int value = 0;
    const auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), value);
    if (text.empty() || error != std::errc{} || end != text.data() + text.size()) {
        return std::nullopt;
    }
    return value;
}

// Format number and point count of a descriptor "f;n;...".
std::optional<std::pair<int, int>> DescriptorNumbers(std::string_view descriptor) {
    // "3;400;E;B;F" gives {3, 400}. "3;400" gives the same, because find on the rest returns npos
    // and substr then takes all of it. A text without ';', or with a non-number in either field,
    // gives nothing.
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
    // Example: "A\r\nB\r\n" gives {"A", "B"} and complete; "A\r\nB" gives the same lines but not
    // complete; an empty text gives no lines and counts as complete.
    std::vector<std::string> lines;
    complete = text.empty() || text.ends_with("\r\n");
    while (!text.empty()) {
        const std::size_t end = text.find("\r\n");
        lines.emplace_back(text.substr(0, end));
        text = end == std::string_view::npos ? std::string_view() : text.substr(end + 2);
    }
    return lines;
}

// Owns one file descriptor, -1 for none: Reset closes the held descriptor before taking the new
// one, and the destructor closes it. Copying is deleted, and with it the implicit moves, so each
// descriptor has one owner.
class UniqueFd {
public:
    UniqueFd() = default;
    explicit UniqueFd(int fd) : fd_(fd) {}
    ~UniqueFd() { Reset(); }
    UniqueFd(const UniqueFd&) = delete;
    UniqueFd& operator=(const UniqueFd&) = delete;
    int Get() const { return fd_; }
    void Reset(int fd = -1) {
        if (fd_ >= 0) {
            ::close(fd_);
        }
        fd_ = fd;
    }

private:
    int fd_ = -1;
};

// Reads errno at once, so it must be called straight after the failing call, before anything else
// can change errno.
[[noreturn]] void ThrowSystemError(const char* what) {
    throw std::system_error(errno, std::generic_category(), what);
}

} // namespace

// Holds all of the simulator's state. Serve and the helpers it calls run on the caller's thread;
// stopRequested is atomic so that Stop can set it while Serve runs, and every wait checks it
// within a short slice.
struct TracerSimulator::Impl {
    Impl(TracerOptions opts, std::ostream& errStream, const std::atomic<bool>* stopFlag)
        : options(std::move(opts)), err(errStream), externalStop(stopFlag) {}

    TracerOptions options;
    std::ostream& err;
    // The caller's flag, possibly null; when given, it stops the simulator as Stop does.
    const std::atomic<bool>* externalStop;
    std::atomic<bool> stopRequested{false};

    // The master side of the pseudo-terminal: -1 before Open and after HangUpWith closes it; Serve
    // refuses to run without it.
    UniqueFd master;
    std::string path;
    std::ofstream transcript;
    bool transcriptFailed = false;

    // Bytes read from the line and not yet used.
    std::string pending;
    // Index of the next unread byte of pending. Bytes before it are consumed but stay until the
    // buffer is emptied, which lets PutBack step back over one.
    std::size_t pendingAt = 0;
    std::size_t tracerOffset = 0; // bytes written since the line opened
    std::size_t systemOffset = 0; // bytes read since the line opened
    bool packetOpen = false;      // the system's bytes so far end inside a packet
    std::string systemPiece;      // the system's bytes not yet in the transcript

    // session and mismatches count over the simulator's whole life, across every open of the line;
    // served counts the sessions that ended other than by a stop.
    int session = 0;
    int served = 0;
    int mismatches = 0;
    std::string step; // what the session is doing, for a line closed early

    // Per session.
    int exchanged = 0; // packets of the session, own and the system's
    int ownSent = 0;   // own packets written (a packet sent again counts once)
    // Refusals still to give in this session: set from --nak at each session start and lowered by
    // one per NAK written.
    int naksLeft = 0;
    bool quietOwed = false; // --no-ack left a system packet unanswered: wait before sending
    // What the system must answer, stated from what it has taken of the tracer's packets.
    // Fresh for each open of the line; a further pass on the same line keeps it.
    ExpectedAnswers answers{options.preferredFormat};
    // Wall-clock start of the current exchange, set at each session start and again when the
    // initialization packet goes; CheckClockLine accepts DEF times from one minute before it.
    std::time_t exchangeStart = 0;

    // ----------------------------------------------------------------------------------
    // Reports

    void Mismatch(const std::string& what) {
        // Unlike a note, a mismatch is always printed and is counted, and any count above zero
        // makes Serve return 1.
        ++mismatches;
        err << "kelvora-tracer: session " << session << ": " << what << "\n";
        err.flush();
        Event("mismatch: " + what);
    }

    // Always recorded in the transcript; printed only with --verbose.
    void Note(const std::string& what) {
        Event(what);
        if (options.verbose) {
            err << "kelvora-tracer: session " << session << ": " << what << "\n";
            err.flush();
        }
    }

    // Held system bytes are written first, so the transcript keeps the order in which bytes and
    // events happened.
    void Event(const std::string& what) {
        FlushSystemPiece();
        if (transcript.is_open()) {
            transcript << "# " << what << "\n";
            CheckTranscript();
        }
    }

    // The offset advances even without a transcript, so offsets stay byte counts since the line
    // opened and each transcript line shows where its bytes start.
    void Chunk(const char* direction, std::size_t& offset, std::string_view bytes) {
        if (transcript.is_open()) {
            transcript << direction << " " << offset << " " << Printable(bytes) << "\n";
            CheckTranscript();
        }
        offset += bytes.size();
    }

    // What the system sent: one transcript line per answer byte and per packet, however
    // the reads cut them, so that the lines do not depend on timing. Other bytes wait for
    // the next line of either direction or event.
    void SystemBytes(std::string_view bytes) {
        // A piece is flushed at an ACK or NAK that stands alone, outside any piece or packet, and
        // at each GS. Example: ACK, FS, "AB", RS, GS, however the reads split them, give one line
        // for the ACK and one for FS through GS; an ACK inside an open packet stays part of that
        // packet.
        for (const char c : bytes) {
            const bool answer = (c == kAck || c == kNak) && systemPiece.empty() && !packetOpen;
            systemPiece.push_back(c);
            packetOpen = c == kPacketEnd ? false : packetOpen || c == kPacketStart;
            if (answer || c == kPacketEnd) {
                FlushSystemPiece();
            }
        }
    }

    void FlushSystemPiece() {
        if (!systemPiece.empty()) {
            Chunk("system", systemOffset, systemPiece);
            systemPiece.clear();
        }
    }

    // The failure is reported once; later writes to the failed stream do nothing, so the sessions
    // go on without a transcript.
    void CheckTranscript() {
        transcript.flush();
        if (!transcript && !transcriptFailed) {
            transcriptFailed = true;
            err << "kelvora-tracer: cannot write the transcript " << options.transcriptPath << "\n";
        }
    }

    // ----------------------------------------------------------------------------------
    // The line

    bool StopRequested() const {
        // Either Stop or the caller's flag; the caller's flag is checked only when one was given.
        return stopRequested.load() || (externalStop != nullptr && externalStop->load());
    }

    // Sleeps for `duration` in short slices; false when asked to stop.
    bool Sleep(milliseconds duration) const {
        // Sleeps at most kOpenCheck at a time, so a stop ends even a long sleep within about that
        // time.
        const Clock::time_point end = Clock::now() + duration;
        while (!StopRequested()) {
            const Clock::time_point now = Clock::now();
            if (now >= end) {
                return true;
            }
            std::this_thread::sleep_for(std::min<Clock::duration>(end - now, kOpenCheck));
        }
        return false;
    }

    // Gives revents: 0 for a timeout or for a poll interrupted by a signal, and POLLERR for any
    // other poll failure, which callers take as a closed line.
    int PollMaster(short events, milliseconds wait) const {
        pollfd fd{master.Get(), events, 0};
        const int result = ::poll(&fd, 1, static_cast<int>(wait.count()));
        if (result < 0) {
            return errno == EINTR ? 0 : POLLERR;
        }
        return result == 0 ? 0 : fd.revents;
    }

    // Waits at most `wait` for bytes and appends them to `pending`.
    Io Fill(milliseconds wait) {
        // Each poll lasts at most kPollSlice, rounded up to whole milliseconds, so a stop is seen
        // within about 50 ms however long the wait. One successful read returns Ok, however few
        // bytes it brought.
        const Clock::time_point end = Clock::now() + wait;
        for (;;) {
            if (StopRequested()) {
                return Io::Stopped;
            }
            const Clock::time_point now = Clock::now();
            if (now >= end) {
                return Io::Timeout;
            }
            const auto slice = std::min(std::chrono::ceil<milliseconds>(end - now), kPollSlice);
            const int revents = PollMaster(POLLIN, slice);
            if ((revents & POLLIN) != 0) {
                std::array<char, 4096> buffer{};
                const ssize_t got = ::read(master.Get(), buffer.data(), buffer.size());
                if (got > 0) {
                    const std::string_view chunk(buffer.data(), static_cast<std::size_t>(got));
                    SystemBytes(chunk);
                    // When every pending byte is already consumed, the buffer starts again empty,
                    // so it does not grow through a session.
                    if (pendingAt == pending.size()) {
                        pending.clear();
                        pendingAt = 0;
                    }
                    pending.append(chunk);
                    return Io::Ok;
                }
                // The master is non-blocking, so a read that finds nothing after POLLIN, or is
                // interrupted, just starts another round.
                if (got < 0 && (errno == EAGAIN || errno == EINTR)) {
                    continue;
                }
                return Io::Closed; // EIO: nobody holds the terminal side any more
            }
            if ((revents & (POLLHUP | POLLERR | POLLNVAL)) != 0) {
                return Io::Closed;
            }
        }
    }

    // Takes the next byte from pending and reads from the line only when all of pending is
    // consumed; `wait` bounds that read alone.
    Io NextByte(std::uint8_t& byte, milliseconds wait) {
        if (pendingAt == pending.size()) {
            const Io io = Fill(wait);
            if (io != Io::Ok) {
                return io;
            }
        }
        byte = static_cast<std::uint8_t>(pending[pendingAt++]);
        return Io::Ok;
    }

    // Makes the last byte read unread again. SendOwn uses it right after NextByte, so that an FS
    // that began the system's packet is left for ReceiveSystem. At index 0 it does nothing.
    void PutBack() {
        if (pendingAt > 0) {
            --pendingAt;
        }
    }

    void DropPending() {
        pending.clear();
        pendingAt = 0;
    }

    // Writes every byte, paced to the line speed when one is set. Timeout: the system
    // took no byte for answerWait.
    Io Write(std::string_view bytes) {
        // The whole text goes to the transcript before the first write, so bytes cut short by a
        // stop or a closed line still appear there in full.
        FlushSystemPiece();
        Chunk("tracer", tracerOffset, bytes);
        const Clock::time_point start = Clock::now();
        Clock::time_point lastProgress = start;
        std::size_t sent = 0;
        while (sent < bytes.size()) {
            if (StopRequested()) {
                return Io::Stopped;
            }
            std::size_t chunk = bytes.size() - sent;
            // Example at 9600 bits/s: chunks of 9600 / 1000 = 9 bytes, and after the first chunk
            // the deadline is start + 9 * 10^10 / 9600 ns, about 9.4 ms. Deadlines count from the
            // start of the write, so time lost in sleeping does not add up. Below 1000 bits/s each
            // chunk is one byte.
            if (options.baud > 0) {
                // About 10 ms of the line at a time.
                chunk = std::min(
                    chunk, std::max<std::size_t>(1, static_cast<std::size_t>(options.baud) / 1000));
            }
            const ssize_t written = ::write(master.Get(), bytes.data() + sent, chunk);
            if (written > 0) {
                sent += static_cast<std::size_t>(written);
                lastProgress = Clock::now();
                if (options.baud > 0) {
                    // 10 bits a byte: start, 8 data bits, stop.
                    const auto due =
                        start + std::chrono::nanoseconds(static_cast<std::int64_t>(sent) *
                                                         10'000'000'000LL / options.baud);
                    while (Clock::now() < due) {
                        if (StopRequested()) {
                            return Io::Stopped;
                        }
                        std::this_thread::sleep_for(
                            std::min<Clock::duration>(due - Clock::now(), kOpenCheck));
                    }
                }
                continue;
            }
            if (written < 0 && errno == EINTR) {
                continue;
            }
            // EAGAIN falls through to the wait below; any other write error ends the dialogue as a
            // closed line.
            if (written < 0 && errno != EAGAIN) {
                return Io::Closed;
            }
            // The pseudo-terminal is full: wait until the system reads.
            if (Clock::now() - lastProgress >= options.answerWait) {
                return Io::Timeout;
            }
            const int revents = PollMaster(POLLOUT, kPollSlice);
            if ((revents & (POLLHUP | POLLERR | POLLNVAL)) != 0) {
                return Io::Closed;
            }
        }
        return Io::Ok;
    }

    // Is nobody holding the terminal side? (A fresh pseudo-terminal reports no hang-up
    // before its terminal side was opened once; Open opens and closes it.)
    bool HungUp() const { return (PollMaster(POLLIN, milliseconds(0)) & POLLHUP) != 0; }

    // Polls every kOpenCheck until the hang-up clears, that is, until the system has opened the
    // device; a stop ends the wait.
    Io WaitForOpen() const {
        while (HungUp()) {
            if (!Sleep(kOpenCheck)) {
                return Io::Stopped;
            }
        }
        return StopRequested() ? Io::Stopped : Io::Ok;
    }

    // Reads until the system closes the line or `limit` passes (no limit when empty).
    // With `report`, bytes that come are a mismatch ("after the session").
    Io WaitForClose(std::optional<milliseconds> limit, bool report) {
        // Pending bytes are dropped before and after each read, so each mismatch quotes only the
        // bytes of that read. Without a limit each round polls for kPollSlice and only a close or
        // a stop ends the wait; with one, the timeout also ends it.
        const Clock::time_point end = limit ? Clock::now() + *limit : Clock::time_point::max();
        for (;;) {
            const auto left =
                limit ? std::chrono::ceil<milliseconds>(end - Clock::now()) : kPollSlice;
            if (left <= milliseconds(0)) {
                return Io::Timeout;
            }
            DropPending();
            const Io io = Fill(std::min(left, kPollSlice));
            if (io == Io::Ok && report) {
                Mismatch("bytes after the session: " + Quoted(pending));
            }
            DropPending();
            if (io == Io::Closed || io == Io::Stopped) {
                return io;
            }
        }
    }

    // Stays quiet for `duration`; bytes that come meanwhile are a mismatch.
    Io Quiet(milliseconds duration, const std::string& why) {
        // Bytes that come are reported and thrown away, and the quiet goes on until `duration` has
        // passed since its start; a close or a stop ends it early.
        const Clock::time_point end = Clock::now() + duration;
        for (;;) {
            const auto left = std::chrono::ceil<milliseconds>(end - Clock::now());
            if (left <= milliseconds(0)) {
                return Io::Ok;
            }
            DropPending();
            const Io io = Fill(left);
            if (io == Io::Ok) {
                Mismatch("bytes " + why + ": " + Quoted(pending));
                DropPending();
            } else if (io != Io::Timeout) {
                return io;
            }
        }
    }

    // A timeout becomes Failed; callers report its cause themselves before mapping it.
    static Flow FlowOf(Io io) {
        switch (io) {
        case Io::Ok:
            return Flow::Go;
        case Io::Closed:
            return Flow::Closed;
        case Io::Stopped:
            return Flow::Stopped;
        case Io::Timeout:
            break;
        }
        return Flow::Failed;
    }

    // A write the system did not take within answerWait is reported here and ends the dialogue as
    // Failed.
    Flow WriteStep(std::string_view bytes, const std::string& name) {
        const Io io = Write(bytes);
        if (io == Io::Timeout) {
            Mismatch("the system does not read " + name + " (nothing taken for " +
                     Ms(options.answerWait) + ")");
        }
        return FlowOf(io);
    }

    // ----------------------------------------------------------------------------------
    // Faults

    bool SilentNow() const { return options.silentAfter && exchanged >= *options.silentAfter; }

    // Neither answers nor sends any more: reads (for the transcript) until the system
    // closes the line.
    Flow GoSilent() {
        // The wait has no limit, and its Closed result becomes Silent, so Serve marks the line
        // closed without the mismatch a Closed session gets.
        Note("silent after " + std::to_string(exchanged) + " packets");
        step = "silent";
        const Io io = WaitForClose(std::nullopt, false);
        return io == Io::Stopped ? Flow::Stopped : Flow::Silent;
    }

    // Sends the first half of `packet` and closes the pseudo-terminal.
    Flow HangUpWith(std::string_view packet, const std::string& name) {
        // Takes the place of the next own packet: with --hangup-after 2, two packets go whole and
        // half of the third follows, 5 bytes of an 11-byte packet. With the master closed, Serve
        // ends after this session.
        Note("hang-up after " + std::to_string(ownSent) + " own packets, in the middle of " + name);
        const Io io = Write(packet.substr(0, packet.size() / 2));
        if (io == Io::Stopped) {
            return Flow::Stopped;
        }
        Sleep(kHangupLinger); // the system's reads take the half packet before it goes
        master.Reset();
        Event("the pseudo-terminal is closed: the device is gone");
        return Flow::HungUp;
    }

    // ----------------------------------------------------------------------------------
    // OMA

    // Writes one own packet and waits for ACK; the first packet of a session goes again
    // after resendAfter without an answer.
    Flow SendOwn(const std::string& text, const std::string& name, bool first) {
        // Order matters: the silence check comes before anything is sent, the quiet owed from
        // --no-ack is kept before the packet, and the hang-up check takes the packet's place
        // before it counts as sent.
        if (SilentNow()) {
            return GoSilent();
        }
        if (quietOwed) {
            // The system reads for the answer that does not come; whatever it reads then
            // would be lost to it.
            quietOwed = false;
            step = "waiting before " + name;
            if (const Io io = Quiet(*options.noAck, "while the system waits for an answer");
                io != Io::Ok) {
                return FlowOf(io);
            }
        }
        const std::string packet = FramePacket(text);
        if (options.hangupAfter && ownSent == *options.hangupAfter) {
            return HangUpWith(packet, name);
        }
        // Counted once, before the retries, so resends and repeats after NAK do not move
        // --hangup-after.
        ++ownSent;
        // Each round writes the packet once and then reads until ACK, FS, NAK or a timeout. An
        // unanswered first packet is written up to kFirstPacketTries times in all; a packet
        // refused with NAK, up to kMaxTransmissions times.
        for (int transmission = 1;; ++transmission) {
            step = "sending " + name;
            if (const Flow flow = WriteStep(packet, name); flow != Flow::Go) {
                return flow;
            }
            step = "waiting for the answer to " + name;
            // The first packet of a session waits resendAfter before it goes again; every other
            // packet waits answerWait and then fails.
            const milliseconds wait = first ? options.resendAfter : options.answerWait;
            std::string unexpected;
            for (;;) {
                std::uint8_t byte = 0;
                const Io io = NextByte(byte, wait);
                if (io == Io::Timeout) {
                    if (!unexpected.empty()) {
                        Mismatch(name + ": bytes instead of ACK: " + Quoted(unexpected));
                    }
                    // After the last try, and for every packet but the first, silence ends the
                    // dialogue as Failed.
                    if (first && transmission < kFirstPacketTries) {
                        Note("no answer to " + name + " within " + Ms(wait) + ": sent again");
                        break;
                    }
                    Mismatch("no answer to " + name + " within " + Ms(wait));
                    return Flow::Failed;
                }
                if (io != Io::Ok) {
                    return FlowOf(io);
                }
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
                    // Only an accepted packet counts towards --silent-after.
                    ++exchanged;
                    return Flow::Go;
                }
                // A NAK is a mismatch, but the packet is still written again; once it has been
                // written kMaxTransmissions times, the dialogue fails.
                if (byte == static_cast<std::uint8_t>(kNak)) {
                    Mismatch(name + ": refused with NAK (transmission " +
                             std::to_string(transmission) + "); the system never refuses");
                    if (transmission >= kMaxTransmissions) {
                        return Flow::Failed;
                    }
                    break;
                }
                // Other bytes are collected and quoted once, when an answer or a timeout comes.
                unexpected.push_back(static_cast<char>(byte));
            }
        }
    }

    // Reads one system packet, through GS.
    Flow ReadSystemPacket(const std::string& name, std::string& packet, milliseconds wait,
                          bool& none) {
        // `wait` bounds the first byte; once a packet has begun, each further byte may take
        // answerWait. Nothing at all within `wait` sets none and returns Go, leaving the decision
        // to the caller. Every byte up to the first GS belongs to the packet, even bytes before
        // FS, which CheckFraming then reports.
        packet.clear();
        none = false;
        for (;;) {
            std::uint8_t byte = 0;
            const Io io = NextByte(byte, packet.empty() ? wait : options.answerWait);
            if (io == Io::Timeout) {
                if (packet.empty()) {
                    none = true;
                    return Flow::Go;
                }
                Mismatch(name + ": no GS after " + std::to_string(packet.size()) +
                         " bytes: " + Quoted(packet));
                return Flow::Failed;
            }
            if (io != Io::Ok) {
                return FlowOf(io);
            }
            packet.push_back(static_cast<char>(byte));
            if (byte == static_cast<std::uint8_t>(kPacketEnd)) {
                return Flow::Go;
            }
            // A packet longer than kMaxSystemPacket bytes without GS ends the dialogue as Failed;
            // the check follows each byte.
            if (packet.size() > kMaxSystemPacket) {
                Mismatch(name + ": more than " + std::to_string(kMaxSystemPacket) +
                         " bytes without GS");
                return Flow::Failed;
            }
        }
    }

    // Checks the framing of a system packet; returns its record text (between FS and RS,
    // or as much of it as can be found).
    std::string CheckFraming(const std::string& name, const std::string& packet) {
        // Returns a text even when the framing is broken, so the line checks can still run:
        // without FS, the packet minus its final GS; without RS, what follows FS minus the GS.
        const std::size_t start = packet.find(kPacketStart);
        if (start == std::string::npos) {
            Mismatch(name + ": no FS in " + Quoted(packet));
            return packet.substr(0, packet.size() - 1);
        }
        if (start > 0) {
            Mismatch(name + ": bytes before FS: " + Quoted(packet.substr(0, start)));
        }
        const std::size_t textEnd = packet.find(kTextEnd, start + 1);
        if (textEnd == std::string::npos) {
            Mismatch(name + ": no RS in " + Quoted(packet.substr(start)));
            return packet.substr(start + 1, packet.size() - start - 2);
        }
        std::string text = packet.substr(start + 1, textEnd - start - 1);
        const std::string framed = FramePacket(text);
        // The text is framed afresh, and skipping text.size() + 2 bytes of the fresh packet, its
        // FS, text and RS, leaves the tail to compare with what followed RS in the packet as it
        // came.
        const std::string expectedTail = framed.substr(text.size() + 2);
        const std::string tail = packet.substr(textEnd + 1);
        if (tail != expectedTail) {
            Mismatch(name + ": CRC record " + Quoted(tail) + ", expected " + Quoted(expectedTail));
        }
        return text;
    }

    // Receives one system packet and answers it: NAK while --nak refusals are left, then
    // ACK. A packet refused for the fifth time that does not come again is taken as it
    // came (the system gives up after five transmissions).
    Flow ReceiveSystem(const std::string& name, std::string& text) {
        step = "waiting for " + name;
        std::string last;
        int transmissions = 0;
        for (;;) {
            std::string packet;
            bool none = false;
            // The first transmission may take answerWait to come; a resend after NAK may take
            // resendAfter.
            const milliseconds wait = transmissions == 0 ? options.answerWait : options.resendAfter;
            if (const Flow flow = ReadSystemPacket(name, packet, wait, none); flow != Flow::Go) {
                if (flow == Flow::Closed && packet.empty() && transmissions >= kMaxTransmissions) {
                    // The system gave up after its fifth transmission and, its pass over,
                    // closed the line: the packet counts as it came, as below.
                    Note(name + ": the system gave up after " + std::to_string(transmissions) +
                         " transmissions and closed the line");
                    break;
                }
                return flow;
            }
            // Nothing came. Before any transmission this is a missing packet; after a NAK it means
            // the system did not send again, a mismatch before kMaxTransmissions and expected once
            // they are used up. Either way the last transmission is taken.
            if (none) {
                if (transmissions == 0) {
                    Mismatch("no " + name + " within " + Ms(wait));
                    return Flow::Failed;
                }
                if (transmissions < kMaxTransmissions) {
                    Mismatch(name + ": not sent again after NAK (" + std::to_string(transmissions) +
                             " transmissions)");
                } else {
                    Note(name + ": the system gave up after " + std::to_string(transmissions) +
                         " transmissions");
                }
                break; // taken as it came; the system waits no more for an answer
            }
            // Example with --nak 2: packet, NAK, the packet again, NAK, the packet again, ACK;
            // three transmissions, each compared with the one before it. naksLeft is per session,
            // so the session's later packets get ACK at once.
            ++transmissions;
            if (transmissions > kMaxTransmissions) {
                Mismatch(name + ": sent " + std::to_string(transmissions) +
                         " times; five transmissions at most");
            } else if (transmissions > 1 && packet != last) {
                Mismatch(name + ": transmission " + std::to_string(transmissions) +
                         " differs from the first: " + Quoted(packet));
            }
            // The text checked below is the last transmission's.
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
            // No answer at all: the packet is taken as it came, and the next own packet first
            // waits --no-ack ms of quiet.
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
        // One system packet counts once towards --silent-after, however many times it was sent.
        ++exchanged;
        text = CheckFraming(name, last);
        return Flow::Go;
    }

    void CheckLines(const std::string& name, const std::string& text,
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
                Mismatch(name + ": " + number + " is " + Quoted(lines[i]) +
                         ", expected nothing more");
            } else if (expected[i].clock) {
                CheckClockLine(name, number, lines[i], expected[i].text);
            } else if (lines[i] != expected[i].text) {
                Mismatch(name + ": " + number + " is " + Quoted(lines[i]) + ", expected " +
                         Quoted(expected[i].text));
            }
        }
    }

    // "DEF=<def>;<time>": the time is the local clock of a minute within the exchange.
    void CheckClockLine(const std::string& name, const std::string& number, const std::string& line,
                        const std::string& prefix) {
        // Any minute from one before exchangeStart to one after now is accepted, sampled every 30
        // s so that no minute is skipped. Example: exchange begun at 14:05:10 and checked at
        // 14:06:40: the samples run from 14:04:10 to 14:07:40 and accept 1404 to 1407. A line
        // without the prefix, or with a non-number after it, matches nothing.
        const std::optional<int> value =
            line.starts_with(prefix) ? WholeNumber(std::string_view(line).substr(prefix.size()))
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

    // The last TRCFMT and ZFMT values the system named in its answers.
    static void NoteChoice(const std::string& text, std::string& trace, std::string& z) {
        bool complete = false;
        for (const std::string& line : Lines(text, complete)) {
            // Later lines replace earlier ones, and a key with an empty value keeps the earlier
            // choice; ServeOma passes the format answer and then the job answer, so the job
            // answer's choice wins.
            if (line.starts_with("TRCFMT=") && line.size() > 7) {
                trace = line.substr(7);
            } else if (line.starts_with("ZFMT=") && line.size() > 5) {
                z = line.substr(5);
            }
        }
    }

    // The data session: the requested one in the formats the system chose.
    OmaSession DataSession(const std::string& trace, const std::string& z) {
        // Starts from the requested session and takes a chosen descriptor only when its format is
        // 1 to 4 and its count 1 to kMaxTablePoints. Example: "3;400;E;B;F" sends format 3 with
        // 400 points; "5;400" keeps the requested format and says so in a note.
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
        // The Z choice applies only when Z heights are sent at all, that is, when a base curve is
        // set.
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

    // OMA order: initialization request, its answer, initialization packet, format answer, then
    // job request, job answer, data packet and a second job answer that must repeat the first;
    // --skip-init starts at the job request. answers is told what each tracer packet carried
    // before the system's reply to it is checked.
    Flow ServeOma() {
        const OmaSession& oma = options.oma;
        std::string trace;
        std::string z;
        std::string text;
        if (oma.initExchange) {
            if (const Flow flow = SendOwn(InitRequestText(), "the initialization request", true);
                flow != Flow::Go) {
                return flow;
            }
            if (const Flow flow = ReceiveSystem("the initialization answer", text);
                flow != Flow::Go) {
                return flow;
            }
            if (text != "ANS=INI\r\nSTATUS=0\r\n") {
                Mismatch("the initialization answer is " + Quoted(text) + ", expected " +
                         Quoted("ANS=INI\r\nSTATUS=0\r\n"));
            }
            // The DEF clock in the format answer is checked against the time from this moment on.
            exchangeStart = std::time(nullptr);
            if (const Flow flow = SendOwn(InitAnswerText(oma), "the initialization packet", false);
                flow != Flow::Go) {
                return flow;
            }
            // Tells answers the DEF and the offers that the format answer must reflect.
            answers.InitPacket(oma.def, TraceOffers(oma), ZOffers(oma));
            if (const Flow flow = ReceiveSystem("the format answer", text); flow != Flow::Go) {
                return flow;
            }
            CheckLines("the format answer", text, answers.FormatAnswer());
            NoteChoice(text, trace, z);
        }
        // Without the initialization exchange the job request opens the session, so it gets the
        // first packet's resends.
        if (const Flow flow = SendOwn(JobRequestText(oma), "the job request", !oma.initExchange);
            flow != Flow::Go) {
            return flow;
        }
        // The offers count only when the job request carries them; otherwise answers sees none.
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
        // Kept for comparison with the second job answer.
        const std::string jobAnswer = text;

        const OmaSession sent = DataSession(trace, z);
        std::string data;
        // DataText can throw for a session it cannot encode; that ends this dialogue as Failed
        // rather than leaving Serve with the exception.
        try {
            data = DataText(sent);
        } catch (const std::exception& e) {
            Mismatch(std::string("the data cannot be encoded: ") + e.what());
            return Flow::Failed;
        }
        if (const Flow flow = SendOwn(data, "the data packet", false); flow != Flow::Go) {
            return flow;
        }
        // The headers answers expects carry the declared count when --declare-points is given,
        // else the real counts; without a base curve no Z header is expected.
        if (sent.baseCurve) {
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

    // ----------------------------------------------------------------------------------
    // HOYA

    // Waits for the exact bytes `expected`; other bytes are a mismatch.
    Flow ExpectText(std::string_view expected, const std::string& name, milliseconds wait) {
        step = "waiting for " + name;
        std::string got;
        std::string unexpected;
        std::size_t matched = 0;
        // Bytes that break a partial match are collected as unexpected, and matching restarts at 1
        // when the breaking byte starts the text. Example: expecting "TS", the bytes T, T, S pass,
        // with one unexpected "T" reported. `wait` bounds each read while nothing is matched,
        // answerWait each read after.
        while (matched < expected.size()) {
            std::uint8_t byte = 0;
            const Io io = NextByte(byte, matched == 0 ? wait : options.answerWait);
            if (io == Io::Timeout) {
                Mismatch("no " + name + " within " + Ms(wait) +
                         (unexpected.empty() ? "" : "; came instead: " + Quoted(unexpected)));
                return Flow::Failed;
            }
            if (io != Io::Ok) {
                return FlowOf(io);
            }
            if (byte == static_cast<std::uint8_t>(expected[matched])) {
                ++matched;
            } else {
                unexpected.push_back(static_cast<char>(byte));
                matched = byte == static_cast<std::uint8_t>(expected[0]) ? 1 : 0;
            }
        }
        // The expected bytes did arrive, so stray bytes before them are a mismatch but the
        // dialogue goes on.
        if (!unexpected.empty()) {
            Mismatch(name + ": came after " + Quoted(unexpected));
        }
        return Flow::Go;
    }

    // The same silence and hang-up rules as SendOwn, without waiting for an answer; exchanged
    // grows only when the write succeeded.
    Flow SendHoya(std::string_view bytes, const std::string& name) {
        if (SilentNow()) {
            return GoSilent();
        }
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

    // HOYA order: C from the system, the answer byte, I, the first message, TS, the block and F.
    // Only the two messages and the TS and F answers count towards --silent-after, and the silence
    // check after C can end the session before the answer byte goes.
    Flow ServeHoya() {
        // The system clears the line (2 s of silence) before its "C".
        if (const Flow flow =
                ExpectText("C", "the command C", options.startDelay + options.answerWait);
            flow != Flow::Go) {
            return flow;
        }
        if (SilentNow()) {
            return GoSilent();
        }
        if (const Flow flow =
                WriteStep(std::string(1, static_cast<char>(kHoyaCommandAnswer)), "the answer to C");
            flow != Flow::Go) {
            return flow;
        }
        if (const Flow flow = ExpectText("I", "the command I", options.answerWait);
            flow != Flow::Go) {
            return flow;
        }
        // The HOYA block is drawn from the same shape as the OMA data.
        HoyaSession hoya = options.hoya;
        hoya.shape = options.oma.shape;
        if (const Flow flow = SendHoya(hoya.firstMessage, "the first message"); flow != Flow::Go) {
            return flow;
        }
        if (const Flow flow = ExpectText("TS", "the answer TS", options.answerWait);
            flow != Flow::Go) {
            return flow;
        }
        ++exchanged;
        if (const Flow flow = SendHoya(HoyaBlock(hoya), "the block"); flow != Flow::Go) {
            return flow;
        }
        if (const Flow flow = ExpectText("F", "the answer F", options.answerWait);
            flow != Flow::Go) {
            return flow;
        }
        ++exchanged;
        return Flow::Go;
    }

    // ----------------------------------------------------------------------------------
    // Sessions

    Flow ServeSession() {
        // Per-session counters start again for every session, while answers only starts a new pass
        // and keeps what it learned on this open of the line.
        exchanged = 0;
        ownSent = 0;
        naksLeft = options.nak;
        quietOwed = false;
        answers.StartPass();
        exchangeStart = std::time(nullptr);
        if (options.garbage) {
            // A moment after the open, so that the flush of the system's open does not
            // take them away before its line clearing sees them.
            step = "waiting to send the stray bytes";
            if (const Io io = Quiet(kGarbageDelay, "before the tracer's first packet");
                io != Io::Ok) {
                return FlowOf(io);
            }
            Note("stray bytes");
            if (const Flow flow = WriteStep(kGarbage, "the stray bytes"); flow != Flow::Go) {
                return flow;
            }
        }
        if (options.protocol == Protocol::Hoya) {
            return ServeHoya();
        }
        // The system clears the line until it has been silent for 2 s: stay quiet.
        step = "waiting for the start delay";
        if (const Io io = Quiet(options.startDelay, "before the tracer's first packet");
            io != Io::Ok) {
            return FlowOf(io);
        }
        return ServeOma();
    }

    // Sessions run until --count is served, or without end with --forever. A line the system
    // closed is waited for again; one left open after a session gets another pass. The loop ends
    // early on a stop or a hang-up.
    int Serve() {
        if (master.Get() < 0) {
            err << "kelvora-tracer: no pseudo-terminal is open\n";
            return 1;
        }
        bool lineOpen = false;
        bool stopped = false;
        bool hungUp = false;
        while (options.forever || served < options.count) {
            if (!lineOpen) {
                DropPending();
                Event("waiting for the system to open " + path);
                if (WaitForOpen() != Io::Ok) {
                    stopped = true;
                    break;
                }
                Event("the line is open");
                // A new open starts a fresh ExpectedAnswers and fresh transcript offsets; a
                // further pass on the same line skips this block and keeps them.
                answers = ExpectedAnswers(options.preferredFormat);
                tracerOffset = 0;
                systemOffset = 0;
                packetOpen = false;
                systemPiece.clear();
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
            ++served;
            // A Closed session is a mismatch; a Silent one is not, since the line closing is what
            // silence waits for.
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
            // With another session due, the system gets up to startDelay to close the line, and a
            // line still open counts as another pass. After the last session it gets answerWait,
            // with any bytes meanwhile reported. A failed session with more due waits for the
            // close without limit.
            std::optional<milliseconds> limit = more ? options.startDelay : options.answerWait;
            if (flow == Flow::Failed && more) {
                limit.reset(); // a broken dialogue is no start of another pass
            }
            const Io io = WaitForClose(limit, true);
            if (io == Io::Stopped) {
                stopped = true;
                break;
            }
            if (io == Io::Closed) {
                lineOpen = false;
                Event("the line is closed");
            } else if (more) {
                Note("the line stays open: another pass");
            }
        }
        Event("end: " + std::to_string(served) + " sessions, " + std::to_string(mismatches) +
              " mismatches");
        // Exit codes: 1 on any mismatch; otherwise 0 when the count was served, the line was hung
        // up or --forever ran until stopped, and 1 when a stop came before the count was served.
        // Example: --count 3 stopped after two sessions gives 1.
        if (mismatches > 0) {
            return 1;
        }
        return hungUp || !stopped || options.forever ? 0 : 1;
    }

    std::string Open() {
        // The steps run in the order POSIX requires: grant and unlock before the terminal side's
        // name is read and opened. The master is made non-blocking for Fill and Write. A failing
        // step throws std::system_error; the master is already owned by then, so it is closed with
        // the simulator.
        const int fd = ::posix_openpt(O_RDWR | O_NOCTTY | O_CLOEXEC);
        if (fd < 0) {
            ThrowSystemError("posix_openpt");
        }
        master.Reset(fd);
        if (::grantpt(fd) != 0) {
            ThrowSystemError("grantpt");
        }
        if (::unlockpt(fd) != 0) {
            ThrowSystemError("unlockpt");
        }
        std::array<char, 128> name{};
        if (::ptsname_r(fd, name.data(), name.size()) != 0) {
            ThrowSystemError("ptsname_r");
        }
        const int flags = ::fcntl(fd, F_GETFL);
        if (flags < 0 || ::fcntl(fd, F_SETFL, flags | O_NONBLOCK) != 0) {
            ThrowSystemError("fcntl");
        }
        // Raw mode on the terminal side: without it bytes such as 0x03, 0x11 and 0x13 are
        // eaten. Opening and closing it once also makes the pseudo-terminal report the
        // hang-up that tells when nobody holds it.
        {
            // The terminal side is closed at the end of this block, which leaves the
            // pseudo-terminal hung up until the system opens it.
            const UniqueFd terminal(::open(name.data(), O_RDWR | O_NOCTTY | O_CLOEXEC));
            if (terminal.Get() < 0) {
                ThrowSystemError("open");
            }
            termios settings{};
            if (::tcgetattr(terminal.Get(), &settings) != 0) {
                ThrowSystemError("tcgetattr");
            }
            ::cfmakeraw(&settings);
            if (::tcsetattr(terminal.Get(), TCSANOW, &settings) != 0) {
                ThrowSystemError("tcsetattr");
            }
        }
        path = name.data();
        if (!options.transcriptPath.empty()) {
            // Truncated at Open; RunKelvoraTracer has already checked that the file can be
            // written.
            transcript.open(options.transcriptPath, std::ios::binary | std::ios::trunc);
            if (!transcript.is_open()) {
                transcriptFailed = true;
                err << "kelvora-tracer: cannot write the transcript " << options.transcriptPath
                    << "\n";
            } else {
                transcript << "# kelvora-tracer on " << path << ", "
                           << (options.protocol == Protocol::Hoya ? "HOYA" : "OMA") << "\n";
                CheckTranscript();
            }
        }
        return path;
    }
};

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

// Only sets the flag; Serve returns at its next stop check, within a poll slice or a kOpenCheck
// sleep.
void TracerSimulator::Stop() {
    impl_->stopRequested.store(true);
}

int TracerSimulator::Mismatches() const {
    return impl_->mismatches;
}

int TracerSimulator::SessionsServed() const {
    return impl_->served;
}

// ---------------------------------------------------------------------------------------
// Command line

namespace {

// An empty string accepts the value; ParseEyePairText alone decides what a pair text is.
CLI::Validator PairText() {
    return CLI::Validator(
        [](std::string& text) {
            return ParseEyePairText(text) ? std::string() : "expected X or RIGHT,LEFT: " + text;
        },
        "X|R,L");
}

// Names such as circle:R go to ParseFrameShape, while "file:PATH" reads the whole file as a radius
// table. On failure `error` says why, prefixed with the file name for a table.
std::optional<FrameShape> ReadShape(const std::string& text, std::string& error) {
    if (!text.starts_with("file:")) {
        std::optional<FrameShape> shape = ParseFrameShape(text);
        if (!shape) {
            error = "unknown shape " + text;
        }
        return shape;
    }
    const std::string file = text.substr(5);
    std::ifstream in(file, std::ios::binary);
    if (!in) {
        error = "cannot read the shape file " + file;
        return std::nullopt;
    }
    const std::string contents{std::istreambuf_iterator<char>(in),
                               std::istreambuf_iterator<char>()};
    std::optional<FrameShape> shape = ParseRadiusTable(contents, error);
    if (!shape) {
        error = "shape file " + file + ": " + error;
    }
    return shape;
}

} // namespace

TracerArguments ParseTracerArguments(int argc, const char* const* argv, std::ostream& out,
                                     std::ostream& err) {
    CLI::App app{"A frame tracer on a pseudo-terminal. Prints the device path as its first "
                 "line, then plays the tracer's side of each session the system opens.",
                 "kelvora-tracer"};
    TracerOptions options;
    OmaSession& oma = options.oma;
    // Set before parsing, so 3 stays when --format is absent.
    oma.traceFormat = 3;
    std::string protocol = "oma";
    std::string shape = "frame";
    std::string eyes = "both";
    std::optional<int> zFormat;
    std::optional<double> baseCurve;
    std::optional<std::string> hbox;
    std::optional<std::string> vbox;
    std::optional<std::string> fcrv;
    std::optional<std::string> circ;
    bool skipInit = false;
    bool hoyaNoIdentifier = false;
    std::optional<int> noAck;
    // Parsed as whole milliseconds starting from the default, and turned back into
    // options.startDelay after parsing.
    int startDelay = static_cast<int>(options.startDelay.count());

    app.add_option("--protocol", protocol, "tracer protocol: oma (default) or hoya")
        ->check(CLI::IsMember({"oma", "hoya"}));
    app.add_option("--shape", shape,
                   "frame (default: the built-in lens outline), circle:R, ellipse:A,B (half "
                   "axes, mm) or file:PATH (one radius a line in 1/100 mm)");
    app.add_option("--points", oma.points, "radii per eye (default 400)")
        ->check(CLI::Range(1, static_cast<int>(kMaxTablePoints)));
    app.add_option("--format", oma.traceFormat, "R= format 1 to 4 (default 3)")
        ->check(CLI::Range(1, 4));
    app.add_option("--zformat", zFormat,
                   "Z= format 1, 3 or 4, 0 for no Z heights (default: the R= format, 3 for 2)")
        ->check(CLI::Validator(
            [](std::string& text) {
                return text == "0" || text == "1" || text == "3" || text == "4"
                           ? std::string()
                           : "expected 0, 1, 3 or 4: " + text;
            },
            "0|1|3|4"));
    app.add_option("--zpoints", oma.zPoints, "Z heights per eye (default: as many as radii)")
        ->check(CLI::Range(1, static_cast<int>(kMaxTablePoints)));
    app.add_option("--base-curve", baseCurve,
                   "Z heights from a sphere of radius 525/D mm (default 4)")
        ->check(CLI::PositiveNumber);
    app.add_option("--eyes", eyes, "traced eyes: both (default), right or left")
        ->check(CLI::IsMember({"both", "right", "left"}));
    app.add_option("--dbl", oma.dbl, "DBL, the bridge (mm); HOYA: sent as the DBL terms");
    app.add_option("--hbox", hbox, "HBOX, box width: X or R,L (mm)")->check(PairText());
    app.add_option("--vbox", vbox, "VBOX, box height: X or R,L (mm)")->check(PairText());
    app.add_option("--fcrv", fcrv, "FCRV, frame curve: X or R,L (D)")->check(PairText());
    app.add_option("--circ", circ, "CIRC, circumference: X or R,L (mm)")->check(PairText());
    app.add_option("--ftyp", oma.ftyp, "FTYP, frame type");
    app.add_option("--ztilt", oma.ztilt, "ZTILT, tilt (degrees)");
    app.add_option("--def", oma.def, "DEF= of the initialization packet");
    app.add_option("--model", oma.model, "MODEL= of the job request");
    app.add_option("--job", oma.job, "JOB= of the job request and the data");
    app.add_option("--request", oma.request, "value of the job request's REQ= (default UPL)");
    app.add_option("--offer", oma.traceOffers,
                   "a TRCFMT offer such as 3;400;E;B;F (repeatable; default: one for "
                   "--format, --points and --eyes)");
    app.add_option("--zoffer", oma.zOffers,
                   "a ZFMT offer (repeatable; default: one for the Z heights sent)");
    app.add_option("--preferred-format", options.preferredFormat,
                   "the trace format the system is set to prefer, its setting tt minus 22 "
                   "(default 3): the format answers are checked against it")
        ->check(CLI::Range(-1000000, 1000000));
    app.add_flag("--offers-in-request", oma.offersInRequest,
                 "the job request repeats the offers (the system then echoes its choice)");
    app.add_flag("--skip-init", skipInit,
                 "open with the job request (no initialization exchange); the offers travel "
                 "in the job request");
    auto* count = app.add_option("--count", options.count, "sessions to serve (default 1)")
                      ->check(CLI::Range(1, 1000000));
    app.add_flag("--forever", options.forever, "serve sessions until stopped")->excludes(count);
    app.add_option("--start-delay", startDelay,
                   "quiet time after the system opens the line, ms (default 2300)")
        ->check(CLI::Range(0, 600000));
    app.add_option("--nak", options.nak,
                   "refuse the first N packets the system sends in each session (NAK; OMA)")
        ->check(CLI::Range(0, 1000));
    app.add_option("--silent-after", options.silentAfter,
                   "after K packets of a session (its own and the system's), stop answering and "
                   "sending")
        ->check(CLI::Range(0, 1000));
    app.add_flag("--garbage", options.garbage,
                 "stray bytes right after the line opens (the system must clear them)");
    app.add_option("--baud", options.baud, "pace the output as a line of B bits/s would")
        ->check(CLI::Range(50, 4000000));
    app.add_option("--hangup-after", options.hangupAfter,
                   "after K own packets, send half of the next and close the pseudo-terminal")
        ->check(CLI::Range(0, 1000));
    app.add_option("--no-ack", noAck,
                   "never answer the system's packets (after the --nak refusals); send the next "
                   "own packet after MS of quiet (OMA)")
        ->check(CLI::Range(0, 600000));
    app.add_option("--declare-points", oma.declaredPoints,
                   "the point count the data packet's TRCFMT= and ZFMT= headers declare (the "
                   "real points are sent)");
    app.add_option("--pad-bytes", oma.padBytes,
                   "at least N bytes of extra _PAD= records at the end of the data packet")
        ->check(CLI::Range(0, 1000000));
    app.add_flag("--nul-in-records", oma.nulInRecords,
                 "a NUL byte before the CR LF of every text record of the data packet");
    app.add_flag("--hoya-no-identifier", hoyaNoIdentifier,
                 "the HOYA block carries no 0x01 HOYA identifier");
    app.add_option("--transcript", options.transcriptPath,
                   "write both directions of the line to FILE");
    app.add_flag("-v,--verbose", options.verbose, "progress notes on stderr");
    app.set_version_flag("--version", std::string("kelvora-tracer ") + KELVORA_VERSION,
                         "print the program's version and exit");

    TracerArguments result;
    try {
        app.parse(argc, argv);
    } catch (const CLI::ParseError& e) {
        // app.exit returns 0 for --help and --version, which then exit with 0; every other parse
        // error exits with 2.
        result.exitCode = app.exit(e, out, err) == 0 ? 0 : kUsageError;
        return result;
    }

    std::string error;
    const std::optional<FrameShape> frame = ReadShape(shape, error);
    if (!frame) {
        err << "kelvora-tracer: " << error << "\n";
        result.exitCode = kUsageError;
        return result;
    }
    oma.shape = *frame;
    oma.eyes = eyes == "right"  ? TracedEyes::Right
               : eyes == "left" ? TracedEyes::Left
                                : TracedEyes::Both;
    oma.initExchange = !skipInit;
    // --zformat 0 sends no Z heights. Otherwise the Z format defaults to the R= format, except 2,
    // which --zformat does not accept and which gives 3; so --format 2 alone sends Z format 3 from
    // a base curve of 4 D.
    if (zFormat.value_or(-1) == 0) {
        oma.baseCurve.reset();
    } else {
        oma.baseCurve = baseCurve.value_or(4.0);
        oma.zFormat = zFormat.value_or(oma.traceFormat == 2 ? 3 : oma.traceFormat);
    }
    // An absent option stays absent instead of going through the parser.
    const auto pair = [](const std::optional<std::string>& text) {
        return text ? ParseEyePairText(*text) : std::nullopt;
    };
    oma.hbox = pair(hbox);
    oma.vbox = pair(vbox);
    oma.fcrv = pair(fcrv);
    oma.circ = pair(circ);
    options.protocol = protocol == "hoya" ? Protocol::Hoya : Protocol::Oma;
    options.hoya.shape = oma.shape;
    options.hoya.identifier = !hoyaNoIdentifier;
    if (noAck) {
        options.noAck = milliseconds(*noAck);
    }
    // HOYA carries the bridge as terms computed from the shape.
    if (oma.dbl) {
        options.hoya.dblTerms = HoyaDblTerms(oma.shape, *oma.dbl);
    }
    options.startDelay = milliseconds(startDelay);
    result.options = std::move(options);
    return result;
}

int RunKelvoraTracer(int argc, const char* const* argv, std::ostream& out, std::ostream& err,
                     const std::atomic<bool>* stop) {
    TracerArguments arguments = ParseTracerArguments(argc, argv, out, err);
    if (!arguments.options) {
        return arguments.exitCode;
    }
    if (const std::string& file = arguments.options->transcriptPath; !file.empty()) {
        // Append mode creates the file when needed and leaves its contents; Open truncates it
        // later. A failure here is a usage error, raised before any pseudo-terminal exists.
        if (!std::ofstream(file, std::ios::binary | std::ios::app)) {
            err << "kelvora-tracer: cannot write the transcript " << file << "\n";
            return kUsageError;
        }
    }
    TracerSimulator simulator(std::move(*arguments.options), err, stop);
    try {
        // The device path is the first line on `out`, flushed by endl so that a reader can open
        // the device before Serve starts waiting.
        out << simulator.Open() << std::endl;
    } catch (const std::system_error& e) {
        err << "kelvora-tracer: no pseudo-terminal: " << e.what() << "\n";
        return 1;
    }
    return simulator.Serve();
}

} // namespace kelvora
