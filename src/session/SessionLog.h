// The session log: one growing text per scan, written to "KelvoraLog.txt" after each pass.
//
// Contract
// - Thread: the session's worker thread only (the console reads it after a pass, while
//   the worker waits or has ended).
// - Capacity: 18,000 characters. Text that does not fit is dropped (the log keeps its
//   beginning) and counted in Dropped(); nothing is ever written past the capacity.
// - The text never contains a NUL character: NUL bytes handed to Append are left out.
#pragma once

#include <array>
#include <cstddef>
#include <string_view>

namespace kelvora {

class SessionLog {
public:
    static constexpr std::size_t kCapacity = 18000;

    // AppendLog: appends the characters of text (NUL bytes left out) while room remains.
    void Append(std::string_view text);
    void Append(char c) { Append(std::string_view(&c, 1)); }

    // Empties the log (done once when a session begins).
    void Clear();

    std::string_view Text() const { return {buffer_.data(), size_}; }
    std::size_t Size() const { return size_; }
    // Characters that did not fit since the last Clear.
    std::size_t Dropped() const { return dropped_; }

private:
    std::array<char, kCapacity> buffer_{};
    std::size_t size_ = 0;
    std::size_t dropped_ = 0;
};

} // namespace kelvora
