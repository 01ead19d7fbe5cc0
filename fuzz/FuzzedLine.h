// The fuzz input as a tracer on the line: shared by the targets that drive the packet layer
// and the session engine over a ScriptedPort (fuzz_receive_packet, fuzz_dialogue).
//
// Encoding: every byte other than kEscape is one byte the tracer sends (one read delivers
// it). kEscape and the byte after it (`op`) are one command:
//   op == kEscape       the byte kEscape itself is sent
//   op & 7 == 0         (op >> 3) + 1 silent reads (read intervals without a byte), 1 to 32
//   op & 7 == 1         (op >> 3) + 1 failed reads (-1), 1 to 32
//   op & 7 == 2         the protocol switches (OMA <-> HOYA) when the port is next used
//   op & 7 == 3         the user cancels (the cancel flag is set) when the port is next used
//   op & 7 == 4         the next port use, if it is a write, fails with SerialError (if it is
//                       a read, the failure is dropped)
//   op & 7 == 5         the session state moves on when the port is next used (WaitingInitial
//                       -> Negotiating -> ReceivingJob -> WaitingInitial); only a target that
//                       sets the state itself asks for it, the others ignore the command
//   op & 7 == 6         the byte after op is sent ((op >> 3) + 1) * 512 times: a packet
//                       longer than the receive buffer from a few input bytes; all runs of
//                       one input together send at most kRunBudget bytes (the rest of a run
//                       is cut), so that an input's work stays bounded by its length
//   op & 7 == 7         nothing (kept free)
// An escape (or a run without its byte) at the end of the input is ignored. Once the script
// is spent every read is silent and sets the cancel flag, so every receive and every pass
// ends. The port's writes are kept, never checked: the fuzzer plays the tracer, and the
// tracer's answers are whatever the input says.
//
// A seed made from a recorded session: the tracer's bytes in order with every kEscape
// doubled, a silent read first (the quiet line that the pass's line clearing sees) and one
// wherever the tracer paused.
#pragma once

#include "link/BytePort.h"
#include "session/ConsoleOperations.h"
#include "session/SessionValues.h"
#include "testing/ScriptedPort.h"

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <span>
#include <string>

namespace kelvora::fuzz {

inline constexpr std::uint8_t kEscape = 0xA5;
inline constexpr std::size_t kRunUnit = 512;
// One packet past the 16,000-byte receive buffer, and a little more.
inline constexpr std::size_t kRunBudget = 20000;

// A fault the target itself detects: a message on stderr, then an abort that libFuzzer
// reports as a crash with the input that caused it.
[[noreturn]] inline void Fault(const char* what) {
    std::fprintf(stderr, "fuzz check failed: %s\n", what);
    std::abort();
}

inline void Check(bool holds, const char* what) {
    if (!holds) {
        Fault(what);
    }
}

// Writes the script that `input` encodes into `port` and sets the port to cancel once the
// script is spent. `allowStateMoves`: whether command 5 moves the session state.
inline void PlayAsTracer(std::span<const std::uint8_t> input, ScriptedPort& port,
                         SessionValues& values, bool allowStateMoves) {
    std::string bytes;
    std::size_t runBudget = kRunBudget;
    const auto flush = [&] {
        port.Answer(bytes);
        bytes.clear();
    };
    for (std::size_t i = 0; i < input.size(); ++i) {
        if (input[i] != kEscape) {
            bytes.push_back(static_cast<char>(input[i]));
            continue;
        }
        if (i + 1 >= input.size()) {
            break;
        }
        const std::uint8_t op = input[++i];
        if (op == kEscape) {
            bytes.push_back(static_cast<char>(kEscape));
            continue;
        }
        const std::size_t count = static_cast<std::size_t>(op >> 3) + 1;
        switch (op & 7u) {
        case 0:
            flush();
            port.Silent(count);
            break;
        case 1:
            flush();
            port.FailReads(count);
            break;
        case 2:
            flush();
            port.Then([&values] { values.protocol.store(values.protocol.load() == 1 ? 0 : 1); });
            break;
        case 3:
            flush();
            port.Then([&values] { values.cancelFlag.store(1); });
            break;
        case 4:
            flush();
            port.FailWrite("Sin respuesta al escribir");
            break;
        case 5:
            if (allowStateMoves) {
                flush();
                port.Then([&values] {
                    switch (values.State()) {
                    case SessionState::WaitingInitial:
                        values.state.store(SessionState::Negotiating);
                        break;
                    case SessionState::Negotiating:
                        values.state.store(SessionState::ReceivingJob);
                        break;
                    case SessionState::ReceivingJob:
                        values.state.store(SessionState::WaitingInitial);
                        break;
                    }
                });
            }
            break;
        case 6:
            if (i + 1 < input.size()) {
                const std::size_t length = std::min(count * kRunUnit, runBudget);
                runBudget -= length;
                bytes.append(length, static_cast<char>(input[++i]));
            }
            break;
        default:
            break;
        }
    }
    flush();
    port.OnExhausted([&values] { values.cancelFlag.store(1); });
}

// A console that keeps only what the checks need: the data progress bar reads back what was
// set (starting from `initialDataProgress`, which may lie outside 0..100 as a misbehaving
// console's could), and every position set must be one a bar can be asked for.
class FuzzConsole final : public ConsoleOperations {
public:
    explicit FuzzConsole(int initialDataProgress = 0) : dataProgress_(initialDataProgress) {}

    void SetStatus(std::string_view) override {}
    void SetMainProgress(int position) override {
        Check(position >= 0 && position <= 100, "main progress outside 0..100");
    }
    int DataProgress() override { return dataProgress_; }
    void SetDataProgress(int position) override {
        // The layer adds 10 to a position it brought into 0..100.
        Check(position >= 0 && position <= 110, "data progress outside 0..110");
        dataProgress_ = position;
    }
    void ToggleWaitingIndicator() override {}
    void SetIdentification(std::string_view) override {}
    void AddMessage(std::string_view) override { ++messages_; }
    void ErrorBox(std::string_view) override {}

    std::size_t Messages() const { return messages_; }

private:
    int dataProgress_;
    std::size_t messages_ = 0;
};

} // namespace kelvora::fuzz
