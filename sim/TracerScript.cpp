/*
 * Builds the bytes a simulated tracer sends: frame outlines as radius functions, traced radii and
 * sphere heights in 1/100 mm, OMA record texts and packets, and the HOYA binary block. RightRadius
 * turns a FrameShape into the right eye's radius, and TraceRadii samples and mirrors it for the
 * left eye. Those radii feed both the OMA point records (EyeRecords) and the HOYA block
 * (PutHoyaEye). OmaSession fields choose which records DataText writes and how each text record
 * ends. Every function is pure, with no shared state.
 */
#include "sim/TracerScript.h"

#include "link/PacketCrc.h"
#include "trace/HoyaTrace.h"
#include "trace/TraceEncoding.h"

#include <algorithm>
#include <charconv>
#include <cmath>
#include <cstdio>
#include <numbers>

namespace kelvora {
namespace {

constexpr double kTwoPi = 2.0 * std::numbers::pi;

// The built-in lens outline: a rounded rectangle (a superellipse 52.8 x 38 mm) whose
// lower nasal quarter is drawn in by up to 3.5 %, as lens shapes taper toward the nose pad.
double FrameOutline(double angle) {
    // Half extents in mm (52.8 x 38 overall); an exponent above 2 squares the ellipse off toward a
    // rounded rectangle.
    constexpr double kHalfWidth = 26.4;
    constexpr double kHalfHeight = 19.0;
    constexpr double kExponent = 2.6;
    const double c = std::cos(angle);
    const double s = std::sin(angle);
    // Polar radius of the superellipse |x/a|^n + |y/b|^n = 1 along direction (c, s): 26.4 at angle
    // 0, 19 at pi/2.
    const double base = 1.0 / std::pow(std::pow(std::fabs(c) / kHalfWidth, kExponent) +
                                           std::pow(std::fabs(s) / kHalfHeight, kExponent),
                                       1.0 / kExponent);
    // Only the half with cos > 0 (toward angle 0) is drawn in; elsewhere the factor is 1. At angle
    // 0 the factor is 1 - 0.07 / 2 = 0.965, so the radius is 26.4 * 0.965 = 25.476 mm.
    const double nasal = std::max(0.0, c);
    return base * (1.0 - 0.07 * nasal * nasal * (1.0 - s) / 2.0);
}

// The table's radius in mm at `angle`, linear between the two neighbouring points.
double TableRadius(const std::vector<std::int32_t>& table, double angle) {
    // An empty table gives 0 mm.
    if (table.empty()) {
        return 0.0;
    }
    const double count = static_cast<double>(table.size());
    // Position in table steps: with 4 points, angle pi/4 gives 0.5, halfway between points 0 and
    // 1. fmod keeps it below the count, and a negative angle is wrapped up, so -pi/2 gives 3.
    double position = std::fmod(angle / kTwoPi * count, count);
    if (position < 0.0) {
        position += count;
    }
    const double lower = std::floor(position);
    const double fraction = position - lower;
    // The clamp keeps i a valid index even if the wrapped position comes out equal to the count.
    const std::size_t i = std::min(static_cast<std::size_t>(lower), table.size() - 1);
    // The point after the last is point 0, which closes the outline.
    const std::size_t next = (i + 1) % table.size();
    // Table entries are 1/100 mm; the result is in mm.
    return (table[i] * (1.0 - fraction) + table[next] * fraction) * 0.01;
}

double RightRadius(const FrameShape& shape, double angle) {
    switch (shape.kind) {
    case ShapeKind::Table:
        return TableRadius(shape.table, angle);
    case ShapeKind::Circle:
        return shape.a;
    case ShapeKind::Ellipse: {
        // Polar form of (x/a)^2 + (y/b)^2 = 1: with a = 26 and b = 19 it gives 26 at angle 0 and
        // 19 at pi/2.
        const double c = std::cos(angle) / shape.a;
        const double s = std::sin(angle) / shape.b;
        return 1.0 / std::sqrt(c * c + s * s);
    }
    // Frame, and any kind not listed, falls through to the built-in outline.
    case ShapeKind::Frame:
        break;
    }
    return FrameOutline(angle);
}

// Millimetres to the nearest 1/100 mm, saturating.
std::int32_t Hundredths(double millimetres) {
    // Example: 25.476 mm gives 2548. NaN becomes 0, and values beyond the int32 range are held at
    // its ends before the cast.
    const double value = std::round(millimetres * 100.0);
    if (std::isnan(value)) {
        return 0;
    }
    return static_cast<std::int32_t>(std::clamp(value, -2147483648.0, 2147483647.0));
}

std::optional<double> ParseSize(std::string_view text) {
    double value = 0.0;
    // The whole text must be one number, finite and above zero. An empty text, trailing characters
    // such as "mm", zero or a negative size all give nothing.
    const auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), value);
    if (error != std::errc{} || end != text.data() + text.size() || !std::isfinite(value) ||
        value <= 0.0) {
        return std::nullopt;
    }
    return value;
}

// A number as the tracer writes it: fixed point, at most three decimals, no trailing zeros.
std::string Number(double value) {
    std::array<char, 64> text{};
    // Three decimals are printed, then trailing zeros and a bare point are removed: 2.500 becomes
    // 2.5, and 3.000 becomes 3.
    std::snprintf(text.data(), text.size(), "%.3f", value);
    std::string out(text.data());
    if (out.find('.') != std::string::npos) {
        out.erase(out.find_last_not_of('0') + 1);
        if (out.back() == '.') {
            out.pop_back();
        }
    }
    // A small negative value prints as -0.000 and is stripped to -0, which is written as 0.
    return out == "-0" ? "0" : out;
}

// Right value first, joined by ';' as in "26.4;26".
std::string Pair(const EyePair& pair) {
    return Number(pair.right) + ";" + Number(pair.left);
}

// Both, and any value not listed, gives 'B'.
char EyeLetter(TracedEyes eyes) {
    switch (eyes) {
    case TracedEyes::Right:
        return 'R';
    case TracedEyes::Left:
        return 'L';
    case TracedEyes::Both:
        break;
    }
    return 'B';
}

// Offer records always end in plain CR LF, because nulInRecords touches only the data packet.
// TRCFMT offers come before ZFMT offers.
std::string OfferRecords(const OmaSession& session) {
    std::string text;
    for (const std::string& offer : TraceOffers(session)) {
        text += "TRCFMT=" + offer + "\r\n";
    }
    for (const std::string& offer : ZOffers(session)) {
        text += "ZFMT=" + offer + "\r\n";
    }
    return text;
}

// The session's own count when set. Otherwise 10 for format 1, and for other formats the whole eye
// in one record. The count is at least 1, so an empty eye still gets a positive count.
std::size_t PerRecord(const OmaSession& session, int format, int count) {
    if (session.perRecord > 0) {
        return session.perRecord;
    }
    return format == 1 ? 10 : static_cast<std::size_t>(std::max(count, 1));
}

// The end of a text record of the data packet.
std::string_view RecordEnd(const OmaSession& session) {
    // The NUL ending is given an explicit length of 3, because a view built from a literal
    // starting with NUL would stop there and be empty.
    return session.nulInRecords ? std::string_view("\0\r\n", 3) : std::string_view("\r\n");
}

// Point records; ASCII records are text records and end as RecordEnd says.
std::string PointRecords(const OmaSession& session, int format, std::string_view label,
                         const std::vector<std::int32_t>& values) {
    std::string records = EncodePointRecords(
        format, label, values, PerRecord(session, format, static_cast<int>(values.size())));
    // Only ASCII point records are text records, so only they take the NUL ending. Every other
    // case returns the encoder's output unchanged.
    if (format != 1 || !session.nulInRecords) {
        return records;
    }
    std::string text;
    // Each CR LF of the encoded text is replaced by RecordEnd, and a last piece with no CR LF is
    // copied without an ending. When find returns npos, end becomes the size and at jumps past it,
    // which ends the loop.
    for (std::size_t at = 0; at < records.size();) {
        const std::size_t end = std::min(records.find("\r\n", at), records.size());
        text.append(records, at, end - at);
        if (end < records.size()) {
            text += RecordEnd(session);
        }
        at = end + 2;
    }
    return text;
}

// Eye 1 is lettered R and any other eye L. The radii's TRCFMT= header and R records come first,
// then, only with a base curve, the heights' ZFMT= header and Z records.
std::string EyeRecords(const OmaSession& session, int eye) {
    const char letter = eye == 1 ? 'R' : 'L';
    const std::string_view end = RecordEnd(session);
    const std::vector<std::int32_t> radii = TraceRadii(session.shape, eye, session.points);
    // declaredPoints changes only the count the header states; the records still carry
    // session.points radii, so the two can disagree.
    std::string text =
        "TRCFMT=" + FormatDescriptor(session.traceFormat,
                                     session.declaredPoints.value_or(session.points), letter);
    text += end;
    text += PointRecords(session, session.traceFormat, "R", radii);
    if (session.baseCurve) {
        // Heights follow zPoints when it is set, so the Z records can hold a different count than
        // the R records.
        const int count = HeightPoints(session);
        const std::vector<std::int32_t> heights =
            SphereHeights(session.shape, eye, count, *session.baseCurve);
        text += "ZFMT=" +
                FormatDescriptor(session.zFormat, session.declaredPoints.value_or(count), letter);
        text += end;
        text += PointRecords(session, session.zFormat, "Z", heights);
    }
    return text;
}

std::string PadRecords(const OmaSession& session) {
    constexpr std::string_view kDigits = "0123456789";
    constexpr std::string_view kLabel = "_PAD=";
    // Records needed, rounded up: padBytes 100 gives (100 + 79) / 80 = 2 records, and 0 gives
    // none.
    const std::size_t records = (session.padBytes + kPadRecordSize - 1) / kPadRecordSize;
    std::string record(kLabel);
    // Filler runs to 78 bytes, so each record is 80 bytes with CR LF, or 81 with the NUL ending.
    // The digit is the position mod 10, so the record reads "_PAD=56789012...".
    while (record.size() < kPadRecordSize - 2) {
        record += kDigits[record.size() % kDigits.size()];
    }
    record += RecordEnd(session);
    std::string text;
    text.reserve(records * record.size());
    for (std::size_t i = 0; i < records; ++i) {
        text += record;
    }
    return text;
}

// Bytes past the block's end are dropped, so a large identifierPosition cuts off the block's tail
// instead of growing it.
void Put(std::string& block, std::size_t index, std::uint8_t byte) {
    if (index < block.size()) {
        block[index] = static_cast<char>(byte);
    }
}

// Low byte first: 2600 (0x0A28) is written as 0x28, then 0x0A.
void PutU16(std::string& block, std::size_t index, std::uint16_t value) {
    Put(block, index, static_cast<std::uint8_t>(value & 0xFFu));
    Put(block, index + 1, static_cast<std::uint8_t>(value >> 8));
}

// Needs at least one radius. The start radius takes offset and offset + 1, and step k takes offset
// + 1 + k, so the steps follow the start without a gap.
void PutHoyaEye(std::string& block, std::size_t offset, const std::vector<std::int32_t>& radii) {
    std::int32_t value = std::clamp(radii.front(), 0, 65535);
    PutU16(block, offset, static_cast<std::uint16_t>(value));
    for (std::size_t k = 1; k < radii.size(); ++k) {
        // A step is taken from the running value, not from the previous radius, so a clamped step
        // is made up later. Radii 2600, 2800, 2800 give steps 127 then 73, and the running value
        // goes 2727, then 2800.
        const std::int32_t step = std::clamp(radii[k] - value, -128, 127);
        value += step;
        Put(block, offset + 1 + k, static_cast<std::uint8_t>(step & 0xFF));
    }
}

// Horizontal extent in mm of the traced points, point i at angle i * 2 * pi / N. The first point
// seeds both ends, and an empty list gives 0.
double BoxWidth(const std::vector<std::int32_t>& radii) {
    double minX = 0.0;
    double maxX = 0.0;
    for (std::size_t i = 0; i < radii.size(); ++i) {
        const double x =
            std::cos(kTwoPi * static_cast<double>(i) / static_cast<double>(radii.size())) *
            radii[i] * 0.01;
        minX = i == 0 ? x : std::min(minX, x);
        maxX = i == 0 ? x : std::max(maxX, x);
    }
    return maxX - minX;
}

} // namespace

// Prefixes are matched literally, and 7 and 8 are the lengths of "circle:" and "ellipse:". Kind
// Frame is the default FrameShape.
std::optional<FrameShape> ParseFrameShape(std::string_view text) {
    if (text == "frame") {
        return FrameShape{};
    }
    if (text.starts_with("circle:")) {
        if (const std::optional<double> radius = ParseSize(text.substr(7))) {
            return FrameShape{ShapeKind::Circle, *radius, *radius, {}};
        }
        return std::nullopt;
    }
    if (text.starts_with("ellipse:")) {
        const std::string_view sizes = text.substr(8);
        // Both sizes are required: "ellipse:30" has no comma, and "ellipse:30,20,1" fails because
        // its second part is "20,1".
        const std::size_t comma = sizes.find(',');
        if (comma == std::string_view::npos) {
            return std::nullopt;
        }
        const std::optional<double> a = ParseSize(sizes.substr(0, comma));
        const std::optional<double> b = ParseSize(sizes.substr(comma + 1));
        if (a && b) {
            return FrameShape{ShapeKind::Ellipse, *a, *b, {}};
        }
    }
    return std::nullopt;
}

std::optional<FrameShape> ParseRadiusTable(std::string_view text, std::string& error) {
    FrameShape shape{ShapeKind::Table, 0.0, 0.0, {}};
    // Blank and comment lines are counted too, so an error names the line as it stands in the
    // text.
    std::size_t lineNumber = 0;
    while (!text.empty()) {
        const std::size_t end = text.find('\n');
        std::string_view line = text.substr(0, end);
        // A last line without a newline is still read; after it the rest is empty and the loop
        // ends.
        text = end == std::string_view::npos ? std::string_view() : text.substr(end + 1);
        ++lineNumber;
        // Trailing whitespace goes first, which also removes the CR of a CR LF ending.
        while (!line.empty() &&
               (line.back() == '\r' || line.back() == ' ' || line.back() == '\t')) {
            line.remove_suffix(1);
        }
        while (!line.empty() && (line.front() == ' ' || line.front() == '\t')) {
            line.remove_prefix(1);
        }
        if (line.empty() || line.front() == '#') {
            continue;
        }
        int value = 0;
        // The trimmed line must be one decimal integer, so "2600 mm", "+2600" and "26.5" are
        // rejected, as is any value outside 1 to 65535.
        const auto [stop, failure] = std::from_chars(line.data(), line.data() + line.size(), value);
        if (failure != std::errc{} || stop != line.data() + line.size() || value < 1 ||
            value > 65535) {
            error = "line " + std::to_string(lineNumber) +
                    ": expected a radius in 1/100 mm (1 to 65535): " + std::string(line);
            return std::nullopt;
        }
        // Checked before the push, so exactly kMaxTablePoints radii are accepted and one more
        // fails.
        if (shape.table.size() == kMaxTablePoints) {
            error = "more than " + std::to_string(kMaxTablePoints) + " radii";
            return std::nullopt;
        }
        shape.table.push_back(value);
    }
    // A text of only comments or blank lines also fails here.
    if (shape.table.size() < kMinTablePoints) {
        error = "fewer than " + std::to_string(kMinTablePoints) + " radii";
        return std::nullopt;
    }
    return shape;
}

std::optional<EyePair> ParseEyePairText(std::string_view text) {
    const auto number = [](std::string_view part) -> std::optional<double> {
        double value = 0.0;
        const auto [end, error] = std::from_chars(part.data(), part.data() + part.size(), value);
        // Unlike the shape sizes, zero and negative values are accepted; an empty part is rejected
        // outright.
        if (part.empty() || error != std::errc{} || end != part.data() + part.size() ||
            !std::isfinite(value)) {
            return std::nullopt;
        }
        return value;
    };
    // The text splits at the first ',' or ';'. With no separator the right value serves both eyes;
    // "1,2,3" fails because its left part "2,3" is not one number.
    const std::size_t split = text.find_first_of(",;");
    const std::optional<double> right = number(text.substr(0, split));
    const std::optional<double> left =
        split == std::string_view::npos ? right : number(text.substr(split + 1));
    if (!right || !left) {
        return std::nullopt;
    }
    return EyePair{*right, *left};
}

double ShapeRadius(const FrameShape& shape, int eye, double angle) {
    // The left eye's radius at an angle is the right eye's at pi - angle, the mirror about the
    // vertical axis. Any eye other than 1 counts as the left.
    return RightRadius(shape, eye == 1 ? angle : std::numbers::pi - angle);
}

std::vector<std::int32_t> TraceRadii(const FrameShape& shape, int eye, int points) {
    // A negative count gives no points.
    const std::size_t n = static_cast<std::size_t>(std::max(points, 0));
    std::vector<std::int32_t> radii(n);
    for (std::size_t i = 0; i < n; ++i) {
        radii[i] = Hundredths(
            RightRadius(shape, kTwoPi * static_cast<double>(i) / static_cast<double>(n)));
    }
    // The right eye's radii are computed first; for the right eye, or with no points, they are the
    // result.
    if (eye == 1 || n == 0) {
        return radii;
    }
    if (n % 2 == 0) {
        // The exact mirror of the right eye's points, as the receiving side mirrors.
        std::vector<std::int32_t> left(n);
        for (std::size_t i = 0; i < n; ++i) {
            // Left point i takes right point (n/2 - i) mod n, the one at pi - angle_i; adding n
            // keeps the unsigned index from going below zero. With n = 4 this gives left[0] =
            // radii[2], left[1] = radii[1], left[2] = radii[0] and left[3] = radii[3].
            left[i] = radii[(n / 2 + n - i) % n];
        }
        return left;
    }
    // With an odd count, pi - angle_i falls between grid points, so the left eye is evaluated from
    // the shape directly.
    for (std::size_t i = 0; i < n; ++i) {
        radii[i] = Hundredths(
            ShapeRadius(shape, eye, kTwoPi * static_cast<double>(i) / static_cast<double>(n)));
    }
    return radii;
}

std::vector<std::int32_t> SphereHeights(const FrameShape& shape, int eye, int points,
                                        double baseCurve) {
    // Sphere radius in mm: base curve 5.25 gives 100 mm.
    const double sphere = 525.0 / baseCurve;
    const std::vector<std::int32_t> radii = TraceRadii(shape, eye, points);
    std::vector<std::int32_t> heights(radii.size());
    for (std::size_t i = 0; i < radii.size(); ++i) {
        // The radius is held at the sphere's radius so the root never takes a negative; such
        // points get height R. With R = 100 and r = 30 mm the height is 100 - sqrt(10000 - 900) =
        // 4.606 mm, stored as 461.
        const double r = std::min(radii[i] * 0.01, sphere);
        heights[i] = Hundredths(sphere - std::sqrt(sphere * sphere - r * r));
    }
    return heights;
}

int HeightPoints(const OmaSession& session) {
    return session.zPoints > 0 ? session.zPoints : session.points;
}

// The session's own offers as given; otherwise one offer for the data's format, such as
// "1;400;E;B;F" for format 1, 400 points and both eyes.
std::vector<std::string> TraceOffers(const OmaSession& session) {
    if (!session.traceOffers.empty()) {
        return session.traceOffers;
    }
    return {FormatDescriptor(session.traceFormat, session.points, EyeLetter(session.eyes))};
}

std::vector<std::string> ZOffers(const OmaSession& session) {
    // Offers that are given are returned even without a base curve. With neither, there are no
    // offers, since heights are only sent with a base curve.
    if (!session.zOffers.empty() || !session.baseCurve) {
        return session.zOffers;
    }
    return {FormatDescriptor(session.zFormat, HeightPoints(session), EyeLetter(session.eyes))};
}

bool OffersInRequest(const OmaSession& session) {
    // Without the init exchange, the init answer that carries the offers is never sent, so the job
    // request carries them.
    return session.offersInRequest || !session.initExchange;
}

std::string FormatDescriptor(int format, int points, char eye) {
    return std::to_string(format) + ";" + std::to_string(points) + ";E;" + eye + ";F";
}

std::string InitRequestText() {
    return "REQ=INI\r\n";
}

std::string InitAnswerText(const OmaSession& session) {
    return "ANS=INI\r\nDEF=" + session.def + "\r\n" + OfferRecords(session);
}

std::string JobRequestText(const OmaSession& session) {
    std::string text =
        "REQ=" + session.request + "\r\nJOB=" + session.job + "\r\nMODEL=" + session.model + "\r\n";
    if (OffersInRequest(session)) {
        text += OfferRecords(session);
    }
    return text;
}

std::string DataText(const OmaSession& session) {
    std::string text;
    // The ending is fetched once, and every scalar record goes through this lambda, so each one
    // follows nulInRecords.
    const auto record = [&text, end = RecordEnd(session)](const std::string& content) {
        text += content;
        text += end;
    };
    // ANS and JOB always come first. DBL, HBOX, VBOX, FCRV, CIRC, FTYP and ZTILT follow in that
    // order, each only when set.
    record("ANS=" + session.request);
    record("JOB=" + session.job);
    if (session.dbl) {
        record("DBL=" + Number(*session.dbl));
    }
    if (session.hbox) {
        record("HBOX=" + Pair(*session.hbox));
    }
    if (session.vbox) {
        record("VBOX=" + Pair(*session.vbox));
    }
    if (session.fcrv) {
        record("FCRV=" + Pair(*session.fcrv));
    }
    if (session.circ) {
        record("CIRC=" + Pair(*session.circ));
    }
    if (session.ftyp) {
        record("FTYP=" + std::to_string(*session.ftyp));
    }
    if (session.ztilt) {
        record("ZTILT=" + Number(*session.ztilt));
    }
    // The right eye is written before the left: Both sends eye 1 and eye 2, Right only eye 1, and
    // Left only eye 2.
    if (session.eyes != TracedEyes::Left) {
        text += EyeRecords(session, 1);
    }
    if (session.eyes != TracedEyes::Right) {
        text += EyeRecords(session, 2);
    }
    // After the eyes, so that a receive buffer that keeps only the packet's beginning
    // still holds the whole frame.
    text += PadRecords(session);
    return text;
}

// The init packets come first and only with initExchange; the job request and the data packet are
// always sent.
std::vector<std::string> OmaSessionPackets(const OmaSession& session) {
    std::vector<std::string> packets;
    if (session.initExchange) {
        packets.push_back(FramePacket(InitRequestText()));
        packets.push_back(FramePacket(InitAnswerText(session)));
    }
    packets.push_back(FramePacket(JobRequestText(session)));
    packets.push_back(FramePacket(DataText(session)));
    return packets;
}

std::string OmaCapture(const OmaSession& session) {
    std::string capture;
    for (const std::string& packet : OmaSessionPackets(session)) {
        capture += packet;
    }
    return capture;
}

std::array<std::uint16_t, 2> HoyaDblTerms(const FrameShape& shape, double dbl) {
    // The mean of both eyes' box widths, each from kHoyaPoints radii, in mm.
    const double meanBox = (BoxWidth(TraceRadii(shape, 1, kHoyaPoints)) +
                            BoxWidth(TraceRadii(shape, 2, kHoyaPoints))) *
                           0.5;
    // Bridge plus mean box in 1/100 mm, rounded and held to 0..131070, twice the largest uint16,
    // so each half fits. The right term is the floor of half and the left the rest, so they sum to
    // the total: dbl 18 with mean box 50.01 gives 6801, split 3400 and 3401.
    const double total = std::clamp(std::round((dbl + meanBox) * 100.0), 0.0, 131070.0);
    const auto right = static_cast<std::uint16_t>(std::floor(total / 2.0));
    const auto left = static_cast<std::uint16_t>(total - right);
    return {right, left};
}

std::string HoyaBlock(const HoyaSession& session) {
    // A zero-filled block; every write below goes through Put, so offsets past its end are
    // dropped.
    std::string block(kHoyaBlockSize, '\0');
    if (session.dblTerms) {
        // Written before the identifier, so an identifier placed over byte 18 overwrites the 'B'.
        Put(block, 18, 'B');
    }
    const std::size_t p = session.identifierPosition;
    if (session.identifier) {
        // 0x01 at the position, then the four letters "HOYA".
        Put(block, p, 0x01);
        for (std::size_t i = 0; i < 4; ++i) {
            Put(block, p + 1 + i, static_cast<std::uint8_t>("HOYA"[i]));
        }
    }
    // The right eye starts at p + 21 and the left at p + 1536, each as a start radius and steps.
    // The DBL terms go at p + 1524 and p + 3039, past each eye's data.
    PutHoyaEye(block, p + 21, TraceRadii(session.shape, 1, kHoyaPoints));
    PutHoyaEye(block, p + 1536, TraceRadii(session.shape, 2, kHoyaPoints));
    if (session.dblTerms) {
        PutU16(block, p + 1524, (*session.dblTerms)[0]);
        PutU16(block, p + 3039, (*session.dblTerms)[1]);
    }
    return block;
}

std::string HoyaCapture(const HoyaSession& session) {
    // The first message and the block, with nothing between them.
    return session.firstMessage + HoyaBlock(session);
}

} // namespace kelvora
