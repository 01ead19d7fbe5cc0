// The byte port: the three operations through which the packet layer and the session talk
// to the frame tracer. `ComRs232` implements it over a serial device; `ScriptedPort`
// implements it in memory for tests and for serving a capture.
//
// Contract
// - Thread: the session's worker thread calls every operation. An implementation may allow
//   more (ComRs232 lets another thread close it); callers must not rely on it.
// - Leecaracter reads one byte and returns one of the three read outcomes below. It never
//   throws. The byte is written only when the result is kReadByte. A line port that watches
//   a cancel flag (WatchCancel) may end a silent read early once the flag is set: the
//   outcome is then kReadSilent, as if the read interval had passed.
// - Escribepuerto writes every byte of the text in one write (NUL bytes included: the text
//   is a view, not a C string); Escribecaracter writes one byte. On a port that is not open
//   both return without writing. A write that fails throws the port's failure (SerialError,
//   carrying the Spanish message text).
#pragma once

#include <atomic>
#include <cstdint>
#include <string_view>

namespace kelvora {

// The read outcomes of Leecaracter.
inline constexpr int kReadByte = 1;    // one byte was read and stored
inline constexpr int kReadSilent = 0;  // the read interval passed without a byte
inline constexpr int kReadFailed = -1; // the port is not open, or the read failed

class BytePort {
public:
    virtual ~BytePort() = default;

    virtual int Leecaracter(std::uint8_t& byte) = 0;
    virtual void Escribepuerto(std::string_view text) = 0;
    virtual void Escribecaracter(std::uint8_t byte) = 0;
};

// A byte port that the session opens before its first pass and closes after its last.
// Abrepuerto throws the port's failure (SerialError with the text to show) and leaves the
// port closed; on an open port it does nothing. Cierrapuerto never throws and may be
// called on a closed port.
// WatchCancel hands the port the session's cancel flag (null: none), so that a read waiting
// on a silent line can end as soon as the user cancels; a port whose reads never wait may
// ignore it (the default). The flag must outlive the watch.
class LinePort : public BytePort {
public:
    virtual void Abrepuerto() = 0;
    virtual void Cierrapuerto() = 0;
    virtual void WatchCancel(const std::atomic<std::uint8_t>* /*flag*/) {}
};

} // namespace kelvora
