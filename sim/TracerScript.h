// The tracer's side of a session: frame shapes, Z heights from a sphere, and the bytes a
// tracer sends in one OMA or HOYA session. Shared by kelvora-capture (capture files), the
// tracer simulator and the tests.
//
// Contract
// - Pure functions of their options; any thread.
// - Units: shape sizes, bridge, boxes, circumference in millimetres (double); radii and
//   heights produced in 1/100 mm (int32, rounded to the nearest); curves in diopters of
//   base curve (525 / sphere radius in mm).
// - Geometry: point i of N lies at angle i * 2 * pi / N. The right eye's nasal side lies
//   toward angle 0; the left eye is the mirror image about the vertical axis
//   (left[i] = right[(N / 2 - i) mod N] for an even N).
// - Options are not validated beyond what keeps the bytes well formed (counts below 1
//   give no points); the protocol's own limits are the receiving side's business.
#pragma once

#include "trace/ProtocolBytes.h"

#include <array>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace kelvora {

enum class ShapeKind { Circle, Ellipse, Frame, Table };

struct FrameShape {
    ShapeKind kind = ShapeKind::Frame;
    double a = 0.0; // circle: radius; ellipse: half width (mm)
    double b = 0.0; // ellipse: half height (mm)
    // Table: the right eye's radii in 1/100 mm, point i of M at angle i * 2 * pi / M;
    // between two points the radius is interpolated linearly in the angle, so a trace of
    // M points gives these radii exactly.
    std::vector<std::int32_t> table{};
};

// "circle:R", "ellipse:A,B" (half width, half height) or "frame" (the built-in lens
// outline, about 52 x 38 mm with a slightly asymmetric nasal side); sizes in mm, positive
// and finite. Anything else gives nothing.
std::optional<FrameShape> ParseFrameShape(std::string_view text);

// A radius table as text: one radius per line in 1/100 mm (a whole number 1 to 65535);
// blank lines and lines starting with "#" are skipped; CR LF line ends are accepted. At
// least kMinTablePoints and at most kMaxTablePoints radii. Anything else gives nothing,
// and `error` says what was wrong (with the line number).
inline constexpr std::size_t kMinTablePoints = 3;
inline constexpr std::size_t kMaxTablePoints = 10000;
std::optional<FrameShape> ParseRadiusTable(std::string_view text, std::string& error);

// The radius of the shape in mm at `angle` (radians) for eye 1 (right) or 2 (left).
double ShapeRadius(const FrameShape& shape, int eye, double angle);

// `points` radii of an eye in 1/100 mm.
std::vector<std::int32_t> TraceRadii(const FrameShape& shape, int eye, int points);

// `points` Z heights of an eye in 1/100 mm, on the sphere of base curve `baseCurve`: radius
// R = 525 / baseCurve mm, centre (0, 0, R), so z = R - sqrt(R^2 - r^2) grows toward the edge
// of the trace (r at the angle of point i of `points`; beyond R the height is R).
std::vector<std::int32_t> SphereHeights(const FrameShape& shape, int eye, int points,
                                        double baseCurve);

enum class TracedEyes { Right, Left, Both };

struct EyePair {
    double right = 0.0;
    double left = 0.0;
};

// "X" gives both eyes X; "R,L" or "R;L" the right and the left value (finite numbers).
std::optional<EyePair> ParseEyePairText(std::string_view text);

// One OMA session as the tracer plays it.
struct OmaSession {
    FrameShape shape;
    TracedEyes eyes = TracedEyes::Both;
    int points = 400;
    int traceFormat = 1;                  // 1 ASCII, 2 absolute, 3 differential, 4 packed
    std::optional<double> baseCurve;      // Z heights from this sphere when set
    int zFormat = 1;                      // format of the Z= records
    int zPoints = 0;                      // Z heights per eye; 0: as many as `points`
    std::size_t perRecord = 0;            // values per record; 0: 10 in ASCII, else the eye
    bool initExchange = true;             // false: the tracer opens with its job request
    std::string def = "KVT-100";          // DEF= of the initialization answer
    std::string model = "KVT-100";        // MODEL= of the job request
    std::string job = "1001";             // JOB= of the job request and the data
    std::string request = "UPL";          // value of the REQ= that opens the job request
    std::vector<std::string> traceOffers; // TRCFMT offers; empty: one for the data's format
    std::vector<std::string> zOffers;     // ZFMT offers; empty: one when heights are sent
    bool offersInRequest = false;         // the job request carries the offers again
    std::optional<double> dbl;
    std::optional<EyePair> hbox;
    std::optional<EyePair> vbox;
    std::optional<EyePair> fcrv;
    std::optional<EyePair> circ;
    std::optional<int> ftyp;
    std::optional<double> ztilt;
    // Faults of the data packet (the offers are not affected).
    std::optional<int> declaredPoints; // the count its TRCFMT= and ZFMT= headers declare
    std::size_t padBytes = 0;          // at least this many bytes of _PAD= records at its end
    bool nulInRecords = false;         // a NUL before the CR LF of every text record
};

// The extra records of OmaSession::padBytes: "_PAD=" and filler digits, kPadRecordSize
// bytes each with their CR LF (a label the receiving side ignores), as many as it takes.
inline constexpr std::size_t kPadRecordSize = 80;

// Z heights per eye: zPoints, or as many as radii.
int HeightPoints(const OmaSession& session);
// The TRCFMT and ZFMT offers the session makes, in order (its own, or the defaults).
std::vector<std::string> TraceOffers(const OmaSession& session);
std::vector<std::string> ZOffers(const OmaSession& session);
// Whether the job request carries the offers.
bool OffersInRequest(const OmaSession& session);

// "f;n;E;<eye>;F": format, point count, equal angle spacing, eye letter (R, L or B).
std::string FormatDescriptor(int format, int points, char eye);

// The record texts (each record ended by CR LF, binary records as their format ends
// them), unframed. With nulInRecords the data packet's text records (the scalar records,
// the headers, ASCII point records and the _PAD= records) end with NUL CR LF, as from a
// tracer that sends the NUL ending its strings; binary point records stay as they are.
std::string InitRequestText();
std::string InitAnswerText(const OmaSession& session);
std::string JobRequestText(const OmaSession& session);
std::string DataText(const OmaSession& session);

// The framed packets the tracer sends, in order: REQ=INI, ANS=INI, the job request and
// the data packet (the first two only with initExchange).
std::vector<std::string> OmaSessionPackets(const OmaSession& session);
// The same packets one after another: a capture of the session.
std::string OmaCapture(const OmaSession& session);

// One HOYA session: the first message, then the 3,056-byte block.
struct HoyaSession {
    FrameShape shape;
    std::string firstMessage = "T"; // the session ends it at its first "T"
    // Where 0x01 "HOYA" starts in the block. Beyond 15 the block's end is cut off; at 14
    // to 18 the identifier covers byte 18, so the DBL terms are not taken.
    std::size_t identifierPosition = 0;
    // Right and left DBL terms (1/100 mm); when set, byte 18 of the block is "B".
    std::optional<std::array<std::uint16_t, 2>> dblTerms;
    // false: the block carries no 0x01 "HOYA" (the eyes' data stay where they would be).
    bool identifier = true;
};

// DBL terms for which the receiving side computes a bridge of about `dbl` mm:
// (dL + dR) - (hbox right + hbox left) / 2, the boxes taken from the shape's 1,500 radii.
std::array<std::uint16_t, 2> HoyaDblTerms(const FrameShape& shape, double dbl);

// The block: start radius and 1,499 signed steps per eye (a step beyond -128..127 is
// clamped and made up by the following steps).
std::string HoyaBlock(const HoyaSession& session);
std::string HoyaCapture(const HoyaSession& session);

} // namespace kelvora
