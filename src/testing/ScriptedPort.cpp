/*
 * Plays a scripted dialogue from a queue of steps that reads and writes consume from the front.
 * Each read or write first runs any pending Then actions, then takes bytes or counts from the
 * front step and pops the step once it is used up. In checked mode, departures from the script are
 * recorded as text in the problems list rather than thrown; only a FailWrite step or a set open
 * failure throws SerialError. Printable formats bytes for those messages.
 */
#include "testing/ScriptedPort.h"

#include "link/SerialError.h"

#include <array>
#include <cstdio>
#include <utility>

namespace kelvora {

ScriptedPort& ScriptedPort::Expect(std::string_view bytes) {
    // Empty byte steps are not queued, because with no byte to match or deliver they would never
    // be consumed.
    if (!bytes.empty()) {
        steps_.push_back({Kind::Expect, std::string(bytes), 0, 0, {}});
    }
    return *this;
}

ScriptedPort& ScriptedPort::Answer(std::string_view bytes) {
    if (!bytes.empty()) {
        steps_.push_back({Kind::Answer, std::string(bytes), 0, 0, {}});
    }
    return *this;
}

ScriptedPort& ScriptedPort::Silent(std::size_t reads) {
    // A count of zero is not queued, since the count is only tested after it has been decreased.
    if (reads > 0) {
        steps_.push_back({Kind::Silent, {}, 0, reads, {}});
    }
    return *this;
}

ScriptedPort& ScriptedPort::FailReads(std::size_t reads) {
    if (reads > 0) {
        steps_.push_back({Kind::FailReads, {}, 0, reads, {}});
    }
    return *this;
}

ScriptedPort& ScriptedPort::FailWrite(std::string_view message) {
    steps_.push_back({Kind::FailWrite, std::string(message), 0, 0, {}});
    return *this;
}

ScriptedPort& ScriptedPort::Then(std::function<void()> action) {
    steps_.push_back({Kind::Then, {}, 0, 0, std::move(action)});
    return *this;
}

void ScriptedPort::Abrepuerto() {
    // While an open failure is set, every open throws and is not counted in opens_.
    if (!openFailure_.empty()) {
        throw SerialError(openFailure_);
    }
    ++opens_;
}

void ScriptedPort::RunActions() {
    while (!steps_.empty() && steps_.front().kind == Kind::Then) {
        // Pop first: the action may add steps.
        std::function<void()> action = std::move(steps_.front().action);
        steps_.pop_front();
        if (action) {
            action();
        }
    }
}

int ScriptedPort::Leecaracter(std::uint8_t& byte) {
    // The read is counted before anything else, so the messages below carry this read's number.
    ++reads_;
    RunActions();
    // A read while the script waits for a write: the write did not come; note it and go on.
    while (!steps_.empty() &&
           (steps_.front().kind == Kind::Expect || steps_.front().kind == Kind::FailWrite)) {
        if (check_ == WriteCheck::Checked) {
            const Step& step = steps_.front();
            problems_.push_back(
                "read " + std::to_string(reads_) + " while expecting a write " +
                (step.kind == Kind::Expect
                     ? "of " + Printable(std::string_view(step.bytes).substr(step.pos))
                     : "to fail with " + step.bytes));
        }
        steps_.pop_front();
        RunActions();
    }
    if (steps_.empty()) {
        ++readsPastEnd_;
        if (onExhausted_) {
            onExhausted_();
        }
        return kReadSilent;
    }
    Step& step = steps_.front();
    int result = kReadSilent;
    switch (step.kind) {
    case Kind::Answer:
        // Each read delivers one byte, and the step leaves the queue with its last byte.
        byte = static_cast<std::uint8_t>(step.bytes[step.pos++]);
        result = kReadByte;
        if (step.pos == step.bytes.size()) {
            steps_.pop_front();
        }
        break;
    case Kind::Silent:
    case Kind::FailReads:
        result = step.kind == Kind::Silent ? kReadSilent : kReadFailed;
        if (--step.count == 0) {
            steps_.pop_front();
        }
        break;
    case Kind::Expect:
    case Kind::FailWrite:
    case Kind::Then:
        break; // handled above
    }
    return result;
}

void ScriptedPort::Escribepuerto(std::string_view text) {
    Write(text);
}

void ScriptedPort::Escribecaracter(std::uint8_t byte) {
    const char c = static_cast<char>(byte);
    Write(std::string_view(&c, 1));
}

void ScriptedPort::Write(std::string_view bytes) {
    RunActions();
    // A failing write throws before it is captured, so it adds no entry to Writes and does not
    // count in later write numbers.
    if (!steps_.empty() && steps_.front().kind == Kind::FailWrite) {
        const std::string message = std::move(steps_.front().bytes);
        steps_.pop_front();
        throw SerialError(message);
    }
    writes_.emplace_back(bytes);
    const std::size_t writeNumber = writes_.size();
    if (check_ == WriteCheck::Ignored) {
        // Serving a capture: what the system writes is only kept.
        while (!steps_.empty() && steps_.front().kind == Kind::Expect) {
            steps_.pop_front();
        }
        return;
    }
    for (std::size_t i = 0; i < bytes.size(); ++i) {
        if (steps_.empty() || steps_.front().kind != Kind::Expect) {
            // Once the expected bytes run out, the rest of the write is reported in one problem
            // and not compared further.
            problems_.push_back("write " + std::to_string(writeNumber) +
                                " not expected: " + Printable(bytes.substr(i)));
            return;
        }
        Step& step = steps_.front();
        // A wrong byte is recorded but still uses up its expected position, so matching stays in
        // step: expecting "AB" and writing "AC" gives one problem at byte 1 and ends the step.
        if (bytes[i] != step.bytes[step.pos]) {
            problems_.push_back("write " + std::to_string(writeNumber) + ", byte " +
                                std::to_string(i) + ": expected " +
                                Printable(std::string_view(step.bytes).substr(step.pos, 1)) +
                                ", written " + Printable(bytes.substr(i, 1)));
        }
        if (++step.pos == step.bytes.size()) {
            steps_.pop_front();
        }
    }
}

std::string ScriptedPort::Written() const {
    std::string all;
    for (const std::string& write : writes_) {
        all += write;
    }
    return all;
}

std::string ScriptedPort::Printable(std::string_view bytes) {
    std::string text;
    for (char c : bytes) {
        const auto value = static_cast<unsigned char>(c);
        if (value >= 0x20 && value < 0x7F) {
            text.push_back(c);
        } else {
            std::array<char, 8> hex{};
            // Eight bytes hold "<0x", two hex digits, ">" and the terminator.
            std::snprintf(hex.data(), hex.size(), "<0x%02X>", static_cast<unsigned>(value));
            text += hex.data();
        }
    }
    return text;
}

} // namespace kelvora
