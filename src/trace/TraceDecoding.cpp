#include "trace/TraceDecoding.h"

#include "trace/Numeric.h"

#include <algorithm>
#include <limits>

namespace kelvora {
namespace {

constexpr char kNul = '\0';
constexpr char kLf = '\n';
constexpr char kCr = '\r';
constexpr std::uint8_t kEsc = 0x1B;
constexpr std::uint8_t kRawLf = 0x0A;
constexpr std::uint8_t kRawCr = 0x0D;

// Offers with more points than this are refused.
constexpr float kMaxOfferedPoints = 800.0f;

bool IsDigit(char c) {
    return c >= '0' && c <= '9';
}
int DigitValue(char c) {
    return c - '0';
}

// A signed 4-bit number from the low half of `nibble`.
std::int32_t SignedNibble(std::uint32_t nibble) {
    const auto value = static_cast<std::int32_t>(nibble & 0x0Fu);
    return value >= 8 ? value - 16 : value;
}

// A signed 8-bit number from the low byte of `byte`.
std::int32_t SignedByte(std::uint32_t byte) {
    const auto value = static_cast<std::int32_t>(byte & 0xFFu);
    return value >= 128 ? value - 256 : value;
}

// Reads the bytes of a binary record one at a time, with the ESC escape. Every read
// reports whether a byte was there: the record may be cut by the end of the received
// bytes at any position, also between ESC and the byte it announces.
class ByteReader {
public:
    explicit ByteReader(std::string_view text) : text_(text) {}

    bool AtEnd() const { return pos_ >= text_.size(); }

    // The next byte as it came on the line, without consuming it.
    std::uint8_t PeekRaw() const { return static_cast<std::uint8_t>(text_[pos_]); }

    struct Byte {
        std::uint8_t value = 0; // the byte, after ESC handling
        bool escaped = false;   // it came as ESC c
    };

    // Consumes one byte (two for ESC c). False when the text ends first.
    bool Next(Byte& out) {
        if (AtEnd()) {
            return false;
        }
        const std::uint8_t raw = PeekRaw();
        ++pos_;
        if (raw != kEsc) {
            out = Byte{raw, false};
            return true;
        }
        if (AtEnd()) {
            return false;
        }
        out = Byte{static_cast<std::uint8_t>(PeekRaw() ^ 0x80u), true};
        ++pos_;
        return true;
    }

private:
    std::string_view text_;
    std::size_t pos_ = 0;
};

// The step a byte gives in the differential formats: an escaped byte is unsigned
// (0 to 255), any other byte signed (-128 to 127).
std::int32_t StepOf(const ByteReader::Byte& byte) {
    return byte.escaped ? static_cast<std::int32_t>(byte.value) : SignedByte(byte.value);
}

// Length of a field starting at `text`: up to the first character for which `isEnd`
// holds, the end of the text, or the first `kMaxValueLength` characters.
template <typename IsEnd> std::size_t FieldLength(std::string_view text, IsEnd isEnd) {
    const std::size_t limit = std::min(text.size(), kMaxValueLength);
    std::size_t i = 0;
    while (i < limit && !isEnd(text[i])) {
        ++i;
    }
    return i;
}

bool IsPairFieldEnd(char c) {
    return c == ';' || c == kLf;
}

// The first "R" or "L" of a data header before its LF: 1 right, 2 left, 0 neither.
int HeaderEye(std::string_view text) {
    for (char c : text) {
        if (c == kLf) {
            break;
        }
        if (c == 'R') {
            return 1;
        }
        if (c == 'L') {
            return 2;
        }
    }
    return 0;
}

// The fields of one format negotiation (trace or Z) that the offer tests read and write.
struct OfferSlot {
    std::int32_t& format;
    std::int32_t& pointCount;
    bool& chosen;
    std::string& descriptor;
};

// The offer tests shared by trace and Z offers (all but collecting the offer).
void ConsiderOffer(const TFrameJob& job, OfferSlot slot, std::string_view value) {
    if (value.size() >= 7 && value[6] == 'U') {
        return;
    }
    const NumberPair numbers = ParseNumberPair(value);
    const float f = numbers.first;
    const float n = numbers.second;
    if (job.defText == "SCN6REQ" && f == 1.0f) {
        return;
    }
    if (n > kMaxOfferedPoints) {
        return;
    }
    if (f == 2.0f || f == 4.0f) {
        return;
    }
    // Once the preferred format is in force it is not given up.
    const auto preferred = static_cast<float>(job.preferredFormat);
    if (slot.format == job.preferredFormat && f != preferred) {
        return;
    }
    // An offer with as many points as the accepted one replaces it.
    if (slot.chosen && static_cast<float>(slot.pointCount) > n) {
        return;
    }
    // An accepted trace offer for both eyes is not replaced by an offer for one eye
    // (Z offers look at the trace descriptor too).
    if (DescriptorEye(job.traceDescriptor, 4) == 'B' && DescriptorEye(value, 4) != 'B') {
        return;
    }
    slot.descriptor = std::string(value);
    slot.format = TruncToInt32(f);
    slot.pointCount = TruncToInt32(n);
    slot.chosen = true;
}

} // namespace

std::string ExtractValue(std::string_view text) {
    const std::size_t length =
        FieldLength(text, [](char c) { return c == kNul || c == kCr || c == kLf; });
    return std::string(text.substr(0, length));
}

float ParseNumber(std::string_view text, std::size_t maxChars) {
    const std::size_t limit = std::min(text.size(), maxChars);
    float accumulator = 0.0f;
    float divisor = 1.0f;
    bool separatorSeen = false;
    bool negative = false;
    for (std::size_t i = 0; i < limit; ++i) {
        const char c = text[i];
        if (IsDigit(c)) {
            const auto digit = static_cast<float>(DigitValue(c));
            if (!separatorSeen) {
                accumulator = accumulator * 10.0f;
                accumulator = accumulator + digit;
            } else {
                accumulator = accumulator + digit / divisor;
                divisor = divisor * 10.0f;
            }
        } else if (c == '.' || c == ',') {
            separatorSeen = true;
            divisor = 10.0f;
        } else if (c == '-') {
            negative = true;
        } else if (c == kLf || c == ';') {
            break;
        }
        // Anything else (CR, blanks, letters, NUL) is skipped.
    }
    return negative ? -accumulator : accumulator;
}

float ParseSingle(std::string_view text) {
    const std::size_t length =
        FieldLength(text, [](char c) { return c == ';' || c == kLf || c == kCr; });
    return ParseNumber(text, length);
}

NumberPair ParseNumberPair(std::string_view text) {
    NumberPair result;
    const std::size_t firstLength = FieldLength(text, IsPairFieldEnd);
    result.first = ParseNumber(text, firstLength);
    if (firstLength >= text.size() || text[firstLength] == kLf) {
        // A single value gives both eyes the same value.
        result.second = result.first;
        return result;
    }
    // The second field starts after the character that ended the first: the ";", or the
    // 21st character when the first field filled its 20 characters.
    const std::string_view rest = text.substr(firstLength + 1);
    result.second = ParseNumber(rest, FieldLength(rest, IsPairFieldEnd));
    return result;
}

char DescriptorEye(std::string_view text, int field) {
    int count = 1;
    for (char c : text) {
        if (c == kLf) {
            break;
        }
        if (c == ';') {
            ++count;
        } else if (count == field && (c == 'B' || c == 'R' || c == 'L')) {
            return c;
        }
    }
    return 'R';
}

void OfferTraceFormat(TFrameJob& job, std::string_view value) {
    job.offeredFormats.append(value);
    ConsiderOffer(
        job,
        OfferSlot{job.traceFormat, job.tracePointCount, job.traceFormatChosen, job.traceDescriptor},
        value);
}

void OfferZFormat(TFrameJob& job, std::string_view value) {
    ConsiderOffer(job, OfferSlot{job.zFormat, job.zPointCount, job.zFormatChosen, job.zDescriptor},
                  value);
}

void BeginTraceRecords(TFrameJob& job, std::string_view text) {
    job.radiiStored = 0;
    job.recordKind = static_cast<std::int32_t>(RecordKind::Radii);
    const NumberPair numbers = ParseNumberPair(text);
    job.traceFormat = TruncToInt32(numbers.first);
    job.tracePointCount = TruncToInt32(numbers.second);
    // An eye field "B" (or none) leaves the eye and the traced flags as they were.
    const int eye = HeaderEye(text);
    if (eye == 1) {
        job.recordEye = 1;
        job.rightTraced = true;
    } else if (eye == 2) {
        job.recordEye = 2;
        job.leftTraced = true;
    }
    job.radiiReceipt[EyeIndex(job.recordEye)] =
        PointReceipt{job.tracePointCount, job.traceFormat, 0, 0};
}

void BeginHeightRecords(TFrameJob& job, std::string_view text) {
    job.heightsStored = 0;
    job.recordKind = static_cast<std::int32_t>(RecordKind::Heights);
    const NumberPair numbers = ParseNumberPair(text);
    job.zFormat = TruncToInt32(numbers.first);
    job.zPointCount = TruncToInt32(numbers.second);
    const int eye = HeaderEye(text);
    if (eye != 0) {
        job.recordEye = eye;
    }
    job.heightsReceipt[EyeIndex(job.recordEye)] = PointReceipt{job.zPointCount, job.zFormat, 0, 0};
}

void StorePoint(TFrameJob& job, std::int32_t value) {
    const std::size_t eye = EyeIndex(job.recordEye);
    if (job.recordKind == static_cast<std::int32_t>(RecordKind::Radii)) {
        PointReceipt& receipt = job.radiiReceipt[eye];
        if (job.radiiStored >= 0 && job.radiiStored < kRadiusStoreLimit) {
            job.RadiiOf(job.recordEye)[static_cast<std::size_t>(job.radiiStored)] = value;
            ++job.radiiStored;
            receipt.stored = job.radiiStored;
        } else if (receipt.dropped < std::numeric_limits<std::int32_t>::max()) {
            ++receipt.dropped;
        }
        return;
    }
    PointReceipt& receipt = job.heightsReceipt[eye];
    if (job.heightsStored >= 0 && job.heightsStored < kHeightStoreLimit) {
        job.HeightsOf(job.recordEye)[static_cast<std::size_t>(job.heightsStored)] = value;
        ++job.heightsStored;
        receipt.stored = job.heightsStored;
    } else if (receipt.dropped < std::numeric_limits<std::int32_t>::max()) {
        ++receipt.dropped;
    }
}

void DecodeAsciiPoints(TFrameJob& job, std::string_view text) {
    // Unsigned so that a long digit string wraps in 32 bits instead of overflowing.
    std::uint32_t value = 0;
    for (char c : text) {
        if (c == kNul) {
            return;
        }
        if (c == ';') {
            StorePoint(job, static_cast<std::int32_t>(value));
            value = 0;
        } else if (c == kCr || c == kLf) {
            StorePoint(job, static_cast<std::int32_t>(value));
            return;
        } else if (IsDigit(c)) {
            value = value * 10u + static_cast<std::uint32_t>(DigitValue(c));
        }
    }
    // The text ended without CR or LF: the record never ended, the pending value is lost.
}

void DecodeAbsolutePoints(TFrameJob& job, std::string_view text) {
    ByteReader reader(text);
    while (!reader.AtEnd() && reader.PeekRaw() != kRawLf) {
        ByteReader::Byte lo;
        ByteReader::Byte hi;
        if (!reader.Next(lo) || !reader.Next(hi)) {
            return;
        }
        StorePoint(job, static_cast<std::int32_t>(hi.value) * 256 + lo.value);
    }
}

void DecodeDifferentialPoints(TFrameJob& job, std::string_view text) {
    ByteReader reader(text);
    ByteReader::Byte lo;
    ByteReader::Byte hi;
    if (!reader.Next(lo) || !reader.Next(hi)) {
        return;
    }
    std::int32_t value = static_cast<std::int32_t>(hi.value) * 256 + lo.value;
    StorePoint(job, value);
    while (!reader.AtEnd() && reader.PeekRaw() != kRawLf) {
        ByteReader::Byte step;
        if (!reader.Next(step)) {
            return;
        }
        value = WrapAdd(value, StepOf(step));
        StorePoint(job, value);
    }
}

void DecodePackedPoints(TFrameJob& job, std::string_view text) {
    enum class Width { Sixteen, Eight, Four };
    ByteReader reader(text);
    Width width = Width::Sixteen;
    std::int32_t value = 0;
    std::int32_t slope = 0;
    bool nibblePending = false;
    std::uint32_t pendingNibble = 0;

    while (!reader.AtEnd()) {
        if (width == Width::Sixteen) {
            // Absolute values; this width has no end byte.
            ByteReader::Byte lo;
            ByteReader::Byte hi;
            if (!reader.Next(lo) || !reader.Next(hi)) {
                return;
            }
            if (lo.value == 0 && hi.value == 0x80 && !hi.escaped) {
                width = Width::Eight;
                nibblePending = false;
                continue;
            }
            value = static_cast<std::int32_t>(hi.value) * 256 + lo.value;
            StorePoint(job, value);
            continue;
        }

        if (reader.PeekRaw() == kRawCr) {
            return;
        }
        ByteReader::Byte byte;
        if (!reader.Next(byte)) {
            return;
        }

        if (width == Width::Eight) {
            // First differences, shifted by half a byte while a nibble is pending.
            std::int32_t step = StepOf(byte);
            if (nibblePending) {
                step = SignedByte((pendingNibble << 4) | (byte.value >> 4u));
                pendingNibble = byte.value & 0x0Fu;
            }
            if (step == -128) {
                width = Width::Four; // a pending nibble is dropped
                nibblePending = false;
                continue;
            }
            value = WrapAdd(value, step);
            slope = step;
            StorePoint(job, value);
            continue;
        }

        // Width four: each nibble changes the slope (second differences).
        const std::uint32_t highBits = byte.value >> 4u;
        const std::uint32_t lowBits = byte.value & 0x0Fu;
        const std::int32_t high = SignedNibble(highBits);
        if (high == -8) {
            width = Width::Eight;
            nibblePending = true;
            pendingNibble = lowBits;
            continue;
        }
        slope = WrapAdd(slope, high);
        value = WrapAdd(value, slope);
        StorePoint(job, value);
        const std::int32_t low = SignedNibble(lowBits);
        if (low == -8) {
            width = Width::Eight;
            nibblePending = false;
            continue;
        }
        slope = WrapAdd(slope, low);
        value = WrapAdd(value, slope);
        StorePoint(job, value);
    }
}

void DecodePoints(TFrameJob& job, std::int32_t format, std::string_view text) {
    switch (format) {
    case 1:
        DecodeAsciiPoints(job, text);
        break;
    case 2:
        DecodeAbsolutePoints(job, text);
        break;
    case 3:
        DecodeDifferentialPoints(job, text);
        break;
    case 4:
        DecodePackedPoints(job, text);
        break;
    default:
        break;
    }
}

bool DecodeScalarRecord(TFrameJob& job, std::string_view record) {
    const auto valueAfter = [record](std::size_t offset) {
        return offset <= record.size() ? record.substr(offset) : std::string_view{};
    };
    const auto storePair = [](std::array<float, 2>& field, NumberPair numbers) {
        // Both eyes are always overwritten, also with 0.
        field = {numbers.first, numbers.second};
    };

    if (record.starts_with("DEF=")) {
        job.defText = ExtractValue(valueAfter(4));
    } else if (record.starts_with("DBL=")) {
        job.dbl = ParseSingle(valueAfter(4));
    } else if (record.starts_with("_BTFF=")) {
        // Read like the other scalars; nothing uses the value.
        static_cast<void>(ParseSingle(valueAfter(6)));
    } else if (record.starts_with("CIRC=")) {
        storePair(job.circ, ParseNumberPair(valueAfter(5)));
    } else if (record.starts_with("FCRV=")) {
        storePair(job.fcrv, ParseNumberPair(valueAfter(5)));
    } else if (record.starts_with("HBOX=")) {
        storePair(job.hbox, ParseNumberPair(valueAfter(5)));
    } else if (record.starts_with("VBOX=")) {
        storePair(job.vbox, ParseNumberPair(valueAfter(5)));
    } else if (record.starts_with("FTYP=")) {
        // Truncated toward zero, then its low 8 bits as a signed frame type code.
        const std::int32_t whole = TruncToInt32(ParseSingle(valueAfter(5)));
        job.ftyp = static_cast<std::int8_t>(SignedByte(static_cast<std::uint32_t>(whole)));
    } else if (record.starts_with("ZTILT=")) {
        // The value text begins at the "=", which the number reader skips.
        const float tilt = ParseNumberPair(valueAfter(5)).first;
        if (tilt != 0.0f) {
            job.ztilt = tilt;
        }
    } else {
        return false;
    }
    return true;
}

} // namespace kelvora
