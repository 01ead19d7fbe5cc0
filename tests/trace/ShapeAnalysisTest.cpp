/*
 * Checks the shape analysis of a frame job: mirroring a single traced eye, resampling the radii
 * into bounded small steps, the second-tip adjustment, boxes, tilt, frame curves, the repeat test
 * and the clamping of counts the tracer declares. Trace and SphereHeights fill a job's radius and
 * height arrays from an angle function, and Wrap reduces indices modulo a count. Most tests then
 * run AnalyseShape or a single routine and compare fields with values worked out from the
 * geometry. Radii and heights are in 1/100 mm, boxes and first radii in mm.
 */
#include "trace/ShapeAnalysis.h"

#include "trace/FrameJob.h"

#include <cmath>
#include <cstdint>
#include <gtest/gtest.h>
#include <limits>
#include <numbers>
#include <string>
#include <vector>

namespace kelvora {
namespace {

// One full turn in radians.
constexpr double kTurn = 2.0 * std::numbers::pi;

// Radii of `eye` from r(angle) in 1/100 mm, point i of n at angle i * 2 pi / n.
template <typename Shape> void Trace(TFrameJob& job, int eye, int n, Shape shape) {
    // Only the first n points are written; entries beyond n keep whatever they held.
    job.tracePointCount = n;
    for (int i = 0; i < n; ++i) {
        job.RadiiOf(eye)[static_cast<std::size_t>(i)] =
            static_cast<std::int32_t>(shape(kTurn * i / n));
    }
}

// An irregular frame shape: no symmetry about either axis.
double FrameShape(double angle) {
    // The cos and sin terms of different periods break both mirror symmetries, so a wrong mirror
    // index shows up.
    return 2500.0 + 300.0 * std::cos(angle) + 200.0 * std::sin(2.0 * angle) +
           100.0 * std::sin(angle);
}

// Heights of a sphere of radius `sphere` (1/100 mm) whose centre lies on the +z axis: 0 at
// the middle of the trace, growing toward its edge. One height per trace point.
void SphereHeights(TFrameJob& job, int eye, double sphere) {
    // The sag sphere − √(sphere² − r²) needs r below sphere. With r = 2500 and sphere = 10500 it
    // is about 301.96, truncated to 301.
    const int n = job.TraceCount();
    // One height per trace point, so the height count is set equal to the trace count.
    job.zPointCount = n;
    for (int i = 0; i < n; ++i) {
        const double r = job.RadiiOf(eye)[static_cast<std::size_t>(i)];
        job.HeightsOf(eye)[static_cast<std::size_t>(i)] =
            static_cast<std::int32_t>(sphere - std::sqrt(sphere * sphere - r * r));
    }
}

std::size_t Wrap(int index, int n) {
    // The second modulo maps negative indices into 0..n−1: Wrap(−3, 400) gives −3 + 400 = 397.
    return static_cast<std::size_t>(((index % n) + n) % n);
}

// --- Mirroring --------------------------------------------------------------------------

TEST(MirrorTrace, PointAtAngleTakesTheSourcePointNearPiMinusAngle) {
    struct Row {
        const char* name;
        int n;
        std::vector<std::int32_t> expected; // destination after the call
    };
    const std::vector<std::int32_t> source = {10, 11, 12, 13, 14, 15};
    // Point i takes source[(n/2 − i) mod n]: with n = 4, i = 3 gives −1 mod 4 = 3, hence 13. A
    // count of 1000 is cut to the six entries, so n = 6 gives source[3 − i] with wrapping.
    const Row rows[] = {
        {"even count", 4, {12, 11, 10, 13, -1, -1}},
        {"odd count", 5, {12, 11, 10, 14, 13, -1}},
        {"one point", 1, {10, -1, -1, -1, -1, -1}},
        {"no points writes nothing", 0, {-1, -1, -1, -1, -1, -1}},
        {"negative count writes nothing", -3, {-1, -1, -1, -1, -1, -1}},
        {"count beyond the arrays is brought into them", 1000, {13, 12, 11, 10, 15, 14}},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        std::vector<std::int32_t> destination(source.size(), -1);
        MirrorTrace(source, destination, row.n);
        EXPECT_EQ(destination, row.expected);
    }
}

TEST(AnalyseShape, SingleTracedEyeGivesTheOtherAsItsMirrorImage) {
    struct Row {
        const char* name;
        bool right;
        bool left;
    };
    const Row rows[] = {
        {"right only", true, false},
        {"left only", false, true},
        {"both", true, true},
        {"neither", false, false},
    };
    constexpr int kN = 400;
    constexpr int kNZ = 100; // heights mirror with their own count
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        TFrameJob job;
        job.dbl = 18.0f;
        // With neither or both eyes flagged the right eye plays the traced part.
        const int traced = row.left && !row.right ? 2 : 1;
        const int other = 3 - traced;
        Trace(job, traced, kN, FrameShape);
        // A constant 1000 in the other eye makes any mirror write visible.
        Trace(job, other, kN, [](double) { return 1000.0; });
        job.zPointCount = kNZ;
        for (std::size_t i = 0; i < kHeightCapacity; ++i) {
            // Varied heights for the traced eye and −7 for the other, over the whole capacity.
            job.HeightsOf(traced)[i] = static_cast<std::int32_t>(i * i % 97);
            job.HeightsOf(other)[i] = -7;
        }
        job.rightTraced = row.right;
        job.leftTraced = row.left;
        const TFrameJob before = job;

        AnalyseShape(job);

        // Mirroring happens only when exactly one eye is flagged as traced.
        const bool mirrored = row.right != row.left;
        for (int i = 0; i < kN; ++i) {
            const auto k = static_cast<std::size_t>(i);
            const std::int32_t expected =
                mirrored ? before.RadiiOf(traced)[Wrap(kN / 2 - i, kN)] : before.RadiiOf(other)[k];
            ASSERT_EQ(job.RadiiOf(other)[k], expected) << "radius " << i;
            ASSERT_EQ(job.RadiiOf(traced)[k], before.RadiiOf(traced)[k]);
        }
        for (int i = 0; i < kNZ; ++i) {
            const auto k = static_cast<std::size_t>(i);
            const std::int32_t expected =
                mirrored ? before.HeightsOf(traced)[Wrap(kNZ / 2 - i, kNZ)] : -7;
            ASSERT_EQ(job.HeightsOf(other)[k], expected) << "height " << i;
        }
        // Heights mirror only their own count, so entry kNZ keeps its −7.
        EXPECT_EQ(job.HeightsOf(other)[kNZ], -7) << "heights beyond NZ stay";
        if (mirrored) {
            // The mirror image has the same box.
            EXPECT_NEAR(job.hbox[0], job.hbox[1], 1e-4f);
            EXPECT_NEAR(job.vbox[0], job.vbox[1], 1e-4f);
            EXPECT_NEAR(job.hbox[0], 50.6f, 0.5f);
        }
    }
}

// --- Resampling -------------------------------------------------------------------------

TEST(SampleRadius, InterpolatesBetweenNeighboursAndWrapsAtTheEnd) {
    TFrameJob job;
    // SampleRadius maps a fraction of a turn to position fraction × n and interpolates linearly to
    // the next point, wrapping after the last one.
    job.tracePointCount = 4;
    job.radii[0][0] = 1000;
    job.radii[0][1] = 2000;
    job.radii[0][2] = 3000;
    job.radii[0][3] = 4000;
    job.radii[1][0] = std::numeric_limits<std::int32_t>::max();
    job.radii[1][1] = std::numeric_limits<std::int32_t>::min();
    struct Row {
        const char* name;
        int eye;
        float fraction;
        std::int32_t expected;
    };
    // 0.875 × 4 = 3.5 lies between point 3 (4000) and point 0 (1000), giving 2500. For eye 2,
    // half-way between the int32 extremes is −0.5, truncated to 0 without overflow.
    const Row rows[] = {
        {"on a point", 1, 0.25f, 2000},
        {"half way", 1, 0.125f, 1500},
        {"truncated", 1, 0.1f, 1400}, // p = 0.4: 1000 + 0.4 * 1000 = 1400.0001
        {"last point to first", 1, 0.875f, 2500},
        {"a whole turn reads point 0", 1, 1.0f, 1000},
        {"extreme radii do not overflow", 2, 0.125f, 0},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        EXPECT_EQ(SampleRadius(job, row.eye, row.fraction), row.expected);
    }
    // With no points the sample is 0.
    job.tracePointCount = 0;
    EXPECT_EQ(SampleRadius(job, 1, 0.5f), 0);
}

TEST(ResampleDeltas, CircleGivesItsRadiusAndNoSteps) {
    TFrameJob job;
    Trace(job, 1, 400, [](double) { return 2500.0; });
    job.rightTraced = true;
    job.dbl = 18.0f;
    for (auto& eye : job.radiusDeltas) {
        // Nines everywhere show that every delta is rewritten.
        eye.fill(9); // left over from an earlier pass
    }

    AnalyseShape(job);

    for (std::size_t e = 0; e < 2; ++e) {
        SCOPED_TRACE(e);
        // The first radius is the radius in mm plus 0.002: 2500 × 0.01 + 0.002.
        EXPECT_EQ(job.firstRadius[e], 25.002f);
        for (std::size_t k = 0; k < kDeltaCount; ++k) {
            ASSERT_EQ(job.radiusDeltas[e][k], 0) << k;
        }
        EXPECT_NEAR(job.hbox[e], 50.0f, 1e-4f);
        EXPECT_NEAR(job.vbox[e], 50.0f, 1e-3f);
    }
}

TEST(ResampleDeltas, ClampedStepIsMadeUpByTheFollowingSteps) {
    // 1024 points, so every sample lands on a point: a jump at point 512.
    struct Row {
        const char* name;
        std::int32_t jump;
        std::vector<std::int16_t> expected; // deltas 511 onwards
    };
    const Row rows[] = {
        {"within the bound", 126, {0, 126, 0, 0}},
        {"one beyond", 127, {0, 126, 1, 0}},
        {"three times the bound", 400, {0, 126, 126, 126, 22, 0}},
        {"downwards", -400, {0, -126, -126, -126, -22, 0}},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        TFrameJob job;
        const std::int32_t jump = row.jump;
        // Points 0..511 hold 2500 and point 512 onward 2500 + jump; the 1e-9 margin keeps point
        // 512, at pi, on the jumped side.
        Trace(job, 2, 1024, [jump](double angle) {
            return angle < std::numbers::pi - 1e-9 ? 2500.0 : 2500.0 + jump;
        });
        // Each delta is capped at ±126 and the remainder carries into the following ones: a jump
        // of 400 gives 126, 126, 126 and 22.
        ResampleDeltas(job, 2);
        EXPECT_EQ(job.firstRadius[1], 2500.0f * 0.01f + 0.002f);
        for (std::size_t k = 0; k < row.expected.size(); ++k) {
            EXPECT_EQ(job.radiusDeltas[1][511 + k], row.expected[k]) << 511 + k;
        }
        int sum = 0;
        for (std::int16_t step : job.radiusDeltas[1]) {
            sum += step;
        }
        // Because of the carry, the deltas add up to the last sample minus the first, which here
        // is the jump.
        EXPECT_EQ(sum, row.jump) << "the steps catch up with the trace";
        EXPECT_EQ(job.radiusDeltas[1][0], 0);
    }
}

// --- Second-tip compensation ------------------------------------------------------------

TEST(CompensateSecondTip, AddsToBothFirstRadiiForTheSecondTipTracers) {
    struct Row {
        const char* defText;
        std::int8_t ftyp;
        bool applies;
    };
    // The adjustment applies only with ftyp 2 and a defText containing SCN6REQ or ACCURA3
    // anywhere, case-sensitive and complete; it then adds 0.03 to both first radii and returns
    // true.
    const Row rows[] = {
        {"SCN6REQ", 2, true},  {"X;ACCURA3;9", 2, true}, {"SCN6REQ", 1, false},
        {"ACCURA3", 0, false}, {"", 2, false},           {"SCN6RE", 2, false},
        {"scn6req", 2, false},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(std::string(row.defText) + " ftyp " + std::to_string(row.ftyp));
        TFrameJob job;
        job.defText = row.defText;
        job.ftyp = row.ftyp;
        job.firstRadius = {25.002f, 24.502f};

        EXPECT_EQ(CompensateSecondTip(job), row.applies);

        if (row.applies) {
            EXPECT_EQ(job.firstRadius[0], 25.002f + 0.03f);
            EXPECT_EQ(job.firstRadius[1], 24.502f + 0.03f);
        } else {
            EXPECT_EQ(job.firstRadius[0], 25.002f);
            EXPECT_EQ(job.firstRadius[1], 24.502f);
        }
    }
}

// --- Boxes ------------------------------------------------------------------------------

TEST(ComputeBox, MissingWidthRecomputesTheWholeBoxOfThatEyeOnly) {
    TFrameJob job;
    Trace(job, 1, 360, [](double angle) {
        // An ellipse of 52 by 38 mm.
        const double c = std::cos(angle) / 2600.0;
        const double s = std::sin(angle) / 1900.0;
        return 1.0 / std::sqrt(c * c + s * s);
    });
    Trace(job, 2, 360, [](double) { return 2000.0; });
    job.rightTraced = job.leftTraced = true;
    job.dbl = 18.0f;
    // A zero width makes AnalyseShape recompute both width and height of that eye; the left eye's
    // zero height alone leaves its box as sent.
    job.hbox = {0.0f, 41.0f};
    job.vbox = {33.0f, 0.0f}; // a height alone is never tested

    AnalyseShape(job);

    EXPECT_NEAR(job.hbox[0], 52.0f, 0.02f);
    EXPECT_NEAR(job.vbox[0], 38.0f, 0.02f);
    EXPECT_EQ(job.hbox[1], 41.0f);
    EXPECT_EQ(job.vbox[1], 0.0f);
}

TEST(ComputeBox, EyeWithoutPointsHasNoBox) {
    TFrameJob job;
    job.radii[0].fill(3000); // values of an earlier pass
    job.tracePointCount = 0;
    job.hbox = {7.0f, 7.0f};
    job.vbox = {7.0f, 7.0f};
    // With no points the box is 0 whatever radii an earlier pass left; the other eye is not
    // touched.
    ComputeBox(job, 1);
    EXPECT_EQ(job.hbox[0], 0.0f);
    EXPECT_EQ(job.vbox[0], 0.0f);
    EXPECT_EQ(job.hbox[1], 7.0f);
}

// --- Tilt -------------------------------------------------------------------------------

TEST(ComputeTilt, ArcsineOfTheRiseOverTheRadiiTimes57) {
    struct Row {
        const char* name;
        std::int32_t r0, rh, z0, zh;
        int nz;
        float expected;
    };
    constexpr std::int32_t kMax = std::numeric_limits<std::int32_t>::max();
    constexpr std::int32_t kMin = std::numeric_limits<std::int32_t>::min();
    // Tilt is 57 × asin(|zh − z0| / (r0 + rh)) from points 0 and 200 of 400: 200 / 5000 = 0.04. A
    // ratio above 1, a zero radius sum or no Z data gives 0; a ratio of exactly 1 gives 57 × pi /
    // 2 = 89.535391.
    const Row rows[] = {
        {"rising", 2500, 2500, 100, 300, 400, 2.2806084f}, // 57 * asin(0.04)
        {"falling gives the same", 2500, 2500, 300, 100, 400, 2.2806084f},
        {"level", 2500, 2300, 150, 150, 400, 0.0f},
        {"no Z data", 2500, 2500, 100, 300, 0, 0.0f},
        {"rise beyond the radii", 100, 100, 0, 500, 400, 0.0f},
        {"radii summing to zero", 0, 0, 0, 500, 400, 0.0f},
        {"nothing at all", 0, 0, 0, 0, 400, 0.0f},
        {"extreme rise over small radii", 1, 1, kMax, kMin, 400, 0.0f},
        {"extreme values at the limit", kMax, kMax, kMin, kMax, 400, 89.535391f},
        {"a rise of the whole radii", 1000, 1000, 0, 2000, 400, 89.535391f}, // 57 * pi / 2
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        TFrameJob job;
        job.tracePointCount = 400;
        job.zPointCount = row.nz;
        job.radii[0][0] = row.r0;
        job.radii[0][200] = row.rh;
        job.heights[0][0] = row.z0;
        job.heights[0][200] = row.zh;
        EXPECT_NEAR(ComputeTilt(job, 1), row.expected, 1e-4f);
    }
}

TEST(AnalyseShape, SentTiltStaysUnlessTheBridgeIsMissing) {
    struct Row {
        const char* name;
        float sent;
        float dbl;
        float carried;
        bool withZ;
        float expected;
    };
    // A sent tilt stays while DBL is non-zero. With DBL 0 the tilt becomes the carried value, or
    // 0. A tilt of 0 is computed from the right eye when heights exist and is otherwise taken from
    // the carried value.
    const Row rows[] = {
        {"sent, with bridge", 3.0f, 18.0f, 0.0f, true, 3.0f},
        {"sent, without bridge", 3.0f, 0.0f, 0.0f, true, 0.0f},
        {"sent, without bridge, carried", 3.0f, 0.0f, 2.5f, true, 2.5f},
        {"sent, with bridge, carried", 3.0f, 18.0f, 2.5f, true, 3.0f},
        {"computed from the right eye", 0.0f, 18.0f, 2.5f, true, 2.2806084f},
        {"none without Z data", 0.0f, 18.0f, 0.0f, false, 0.0f},
        {"carried without Z data", 0.0f, 18.0f, 2.5f, false, 2.5f},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        TFrameJob job;
        Trace(job, 1, 400, [](double) { return 2500.0; });
        Trace(job, 2, 400, [](double) { return 2000.0; });
        job.rightTraced = job.leftTraced = true;
        // Non-zero curves keep AnalyseShape from fitting them from the heights.
        job.fcrv = {4.0f, 4.0f}; // no fit here
        if (row.withZ) {
            job.zPointCount = 400;
            job.heights[0][0] = 100;
            job.heights[0][200] = 300;
        }
        job.ztilt = row.sent;
        job.dbl = row.dbl;
        job.carriedZtilt = row.carried;

        AnalyseShape(job);

        EXPECT_NEAR(job.ztilt, row.expected, 1e-4f);
    }
}

// --- Frame curves -----------------------------------------------------------------------

TEST(AnalyseShape, FrameCurveFromTheHeightsWhereNoneWasSentAndAlwaysForOptronics) {
    struct Row {
        const char* name;
        const char* model;
        float sent;
        bool withZ;
        float expected; // within 0.1
    };
    // A sent curve stays unless it is 0 or the model text contains OPTRONICS; then it comes from
    // the heights, or is 0 without Z data.
    const Row rows[] = {
        {"sent curve stays", "T-200", 6.0f, true, 6.0f},
        {"missing curve from the fit", "T-200", 0.0f, true, 5.0f},
        {"missing curve without Z data", "T-200", 0.0f, false, 0.0f},
        {"OPTRONICS replaces the sent curve", "XOPTRONICS 2", 6.0f, true, 5.0f},
        {"OPTRONICS without Z data gives 0", "OPTRONICS", 6.0f, false, 0.0f},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        TFrameJob job;
        job.modelText = row.model;
        for (int eye = 1; eye <= 2; ++eye) {
            Trace(job, eye, 400, [](double angle) {
                const double c = std::cos(angle) / 2500.0;
                const double s = std::sin(angle) / 1800.0;
                return 1.0 / std::sqrt(c * c + s * s);
            });
            // A 105 mm sphere, marked as 5 D by the line's comment, should fit to a curve of about
            // 5 on both eyes.
            SphereHeights(job, eye, 10500.0); // 5 D
        }
        if (!row.withZ) {
            job.zPointCount = 0;
        }
        job.rightTraced = job.leftTraced = true;
        job.fcrv = {row.sent, row.sent};

        AnalyseShape(job);

        EXPECT_NEAR(job.fcrv[0], row.expected, 0.1f);
        EXPECT_NEAR(job.fcrv[1], row.expected, 0.1f);
    }
}

// --- Repeat test ------------------------------------------------------------------------

TEST(NeedsRepeat, SteepOptronicsTraceOfTheLastHeaderEye) {
    struct Row {
        const char* name;
        const char* model;
        int nz;
        int recordEye;
        bool expected;
    };
    // Right eye: rise 1000 over radii 5000 (atan 0.197). Left eye: rise 2000 (0.381).
    const Row rows[] = {
        {"steep left eye", "OPTRONICS", 100, 2, true},
        {"shallow right eye", "OPTRONICS", 100, 1, false},
        {"any other eye number is the left", "OPTRONICS", 100, 0, true},
        {"not an OPTRONICS tracer", "ACCURA", 100, 2, false},
        {"no Z data", "OPTRONICS", 0, 2, false},
        {"declared far beyond the capacity", "OPTRONICS", 1000000, 2, false},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        TFrameJob job;
        job.modelText = row.model;
        job.recordEye = row.recordEye;
        job.tracePointCount = 400;
        job.zPointCount = row.nz;
        for (auto& eye : job.radii) {
            eye[0] = 2500;
            eye[50] = 2500;   // index NZ / 2: used for the radii too
            eye[200] = 100;   // index N / 2: not used here
            eye[5000] = 9000; // index 10,000 / 2, for the count beyond the capacity
        }
        job.heights[0][50] = 1000;
        job.heights[1][50] = 2000;
        // A count of a million is brought to the height capacity, where the heights are 0: no
        // rise, so no repeat.
        EXPECT_EQ(NeedsRepeat(job), row.expected);
    }
}

// --- Counts declared by the tracer ------------------------------------------------------

TEST(AnalyseShape, DeclaredCountsAreBroughtIntoTheCapacities) {
    struct Row {
        const char* name;
        std::int32_t n;
        std::int32_t nz;
        std::int32_t sameAsN;
        std::int32_t sameAsNZ;
    };
    // Counts above the capacities must act like the capacities and negative ones like 0, so each
    // row compares against a job given those counts directly.
    const Row rows[] = {
        {"a million", 1000000, 1000000, kRadiusCapacity, kHeightCapacity},
        {"largest", std::numeric_limits<std::int32_t>::max(),
         std::numeric_limits<std::int32_t>::max(), kRadiusCapacity, kHeightCapacity},
        {"negative", -5, -400, 0, 0},
        {"most negative", std::numeric_limits<std::int32_t>::min(),
         std::numeric_limits<std::int32_t>::min(), 0, 0},
    };
    // Whatever an earlier pass left in the arrays, up to their last entries. (Extreme values
    // are the subject of the routines' own tests.)
    auto fill = [](TFrameJob& job) {
        for (std::size_t e = 0; e < 2; ++e) {
            for (std::size_t i = 0; i < kRadiusCapacity; ++i) {
                job.radii[e][i] = static_cast<std::int32_t>(1000 + (i * 37 + e) % 3000);
            }
            for (std::size_t i = 0; i < kHeightCapacity; ++i) {
                job.heights[e][i] = static_cast<std::int32_t>((i * 13) % 400);
            }
        }
        job.rightTraced = true;
        job.dbl = 18.0f;
        job.modelText = "OPTRONICS";
        job.recordEye = 2;
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        TFrameJob declared;
        fill(declared);
        declared.tracePointCount = row.n;
        declared.zPointCount = row.nz;
        TFrameJob reference;
        fill(reference);
        reference.tracePointCount = row.sameAsN;
        reference.zPointCount = row.sameAsNZ;

        AnalyseShape(declared);
        AnalyseShape(reference);

        EXPECT_EQ(declared.radii, reference.radii);
        EXPECT_EQ(declared.heights, reference.heights);
        EXPECT_EQ(declared.radiusDeltas, reference.radiusDeltas);
        EXPECT_EQ(declared.firstRadius, reference.firstRadius);
        EXPECT_EQ(declared.hbox, reference.hbox);
        EXPECT_EQ(declared.vbox, reference.vbox);
        EXPECT_EQ(declared.fcrv, reference.fcrv);
        EXPECT_EQ(declared.ztilt, reference.ztilt);
        EXPECT_EQ(NeedsRepeat(declared), NeedsRepeat(reference));
        // With no points the first radius is just the 0.002 offset, and the box and curve stay 0.
        if (row.sameAsN == 0) {
            EXPECT_EQ(declared.firstRadius[0], 0.002f);
            EXPECT_EQ(declared.hbox[0], 0.0f);
            EXPECT_EQ(declared.fcrv[0], 0.0f);
        }
    }
}

} // namespace
} // namespace kelvora
