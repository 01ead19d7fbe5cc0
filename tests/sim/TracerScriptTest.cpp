// The tracer-side builder: shapes, sphere heights, the packets of a session, the HOYA
// block, and kelvora-capture.
#include "sim/TracerScript.h"

#include "SimTestSupport.h"
#include "link/PacketCrc.h"

#include <algorithm>
#include <cmath>
#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <numbers>
#include <string>
#include <vector>

namespace kelvora {
namespace {

using ::testing::HasSubstr;
using ::testing::Not;
using ::testing::StartsWith;

// Each row gives a shape text, whether ParseFrameShape accepts it, and the expected kind and half
// axes in mm. A circle sets both a and b to its radius: "circle:25" gives a = b = 25.
TEST(TracerScript, ShapeTexts) {
    struct Row {
        const char* text;
        bool valid;
        ShapeKind kind;
        double a;
        double b;
    };
    // The refused texts are an empty or zero or negative radius, a trailing unit, nan, an ellipse
    // lacking its second axis, an unknown kind and an empty string.
    const Row rows[] = {
        {"frame", true, ShapeKind::Frame, 0.0, 0.0},
        {"circle:25", true, ShapeKind::Circle, 25.0, 25.0},
        {"circle:25.5", true, ShapeKind::Circle, 25.5, 25.5},
        {"ellipse:26,19", true, ShapeKind::Ellipse, 26.0, 19.0},
        {"circle:", false, ShapeKind::Frame, 0, 0},
        {"circle:0", false, ShapeKind::Frame, 0, 0},
        {"circle:-3", false, ShapeKind::Frame, 0, 0},
        {"circle:25mm", false, ShapeKind::Frame, 0, 0},
        {"circle:nan", false, ShapeKind::Frame, 0, 0},
        {"ellipse:26", false, ShapeKind::Frame, 0, 0},
        {"ellipse:26,", false, ShapeKind::Frame, 0, 0},
        {"square:3", false, ShapeKind::Frame, 0, 0},
        {"", false, ShapeKind::Frame, 0, 0},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.text);
        const std::optional<FrameShape> shape = ParseFrameShape(row.text);
        ASSERT_EQ(shape.has_value(), row.valid);
        // Rows whose kind is Frame only check whether parsing succeeds. The built-in outline's a
        // and b are never compared, and neither are refused rows.
        if (shape && row.kind != ShapeKind::Frame) {
            EXPECT_EQ(shape->kind, row.kind);
            EXPECT_EQ(shape->a, row.a);
            EXPECT_EQ(shape->b, row.b);
        }
    }
}

TEST(TracerScript, RadiiOfTheShapes) {
    // Radii come in 1/100 mm, so a 25 mm circle gives 25 × 100 = 2500 at each of the 400 points.
    const std::vector<std::int32_t> circle = TraceRadii(*ParseFrameShape("circle:25"), 1, 400);
    EXPECT_EQ(circle, std::vector<std::int32_t>(400, 2500));

    const std::vector<std::int32_t> ellipse = TraceRadii(*ParseFrameShape("ellipse:26,19"), 1, 400);
    // With 400 points, index 0 lies at angle 0 on the 26 mm axis (2600), and index 100 is a
    // quarter turn on the 19 mm axis (1900). Indices 200 and 300 repeat these at 180 and 270
    // degrees.
    EXPECT_EQ(ellipse[0], 2600);
    EXPECT_EQ(ellipse[100], 1900);
    EXPECT_EQ(ellipse[200], 2600);
    EXPECT_EQ(ellipse[300], 1900);

    // The built-in outline: about 52 x 38 mm, its nasal side (angle 0) the narrower.
    const FrameShape frame;
    const std::vector<std::int32_t> radii = TraceRadii(frame, 1, 1000);
    // The bounding box comes from projecting each radius onto the cosine and sine of its angle.
    // Starting the extremes at 0 is enough because every point surrounds the origin. Dividing the
    // extent by 100 turns 1/100 mm into mm.
    double minX = 0, maxX = 0, minY = 0, maxY = 0;
    for (std::size_t i = 0; i < radii.size(); ++i) {
        const double angle = 2.0 * std::numbers::pi * static_cast<double>(i) / 1000.0;
        minX = std::min(minX, std::cos(angle) * radii[i]);
        maxX = std::max(maxX, std::cos(angle) * radii[i]);
        minY = std::min(minY, std::sin(angle) * radii[i]);
        maxY = std::max(maxY, std::sin(angle) * radii[i]);
    }
    EXPECT_NEAR((maxX - minX) / 100.0, 52.0, 0.5);
    EXPECT_NEAR((maxY - minY) / 100.0, 38.0, 0.5);
    // The reach toward angle 0 is smaller than toward angle pi, which makes the angle-0 side the
    // narrower one.
    EXPECT_LT(maxX, -minX);
    // Lower nasal quarter drawn in against the upper one.
    EXPECT_LT(radii[875], radii[125]);
}

TEST(TracerScript, LeftEyeIsTheMirrorImage) {
    const FrameShape frame;
    for (int points : {400, 1000, 360}) {
        SCOPED_TRACE(points);
        const std::vector<std::int32_t> right = TraceRadii(frame, 1, points);
        const std::vector<std::int32_t> left = TraceRadii(frame, 2, points);
        const auto n = static_cast<std::size_t>(points);
        for (std::size_t i = 0; i < n; ++i) {
            // Eye 2 reflects angle θ to pi − θ, which is index n/2 − i modulo n. Adding n keeps
            // the unsigned sum from wrapping. For n = 400, left[0] is right[200] and left[1] is
            // right[199].
            ASSERT_EQ(left[i], right[(n / 2 + n - i) % n]) << i;
        }
    }
    // An odd count mirrors by angle.
    const std::vector<std::int32_t> left = TraceRadii(frame, 2, 401);
    // With 401 points n/2 is no whole index, so left[0] is compared with the right eye's radius at
    // angle pi, scaled by 100 and rounded.
    EXPECT_EQ(left[0], static_cast<std::int32_t>(
                           std::lround(ShapeRadius(frame, 1, std::numbers::pi) * 100)));
}

TEST(TracerScript, HeightsFromTheSphere) {
    // 5 D: a sphere of 105 mm; at 25 mm from the axis the surface lies 3.02 mm up.
    const std::vector<std::int32_t> heights =
        SphereHeights(*ParseFrameShape("circle:25"), 1, 8, 5.0);
    // The sag at 25 mm is 105 − √(105² − 25²) = 105 − 101.98 ≈ 3.02 mm, which is 302 in 1/100 mm
    // at every point of a circle.
    EXPECT_EQ(heights, std::vector<std::int32_t>(8, 302));
    // Heights grow toward the edge of the trace.
    const std::vector<std::int32_t> ellipse =
        SphereHeights(*ParseFrameShape("ellipse:26,19"), 1, 4, 4.0);
    // With 4 points, indices 0 and 2 lie on the 26 mm axis and index 1 on the 19 mm axis. The
    // larger radius sits higher on the sphere.
    EXPECT_GT(ellipse[0], ellipse[1]);
    EXPECT_EQ(ellipse[0], ellipse[2]);
}

TEST(TracerScript, PacketsOfAnOmaSession) {
    OmaSession session;
    session.shape = *ParseFrameShape("circle:25");
    session.points = 4;
    session.baseCurve = 5.0;
    session.dbl = 18.0;
    session.hbox = EyePair{45.2, 46.1};
    session.ftyp = 1;
    session.def = "TR7";
    const std::vector<std::string> packets = OmaSessionPackets(session);

    // With the initialization exchange on, the session is four packets: an INI request, an INI
    // answer with the offered formats, a job request, and a job answer carrying the data.
    ASSERT_EQ(packets.size(), 4u);
    EXPECT_EQ(packets[0], FramePacket("REQ=INI\r\n"));
    // The offers name both eyes with B. In the job answer each eye gets its own TRCFMT and ZFMT
    // record, with R or L in that place.
    EXPECT_EQ(packets[1], FramePacket("ANS=INI\r\nDEF=TR7\r\nTRCFMT=1;4;E;B;F\r\n"
                                      "ZFMT=1;4;E;B;F\r\n"));
    EXPECT_EQ(packets[2], FramePacket("REQ=UPL\r\nJOB=1001\r\nMODEL=KVT-100\r\n"));
    // The radii of 2500 and the heights of 302 are the same values the circle and sphere tests
    // above derive for 25 mm at 5 D.
    EXPECT_EQ(packets[3], FramePacket("ANS=UPL\r\nJOB=1001\r\nDBL=18\r\nHBOX=45.2;46.1\r\n"
                                      "FTYP=1\r\n"
                                      "TRCFMT=1;4;E;R;F\r\nR=2500;2500;2500;2500\r\n"
                                      "ZFMT=1;4;E;R;F\r\nZ=302;302;302;302\r\n"
                                      "TRCFMT=1;4;E;L;F\r\nR=2500;2500;2500;2500\r\n"
                                      "ZFMT=1;4;E;L;F\r\nZ=302;302;302;302\r\n"));
    EXPECT_EQ(OmaCapture(session), packets[0] + packets[1] + packets[2] + packets[3]);

    // Without the initialization exchange the job request carries the offers.
    session.initExchange = false;
    session.eyes = TracedEyes::Left;
    const std::vector<std::string> direct = OmaSessionPackets(session);
    // Only the job request and its answer remain. Tracing only the left eye leaves L descriptors
    // and no right-eye records.
    ASSERT_EQ(direct.size(), 2u);
    EXPECT_EQ(direct[0], FramePacket("REQ=UPL\r\nJOB=1001\r\nMODEL=KVT-100\r\n"
                                     "TRCFMT=1;4;E;L;F\r\nZFMT=1;4;E;L;F\r\n"));
    EXPECT_THAT(direct[1], Not(HasSubstr(";E;R;F")));
}

TEST(TracerScript, HoyaBlockLayout) {
    HoyaSession session;
    session.shape = *ParseFrameShape("circle:25");
    session.identifierPosition = 4;
    session.dblTerms = std::array<std::uint16_t, 2>{3500, 3600};
    session.firstMessage = "AT";
    const std::string capture = HoyaCapture(session);

    // The capture is the 2-byte first message "AT" followed by a 3056-byte block.
    ASSERT_EQ(capture.size(), 2u + 3056u);
    EXPECT_THAT(capture, StartsWith("AT"));
    const std::string block = capture.substr(2);
    const auto byte = [&](std::size_t i) { return static_cast<unsigned char>(block[i]); };
    EXPECT_EQ(block.substr(4, 5), "\x01HOYA");
    EXPECT_EQ(block[18], 'B');
    // Radii are stored low byte first, counted from the identifier's start at position 4. The
    // first eye's start value sits at 21–22 and the second eye's at 1536–1537.
    EXPECT_EQ(byte(4 + 21) + 256 * byte(4 + 22), 2500);
    EXPECT_EQ(byte(4 + 1536) + 256 * byte(4 + 1537), 2500);
    // The two DBL terms are stored the same way at 1524–1525 and 3039–3040.
    EXPECT_EQ(byte(4 + 1524) + 256 * byte(4 + 1525), 3500);
    EXPECT_EQ(byte(4 + 3039) + 256 * byte(4 + 3040), 3600);
    // For a circle every one of the 1499 one-byte steps after the start value is 0.
    for (std::size_t k = 0; k < 1499; ++k) {
        ASSERT_EQ(byte(4 + 23 + k), 0) << k;
    }

    // Without terms byte 18 stays 0; an identifier beyond 15 leaves the block cut off.
    session.dblTerms.reset();
    session.identifierPosition = 40;
    // Moving the identifier to 40 keeps the block at 3056 bytes but shifts where the identifier
    // sits.
    const std::string late = HoyaBlock(session);
    EXPECT_EQ(late.size(), 3056u);
    EXPECT_EQ(late[18], '\0');
    EXPECT_EQ(late.substr(40, 5), "\x01HOYA");
}

// Steps beyond a signed byte are clamped and made up by the following ones.
TEST(TracerScript, HoyaStepsFollowASteepShape) {
    HoyaSession session;
    session.shape = *ParseFrameShape("ellipse:100,3");
    const std::string block = HoyaBlock(session);
    const std::vector<std::int32_t> radii = TraceRadii(session.shape, 1, kHoyaPoints);
    // This decodes the way a reader would: a two-byte start value, then one signed-byte step per
    // point added to a running value. The 100 × 3 mm ellipse changes radius faster than a signed
    // byte can follow.
    std::int32_t value =
        static_cast<unsigned char>(block[21]) + 256 * static_cast<unsigned char>(block[22]);
    std::vector<std::int32_t> decoded = {value};
    for (std::size_t k = 1; k < radii.size(); ++k) {
        value += static_cast<signed char>(block[22 + k]);
        decoded.push_back(value);
    }
    EXPECT_NE(decoded, radii); // some steps had to be clamped...
    // ...and the flat parts of the outline (around 90 and 270 degrees) are exact again.
    EXPECT_EQ(decoded[375], radii[375]);
    EXPECT_EQ(decoded[1125], radii[1125]);
}

TEST(TracerScript, CaptureProgramWritesWhatTheBuilderBuilds) {
    const testing::TempFile file;
    const testing::CommandOutput result = testing::KelvoraCapture(
        {"--shape", "circle:25", "--points", "4", "--format", "1", "--base", "5", "--dbl", "18",
         "--hbox", "45.2,46.1", "--ftyp", "1", "--def", "TR7", "-o", file.Path()});
    ASSERT_EQ(result.code, 0) << result.err;

    OmaSession session;
    session.shape = *ParseFrameShape("circle:25");
    session.points = 4;
    session.baseCurve = 5.0;
    session.dbl = 18.0;
    session.hbox = EyePair{45.2, 46.1};
    session.ftyp = 1;
    session.def = "TR7";
    // The file written by kelvora-capture must equal OmaCapture for a session built from the same
    // options.
    EXPECT_EQ(testing::ReadFile(file.Path()), OmaCapture(session));

    // An unknown shape, format 5, a non-numeric hbox and the eyes value "both" must each end with
    // exit code 2.
    for (const std::vector<std::string>& args : std::vector<std::vector<std::string>>{
             {"--shape", "square:3", "-o", file.Path()},
             {"--format", "5", "-o", file.Path()},
             {"--hbox", "a,b", "-o", file.Path()},
             {"--eyes", "both"},
         }) {
        SCOPED_TRACE(::testing::PrintToString(args));
        EXPECT_EQ(testing::KelvoraCapture(args).code, 2);
    }
}

} // namespace
} // namespace kelvora
