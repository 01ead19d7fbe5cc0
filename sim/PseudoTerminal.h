// The simulator's line: a pseudo-terminal whose terminal side is the device the system
// opens as its serial port (POSIX).
//
// Contract
// - Thread: one thread uses the line; `stopRequested` (given at construction) may turn
//   true from any thread and is read at every wait, which then ends within about 50 ms.
// - Open creates the pseudo-terminal, puts its terminal side in raw mode and closes that
//   side again: the simulator never holds it open, so it sees the system open it (the
//   pseudo-terminal stops reporting a hang-up) and close it (the hang-up comes back).
//   Open throws std::system_error when no pseudo-terminal can be had.
// - Every wait is a poll() with a time-out or a sleep of at most kOpenCheck: nothing spins.
// - Times in milliseconds; a line speed in bits per second (10 bits a byte), 0 for none.
#pragma once

#include <chrono>
#include <functional>
#include <string>
#include <string_view>

namespace kelvora {

inline constexpr std::chrono::milliseconds kOpenCheck{20};

// Outcomes of a wait on the line.
enum class LineIo { Ok, Timeout, Closed, Stopped };

class PseudoTerminal {
public:
    explicit PseudoTerminal(std::function<bool()> stopRequested);
    ~PseudoTerminal();
    PseudoTerminal(const PseudoTerminal&) = delete;
    PseudoTerminal& operator=(const PseudoTerminal&) = delete;

    // Creates the pseudo-terminal; the path of its terminal side.
    std::string Open();
    bool IsOpen() const { return master_ >= 0; }
    // Closes the pseudo-terminal: the device disappears.
    void Close();

    // Is nobody holding the terminal side?
    bool HungUp() const;
    // Waits until the system holds the terminal side (Ok) or a stop (Stopped).
    LineIo WaitForOpen() const;
    // Sleeps for `duration` in short slices; false when asked to stop.
    bool Sleep(std::chrono::milliseconds duration) const;

    // Waits at most `wait` for bytes and appends those of one read to `into`. Closed: the
    // system let go of the terminal side.
    LineIo Read(std::string& into, std::chrono::milliseconds wait);
    // Writes every byte, paced to `baud` when it is above 0. Timeout: the system took no
    // byte for `stallLimit`.
    LineIo Write(std::string_view bytes, int baud, std::chrono::milliseconds stallLimit);

private:
    int Poll(short events, std::chrono::milliseconds wait) const;
    bool StopRequested() const { return stopRequested_ && stopRequested_(); }

    std::function<bool()> stopRequested_;
    int master_ = -1;
};

} // namespace kelvora
