// SerialLine: the part of the serial port that differs from one system to another: opening
// a device with its line settings, waiting for one byte, writing bytes within a time, and
// waking a wait from another thread. ComRs232 (ComRs232.h) builds the port on it: the port
// name, the close-while-reading handshake, the cancel watch and the failure texts are
// ComRs232's and the same on every system. One implementation per system, chosen by the
// build: posix/SerialLinePosix.cpp (termios, poll(), an eventfd, flock).
//
// Contract
// - Never throws beyond std::bad_alloc: every failure is a result with the system's error
//   number.
// - ComRs232 serialises Open and Close under its lock, and calls Close only when no read or
//   write is in progress. ReadByte and Write run on the worker while the device is open.
//   Wake may be called from another thread at any time after the first successful Open: a
//   wait in progress (or the next one) returns Woken until ClearWake.
// - The destructor releases everything (the device and the wake-up object).
#pragma once

#include "link/LineSettings.h"

#include <chrono>
#include <cstdint>
#include <memory>
#include <string>
#include <string_view>

namespace kelvora {

class SerialLine {
public:
    // The step of an open that failed (ComRs232 turns it into the port's message).
    enum class OpenStep : std::uint8_t {
        None,     // opened
        Open,     // the device cannot be opened, or is held by another port
        GetState, // the device is not a terminal
        SetState, // the line settings are refused
    };
    struct OpenResult {
        OpenStep failed = OpenStep::None;
        int systemError = 0;
    };

    enum class ReadResult : std::uint8_t {
        Byte,   // one byte was read
        Idle,   // the wait passed without a byte
        Retry,  // interrupted, or a byte announced was not there: wait again
        Woken,  // Wake was called
        Failed, // the read failed or the device hung up
    };

    enum class WriteResult : std::uint8_t { Done, Woken, Failed };
    struct WriteOutcome {
        WriteResult result = WriteResult::Done;
        int systemError = 0; // Failed: the reason (ETIMEDOUT when the time passed)
    };

    SerialLine();
    ~SerialLine();
    SerialLine(const SerialLine&) = delete;
    SerialLine& operator=(const SerialLine&) = delete;

    // Opens `path` and applies the settings: raw mode, no flow control, DTR and RTS raised
    // where the device supports it, both directions flushed. On failure everything opened
    // on the way is released.
    OpenResult Open(const std::string& path, const LineSettings& line);
    // Closes the device (the wake-up object stays for the next open).
    void Close();
    void Wake();
    void ClearWake();

    // Waits at most `timeout` (0: only looks) for one byte.
    ReadResult ReadByte(std::uint8_t& byte, std::chrono::milliseconds timeout);
    // Writes every byte, waiting for room until `deadline`.
    WriteOutcome Write(std::string_view bytes, std::chrono::steady_clock::time_point deadline);

private:
    struct Handles; // the system's handles
    std::unique_ptr<Handles> handles_;
};

// The device of port "COM<portNumber>" when no other is mapped (on POSIX systems
// /dev/ttyS<portNumber - 1>); empty for a port number below 1 (opening it fails).
std::string DefaultDeviceForPort(int portNumber);

} // namespace kelvora
