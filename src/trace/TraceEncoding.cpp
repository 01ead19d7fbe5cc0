#include "trace/TraceEncoding.h"

#include "trace/ProtocolBytes.h"

#include <algorithm>
#include <cstdint>
#include <stdexcept>

namespace kelvora {

namespace {

constexpr std::uint8_t kWidthSwitch = 0x80; // raw: width 16 -> 8, and width 8 -> 4
constexpr std::int64_t kWord = 0xFFFF;
constexpr std::int64_t kPackedSwitchValue = 0x8000; // its bytes are 0x00 0x80: the switch

// Bytes the receiving side takes for the end of a record or of the packet, or for an
// escape: never sent raw inside a binary record.
constexpr bool IsControlByte(std::uint8_t b) {
    switch (b) {
    case 0x00: // NUL
    case 0x0A: // LF
    case 0x0D: // CR
    case static_cast<std::uint8_t>(kEscape):
    case static_cast<std::uint8_t>(kPacketStart):
    case static_cast<std::uint8_t>(kPacketEnd):
    case static_cast<std::uint8_t>(kTextEnd):
        return true;
    default:
        return false;
    }
}

void PutRaw(std::string& out, std::uint8_t b) {
    out += static_cast<char>(b);
}

// A byte the decoder reads back with the bits of `b`. A control byte goes as ESC followed
// by b XOR 0x80; every control byte is below 0x80, so it reads the same whether the
// decoder then takes it as unsigned (as after ESC) or signed (as a raw step byte).
void PutByte(std::string& out, std::uint8_t b) {
    if (IsControlByte(b)) {
        PutRaw(out, static_cast<std::uint8_t>(kEscape));
        PutRaw(out, static_cast<std::uint8_t>(b ^ 0x80U));
    } else {
        PutRaw(out, b);
    }
}

std::uint8_t LowByte(std::int64_t v) {
    return static_cast<std::uint8_t>(v & 0xFF);
}

bool FitsWord(std::int64_t v) {
    return v >= 0 && v <= kWord;
}

// A 16-bit little-endian value (the absolute format, and the start of formats 3 and 4).
void PutWord(std::string& out, std::int64_t v) {
    PutByte(out, LowByte(v));
    PutByte(out, LowByte(v >> 8));
}

// Whether one step byte can carry `step` (formats 3 and 4 in its 8-bit width):
// -128..127 as a signed byte (possibly escaped), 128..255 as ESC c, which the decoder
// reads as the unsigned c XOR 0x80. That c must not be a control byte itself, which rules
// out 128, 138, 141 and 155..158. In format 4 the byte -128 is the switch to 4 bits.
bool StepFits(std::int64_t step, bool minus128IsStep) {
    if (step >= -128 && step <= 127) {
        return step != -128 || minus128IsStep;
    }
    if (step >= 128 && step <= 255) {
        return !IsControlByte(static_cast<std::uint8_t>(LowByte(step) ^ 0x80U));
    }
    return false;
}

void PutStep(std::string& out, std::int64_t step) {
    if (step >= 128) {
        PutRaw(out, static_cast<std::uint8_t>(kEscape));
        PutRaw(out, static_cast<std::uint8_t>(LowByte(step) ^ 0x80U));
    } else {
        PutByte(out, LowByte(step));
    }
}

std::int64_t Difference(std::span<const std::int32_t> values, std::size_t i) {
    return static_cast<std::int64_t>(values[i]) - static_cast<std::int64_t>(values[i - 1]);
}

// Format 3: a start value and one step per further value, as far as `limit` values and as
// long as every step fits one step byte. Returns the number of values encoded; 0 when the
// first value cannot open a record (outside 0..65535).
std::size_t DifferentialRun(std::span<const std::int32_t> values, std::size_t limit,
                            std::string& out) {
    const std::size_t end = std::min(limit, values.size());
    if (end == 0 || !FitsWord(values[0])) {
        return 0;
    }
    PutWord(out, values[0]);
    std::size_t n = 1;
    for (; n < end; ++n) {
        const std::int64_t step = Difference(values, n);
        if (!StepFits(step, true)) {
            break;
        }
        PutStep(out, step);
    }
    return n;
}

constexpr std::int64_t kNibbleMin = -7; // -8 is the nibble that switches back to 8 bits
constexpr std::int64_t kNibbleMax = 7;

// How many values from `i` on (before `end`) have a second difference that fits a nibble,
// starting from the decoder's current slope.
std::size_t NibbleRun(std::span<const std::int32_t> values, std::size_t i, std::size_t end,
                      std::int64_t slope) {
    std::size_t count = 0;
    for (std::size_t j = i; j < end; ++j) {
        const std::int64_t difference = Difference(values, j);
        const std::int64_t second = difference - slope;
        if (second < kNibbleMin || second > kNibbleMax) {
            break;
        }
        slope = difference;
        ++count;
    }
    return count;
}

std::uint8_t Nibbles(std::int64_t high, std::int64_t low) {
    return static_cast<std::uint8_t>((static_cast<unsigned>(high) & 0xFU) << 4 |
                                     (static_cast<unsigned>(low) & 0xFU));
}

// Format 4. The first value goes in the 16-bit width, then lo 0 and the raw byte 0x80
// switch to 8 bits. From there each value is a first-difference byte, except that a run of
// values whose second differences fit nibbles (-7..7) goes in the 4-bit width when that
// takes fewer bytes, or when the step does not fit a byte:
// - raw 0x80 (step -128) enters 4 bits; each byte then carries two values;
// - a run that does not reach the end of the record is cut to an odd length and left with
//   a byte whose high nibble is its last value and whose low nibble is -8: the decoder
//   returns to 8 bits with no pending nibble. A high nibble of -8 (which would leave a
//   pending nibble and shift the byte stream) is never sent;
// - a run that reaches the end of the record may stay in 4 bits: CR ends the record there
//   too.
// Returns the number of values encoded; 0 when the first value cannot open a record.
std::size_t PackedRun(std::span<const std::int32_t> values, std::size_t limit, std::string& out) {
    const std::size_t end = std::min(limit, values.size());
    if (end == 0 || !FitsWord(values[0]) || values[0] == kPackedSwitchValue) {
        return 0;
    }
    PutWord(out, values[0]);
    PutByte(out, 0x00);
    PutRaw(out, kWidthSwitch);

    std::int64_t slope = 0; // the decoder's slope: the 16-bit width leaves it at 0
    std::size_t i = 1;
    while (i < end) {
        const std::size_t run = NibbleRun(values, i, end, slope);
        std::size_t nibbleValues = run;
        if (run > 0 && i + run < end && run % 2 == 0) {
            nibbleValues = run - 1; // leave with a value in the exit byte
        }
        const std::int64_t step = Difference(values, i);
        const bool stepFits = StepFits(step, false);
        const std::size_t nibbleBytes = 1 + (nibbleValues + 1) / 2;
        if (nibbleValues > 0 && (!stepFits || nibbleBytes < nibbleValues)) {
            PutRaw(out, kWidthSwitch);
            std::size_t j = 0;
            for (; j + 1 < nibbleValues; j += 2) {
                const std::int64_t first = Difference(values, i + j) - slope;
                const std::int64_t second =
                    Difference(values, i + j + 1) - Difference(values, i + j);
                PutByte(out, Nibbles(first, second));
                slope = Difference(values, i + j + 1);
            }
            if (j < nibbleValues) {
                PutByte(out, Nibbles(Difference(values, i + j) - slope, -8));
                slope = Difference(values, i + j);
            }
            i += nibbleValues;
            continue;
        }
        if (!stepFits) {
            break;
        }
        PutStep(out, step);
        slope = step;
        ++i;
    }
    return i;
}

[[noreturn]] void CannotSend(const char* format, std::int64_t value) {
    throw std::invalid_argument(std::string(format) + " cannot carry the value " +
                                std::to_string(value) + " here");
}

} // namespace

std::string EncodeAsciiPoints(std::span<const std::int32_t> values) {
    std::string out;
    for (std::size_t i = 0; i < values.size(); ++i) {
        if (i > 0) {
            out += ';';
        }
        out += std::to_string(values[i]);
    }
    return out;
}

std::string EncodeAbsolutePoints(std::span<const std::int32_t> values) {
    std::string out;
    out.reserve(values.size() * 2);
    for (const std::int32_t v : values) {
        if (!FitsWord(v)) {
            CannotSend("the absolute format", v);
        }
        PutWord(out, v);
    }
    return out;
}

std::string EncodeDifferentialPoints(std::span<const std::int32_t> values) {
    std::string out;
    const std::size_t n = DifferentialRun(values, values.size(), out);
    if (n < values.size()) {
        CannotSend("one differential record", values[n]);
    }
    return out;
}

std::string EncodePackedPoints(std::span<const std::int32_t> values) {
    std::string out;
    const std::size_t n = PackedRun(values, values.size(), out);
    if (n < values.size()) {
        CannotSend("one packed record", values[n]);
    }
    return out;
}

std::string EncodePointRecords(int format, std::string_view label,
                               std::span<const std::int32_t> values, std::size_t perRecord) {
    if (format < 1 || format > 4) {
        throw std::invalid_argument("point format " + std::to_string(format) + " does not exist");
    }
    const std::size_t limit = perRecord == 0 ? values.size() : perRecord;
    std::string out;
    std::size_t i = 0;
    while (i < values.size()) {
        const std::span<const std::int32_t> rest = values.subspan(i);
        const std::size_t take = std::min(limit, rest.size());
        std::string body;
        std::size_t n = take;
        std::string_view end = "\r\n";
        switch (format) {
        case 1:
            body = EncodeAsciiPoints(rest.first(take));
            break;
        case 2:
            body = EncodeAbsolutePoints(rest.first(take));
            end = "\n";
            break;
        case 3:
            n = DifferentialRun(rest, take, body);
            end = "\n";
            break;
        default:
            n = PackedRun(rest, take, body);
            break;
        }
        if (n == 0) {
            CannotSend(format == 3 ? "the start of a differential record"
                                   : "the start of a packed record",
                       rest[0]);
        }
        out += label;
        out += '=';
        out += body;
        out += end;
        i += n;
    }
    return out;
}

} // namespace kelvora
