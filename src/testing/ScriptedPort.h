// A byte port played from a script, in memory: the tracer of the packet layer's tests, and
// a way to serve a capture file as a tracer would (every byte answered at once, nothing
// expected back).
//
// A script is a list of steps, taken in order:
// - Expect(bytes): the next bytes written must be these (across one or more writes);
// - Answer(bytes): the next reads deliver these bytes, one per read;
// - Silent(n): the next n reads are silent read intervals (0);
// - FailReads(n): the next n reads fail (-1);
// - FailWrite(text): the next write throws SerialError(text) and writes nothing;
// - Then(action): runs the action when the port is next used (before that read or write),
//   e.g. setting the cancel flag at an exact point of the dialogue.
//
// Contract
// - Thread: one thread at a time (the test's, or the worker that replays a capture).
// - Never blocks, never waits. Every write is captured (Writes, Written), whatever the
//   script says. A read past the end of the script is silent (0): it counts in ReadsPastEnd
//   and runs the exhausted action, if one is set (tests set the cancel flag there, so a
//   receive loop always ends).
// - With WriteCheck::Checked (the default) every departure from the script is recorded in
//   Problems(), as readable text: a written byte that differs from the expected one, a write
//   while the script expects none, a read while the script still expects a write (that
//   Expect or FailWrite step is then dropped so the script goes on). WriteCheck::Ignored
//   captures writes without checking them (serving a capture); Expect steps are skipped.
#pragma once

#include "link/BytePort.h"

#include <cstddef>
#include <cstdint>
#include <deque>
#include <functional>
#include <string>
#include <string_view>
#include <vector>

namespace kelvora {

class ScriptedPort final : public LinePort {
public:
    enum class WriteCheck { Checked, Ignored };

    explicit ScriptedPort(WriteCheck check = WriteCheck::Checked) : check_(check) {}

    ScriptedPort& Expect(std::string_view bytes);
    ScriptedPort& Answer(std::string_view bytes);
    ScriptedPort& Silent(std::size_t reads = 1);
    ScriptedPort& FailReads(std::size_t reads = 1);
    ScriptedPort& FailWrite(std::string_view message);
    ScriptedPort& Then(std::function<void()> action);
    // Runs at every read past the end of the script.
    void OnExhausted(std::function<void()> action) { onExhausted_ = std::move(action); }

    // Opening fails with SerialError(message) while FailOpen is set; opens and closes are
    // counted. The script runs whether or not the port is open.
    void FailOpen(std::string_view message) { openFailure_ = message; }
    void Abrepuerto() override;
    void Cierrapuerto() override { ++closes_; }
    int Opens() const { return opens_; }
    int Closes() const { return closes_; }

    int Leecaracter(std::uint8_t& byte) override;
    void Escribepuerto(std::string_view text) override;
    void Escribecaracter(std::uint8_t byte) override;

    // Each write call, in order, and all of them joined.
    const std::vector<std::string>& Writes() const { return writes_; }
    std::string Written() const;
    const std::vector<std::string>& Problems() const { return problems_; }
    // Every step has been taken.
    bool Finished() const { return steps_.empty(); }
    std::size_t Reads() const { return reads_; }
    std::size_t ReadsPastEnd() const { return readsPastEnd_; }

    // Bytes as readable text for messages: printable ASCII as is, others as <0x1D>.
    static std::string Printable(std::string_view bytes);

private:
    enum class Kind { Expect, Answer, Silent, FailReads, FailWrite, Then };
    struct Step {
        Kind kind;
        std::string bytes;     // Expect, Answer; the message of FailWrite
        std::size_t pos = 0;   // bytes taken so far
        std::size_t count = 0; // reads left for Silent and FailReads
        std::function<void()> action;
    };

    void RunActions();
    void Write(std::string_view bytes);

    WriteCheck check_;
    std::deque<Step> steps_;
    std::function<void()> onExhausted_;
    std::vector<std::string> writes_;
    std::vector<std::string> problems_;
    std::size_t reads_ = 0;
    std::size_t readsPastEnd_ = 0;
    std::string openFailure_;
    int opens_ = 0;
    int closes_ = 0;
};

} // namespace kelvora
