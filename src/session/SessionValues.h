// The values of one session that the packet layer reads and other threads may write.
//
// Contract
// - cancelFlag: set to 1 by the console's UI thread (Cancel, closing the console); read by
//   the worker at every silent read. protocol: 0 OMA, 1 HOYA; written by the console's
//   protocol list, read by the worker wherever it decides by protocol. portErrorFlag: set
//   to 1 by the worker when the port cannot be opened, read by the UI thread afterwards.
//   Each is an atomic byte and must be read afresh at every test (no cached copy).
// - state: the session state, written by the session and read by the packet layer, both
//   on the worker thread; atomic so that a display may read it from another thread.
// - A protocol byte other than 0 or 1 (a stored setting out of range) counts as OMA for
//   the packet layer: only the value 1 selects the HOYA end rules and answers.
#pragma once

#include <atomic>
#include <cstdint>

namespace kelvora {

enum class SessionState : std::uint8_t {
    WaitingInitial = 1, // waiting for the tracer's first packet
    Negotiating = 2,    // initialization and format answers
    ReceivingJob = 4,   // job answer and data packet (3 is never used)
};

enum class Protocol : std::uint8_t { Oma = 0, Hoya = 1 };

struct SessionValues {
    std::atomic<std::uint8_t> cancelFlag{0};
    std::atomic<std::uint8_t> protocol{0};
    std::atomic<std::uint8_t> portErrorFlag{0};
    std::atomic<SessionState> state{SessionState::WaitingInitial};

    bool CancelRequested() const { return cancelFlag.load() != 0; }
    Protocol CurrentProtocol() const {
        return protocol.load() == 1 ? Protocol::Hoya : Protocol::Oma;
    }
    SessionState State() const { return state.load(); }
};

} // namespace kelvora
