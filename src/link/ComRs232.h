// ComRs232: the serial port through which the console talks to the frame tracer. It opens
// one device with its line settings (link/LineSettings.h), reads the line one byte at a
// time with a read interval of 2,000 ms, writes texts and single bytes, and closes it.
// This part is the same on every system (ComRs232.cpp); what differs per system sits behind
// SerialLine (link/SerialLine.h, posix/SerialLinePosix.cpp: termios and poll()).
//
// Settings
// - portName: "COM%d" with the port number; it names the port in the failure texts.
// - devicePath: the device to open. Empty: "COM<n>" opens DefaultDeviceForPort(n); any
//   other name is opened as a path.
// - line: speed, data bits, parity and stop bits (LineSettings). A setting the line refuses
//   fails the open with "Error: SetCommState".
//
// Failures (SerialError, what() exactly the text; the port stays closed after an open
// failure, with everything it had opened released):
// - "Imposible abrir puerto " + portName: the device cannot be opened (absent, no access,
//   or already held by another ComRs232: the device is locked while open, with flock on
//   POSIX systems);
// - "Error: GetCommState " + portName: the device is not a terminal (on POSIX systems
//   tcgetattr fails);
// - "Error: SetCommState": the line settings are refused (also an unknown speed or parity,
//   a failed DTR/RTS raise other than "not supported", a failed flush);
// - "Sin respuesta al escribir": a write that could not complete within 100 ms (or failed);
// - "Comrs232: Error escribepuerto": a failed or short write in plain (non-overlapped) mode.
// SerialLine reports which step of an open failed and the system's error number; the texts
// are built here, the same on every system. The time-out failures of the Windows serial
// API ("Error: GetCommTimeouts", "Error en SetCommTimeouts") have no counterpart on POSIX
// systems: the read interval and write wait come from poll().
//
// Reads and writes
// - Leecaracter: 1 a byte; 0 when the read interval passed without one; -1 when the port is
//   not open, the read failed, the device hung up (POLLHUP, POLLERR, EIO, end of file) or
//   the port was closed during the read. A hung-up device answers -1 at once at every read:
//   the caller pauses between such reads (the packet layer does). With a cancel flag
//   watched (WatchCancel), a read waiting on a silent line looks at the flag at least every
//   kCancelSlice and returns 0 as soon as it is set (at once when it is set already and no
//   byte is waiting); a byte that is there is still delivered. Plain mode reads the same
//   way; unlike the Windows port it reports a failed read as -1 rather than 0, so that a
//   dead device is never taken for a silent one.
// - Escribepuerto writes every byte of the text; Escribecaracter one byte. Overlapped mode
//   (the console always uses it) waits at most 100 ms for the device to take the bytes.
//   Plain mode waits at most 10 ms per byte plus 10 ms, like the Windows driver's write
//   time-out; a failed Escribecaracter there is not reported. A port that is not open, or
//   closed during the write, writes nothing and reports nothing.
// - Abrepuerto flushes what an earlier client left unread in both directions and raises DTR
//   and RTS where the device supports it (a pseudo-terminal does not: not an error).
//
// Threads
// - One worker thread opens, reads, writes and closes. Besides, any one other thread may
//   call Cierrapuerto (and IsOpen) at any time: a read or write in progress is woken
//   (SerialLine::Wake; on POSIX systems an eventfd beside the device in the same poll()),
//   returns -1 or nothing, and the device is closed only after it has left, so no handle is
//   used after close.
// - SetOverlapped, SetReadInterval and SetMessageSink are called before the port is shared;
//   WatchCancel by the worker between its reads (the flag itself may be set by any thread).
// - The destructor runs when no other thread uses the object; it closes an open port (after
//   the message "Cierrapuerto en destructor", caption "DEBUG") and never throws.
// - Messages (SetOverlapped on an open port, the destructor's) go to the message sink on the
//   calling thread: caption and text; an empty caption means the application's own title.
//   Without a sink (the default) they are not shown: a program installs one.
#pragma once

#include "link/BytePort.h"
#include "link/LineSettings.h"
#include "link/SerialError.h"
#include "link/SerialLine.h"

#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <string_view>

namespace kelvora {

class ComRs232 final : public LinePort {
public:
    static constexpr std::chrono::milliseconds kReadInterval{2000};
    static constexpr std::chrono::milliseconds kWriteWait{100};
    // The longest wait of a read between two looks at a watched cancel flag.
    static constexpr std::chrono::milliseconds kCancelSlice{50};

    using MessageSink = std::function<void(std::string_view caption, std::string_view text)>;

    // Stores the settings; the device stays closed. Never throws beyond std::bad_alloc.
    ComRs232(std::string_view portName, const LineSettings& line, std::string_view devicePath = {});
    ~ComRs232() override;

    ComRs232(const ComRs232&) = delete;
    ComRs232& operator=(const ComRs232&) = delete;

    // Overlapped (true) or plain I/O; off after construction. On an open port: the message
    // "Comrs232: SetOverlapped con Puerto Abierto" and the mode stays.
    void SetOverlapped(bool overlapped);
    // Opens the device and applies the line settings. Nothing on an open port.
    void Abrepuerto() override;
    // Closes the device. Nothing on a closed port. Never throws.
    void Cierrapuerto() override;

    int Leecaracter(std::uint8_t& byte) override;
    void Escribepuerto(std::string_view text) override;
    void Escribecaracter(std::uint8_t byte) override;
    void WatchCancel(const std::atomic<std::uint8_t>* flag) override;

    // The read interval (kReadInterval unless set; tests use a short one).
    void SetReadInterval(std::chrono::milliseconds interval);
    void SetMessageSink(MessageSink sink);

    bool IsOpen() const;
    bool IsOverlapped() const;
    const std::string& PortName() const { return portName_; }
    const std::string& DevicePath() const { return devicePath_; }
    const LineSettings& Line() const { return line_; }

private:
    struct Impl; // the system's line and the thread guard
    void Write(std::string_view bytes, bool reportPlainFailure);

    std::string portName_;
    std::string devicePath_;
    LineSettings line_;
    std::unique_ptr<Impl> impl_;
};

// The one way the programs build the port of "COM<portNumber>": the line settings,
// overlapped I/O, `devicePath` (empty: the port's default device). Closed; no message sink.
std::unique_ptr<ComRs232> MakeSerialPort(int portNumber, const LineSettings& line,
                                         std::string_view devicePath = {});

} // namespace kelvora
