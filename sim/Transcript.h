// The simulator's transcript: both directions of the line as text, one line per write of
// the tracer and per packet or answer byte of the system, and events.
//
// Contract
// - Thread: the simulator's serving thread.
// - A line is "tracer" or "system", the offset of its first byte in that direction since
//   the line opened, the bytes (PrintableBytes); an event is a line starting with "# ".
//   The system's bytes make one line per answer byte (ACK, NAK outside a packet) and per
//   packet through its GS, however the reads cut them; other bytes wait for the next line
//   of either direction or event, so the lines do not depend on timing.
// - Failures: a file that cannot be opened or written is reported once on `err`
//   ("kelvora-tracer: cannot write the transcript PATH") and the transcript goes on
//   without it. Without a path nothing is written.
#pragma once

#include <cstddef>
#include <fstream>
#include <ostream>
#include <string>
#include <string_view>

namespace kelvora {

// Bytes as the transcript and the mismatch lines show them: printable ASCII as is except
// "<", control bytes as <FS> <RS> <GS> <ACK> <NAK> <ESC> <CR> <LF> <NUL>, any other byte as
// <XX> in hex. Beyond `limit` characters the text is cut and ends with "...".
std::string PrintableBytes(std::string_view bytes, std::size_t limit = std::string::npos);

class Transcript {
public:
    explicit Transcript(std::ostream& err) : err_(err) {}

    // Creates the file at `path` and writes "# <header>".
    void Open(const std::string& path, const std::string& header);
    // The line has opened: offsets start again at 0.
    void Restart();
    void Tracer(std::string_view bytes);
    void System(std::string_view bytes);
    void Event(const std::string& what);

private:
    void Line(const char* direction, std::size_t& offset, std::string_view bytes);
    void FlushSystemPiece();
    void Check();

    std::ostream& err_;
    std::string path_;
    std::ofstream file_;
    bool failed_ = false;
    std::size_t tracerOffset_ = 0; // bytes written since the line opened
    std::size_t systemOffset_ = 0; // bytes read since the line opened
    bool packetOpen_ = false;      // the system's bytes so far end inside a packet
    std::string systemPiece_;      // the system's bytes not yet in the transcript
};

} // namespace kelvora
