#include "trace/SphereFit.h"

#include "SphereGeometry.h"
#include "trace/FrameJob.h"

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstdlib>
#include <gtest/gtest.h>
#include <limits>
#include <numbers>
#include <span>
#include <vector>

namespace kelvora {
namespace {

constexpr double kTurn = 2.0 * std::numbers::pi;
constexpr std::int32_t kMax = std::numeric_limits<std::int32_t>::max();
constexpr std::int32_t kMin = std::numeric_limits<std::int32_t>::min();
constexpr std::int32_t kNear = 1 << 30;

// Radii (1/100 mm) of an ellipse with semi-axes a and b, point i of n at angle i * 2 pi / n.
std::vector<std::int32_t> Ellipse(double a, double b, int n) {
    std::vector<std::int32_t> radii(static_cast<std::size_t>(n));
    for (int i = 0; i < n; ++i) {
        const double angle = kTurn * i / n;
        const double c = std::cos(angle) / a;
        const double s = std::sin(angle) / b;
        radii[static_cast<std::size_t>(i)] =
            static_cast<std::int32_t>(1.0 / std::sqrt(c * c + s * s));
    }
    return radii;
}

// Height of a point at (x, y) on a sphere of radius `sphere` whose centre is (cx, cy,
// sphere): the side facing the trace, 0 under the centre and growing toward the edge.
std::int32_t SphereHeight(double x, double y, double sphere, double cx = 0.0, double cy = 0.0) {
    const double dx = x - cx;
    const double dy = y - cy;
    return static_cast<std::int32_t>(sphere - std::sqrt(sphere * sphere - dx * dx - dy * dy));
}

// One height per trace point.
std::vector<std::int32_t> SphereHeights(const std::vector<std::int32_t>& radii, double sphere,
                                        double cx = 0.0, double cy = 0.0) {
    const auto n = static_cast<int>(radii.size());
    std::vector<std::int32_t> heights(radii.size());
    for (int i = 0; i < n; ++i) {
        const double angle = kTurn * i / n;
        const double r = radii[static_cast<std::size_t>(i)];
        heights[static_cast<std::size_t>(i)] =
            SphereHeight(r * std::cos(angle), r * std::sin(angle), sphere, cx, cy);
    }
    return heights;
}

// A job whose right eye holds the given trace and heights.
TFrameJob JobOf(const std::vector<std::int32_t>& radii, const std::vector<std::int32_t>& heights) {
    TFrameJob job;
    job.tracePointCount = static_cast<std::int32_t>(radii.size());
    job.zPointCount = static_cast<std::int32_t>(heights.size());
    std::copy(radii.begin(), radii.end(), job.radii[0].begin());
    std::copy(heights.begin(), heights.end(), job.heights[0].begin());
    return job;
}

// --- Distance ---------------------------------------------------------------------------

TEST(Punto, DistanceIsTheRootOfTheExactSumOfSquares) {
    // Each expected value is the root of the sum of squares worked out by hand.
    struct Row {
        const char* name;
        Punto from;
        std::int32_t a, b, c;
        double expected;
    };
    const Row rows[] = {
        {"3-4-5", {0, 0, 0}, 3, 4, 0, 5.0},
        {"not truncated", {0, 0, 0}, 1, 1, 1, std::sqrt(3.0)},
        {"signs", {10, -20, 30}, -2, 15, 30, 37.0}, // 12, 35, 37
        // 2500^2 + 1800^2 + 52440^2: each square beyond 2^31, where 32-bit sums would wrap.
        {"a 1 D sphere's centre", {0, 0, 52500}, 2500, 1800, 60, std::sqrt(2759443600.0)},
        // One step of a far centre changes the distance by less than 1/100 mm, and the
        // distance shows it: 1,000,000^2 + 3,000^2 against 999,999^2 + 3,000^2.
        {"far centre", {0, 0, 1000000}, 3000, 0, 0, std::sqrt(1000009000000.0)},
        {"far centre, one step nearer", {0, 0, 999999}, 3000, 0, 0, std::sqrt(1000007000001.0)},
        // (2^32 - 1)^2 = 2^64 - 2^33 + 1, whose double is 2^64 - 2^33; its root rounds to
        // 2^32 - 1.
        {"widest gap", {kMin, 0, 0}, kMax, 0, 0, 4294967295.0},
        // Three such squares pass 2^64 - 1: the sum saturates, its double is 2^64.
        {"widest gaps on all axes", {kMin, kMin, kMin}, kMax, kMax, kMax, 4294967296.0},
        // 3 * 2^60 is exact; its root is 2^30 * sqrt(3).
        {"gaps of 2^30", {0, 0, 0}, kNear, kNear, kNear, std::sqrt(3.0) * 1073741824.0},
        {"gaps of -2^30", {0, 0, 0}, -kNear, -kNear, -kNear, std::sqrt(3.0) * 1073741824.0},
        // (2^31 - 1)^2 + 2^60 + 1 = 2^62 - 2^32 + 2^60 + 2: beyond 2^53, rounded once
        // when converted to double (to 5 * 2^60 - 2^32), then the root.
        {"mixed gaps",
         {0, 0, 1},
         kMax,
         kNear,
         0,
         std::sqrt(5.0 * 1152921504606846976.0 - 4294967296.0)},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        EXPECT_EQ(row.from.Distance(row.a, row.b, row.c), row.expected);
    }
}

// --- Evaluate ---------------------------------------------------------------------------

TEST(TAjusteEsfera, EvaluateAveragesAllPointsAndCostsEveryTenth) {
    // Points straight above the centre: each distance is the height. The mean is not
    // rounded to whole hundredths.
    struct Row {
        const char* name;
        std::vector<std::int32_t> heights;
        double radius;
        double cost;
    };
    const double eleven = 490.0 / 11.0;
    const double far = 18.0 * 2147483647.0 / 21.0;
    const Row rows[] = {
        // 490 / 11 = 44.54...; points 0 and 10 count.
        {"eleven points",
         {10, 50, 50, 50, 50, 50, 50, 50, 50, 50, 30},
         eleven,
         (10.0 - eleven) * (10.0 - eleven) + (30.0 - eleven) * (30.0 - eleven)},
        // 270 / 10 = 27; point 0 alone counts.
        {"ten points", {0, 30, 30, 30, 30, 30, 30, 30, 30, 30}, 27.0, 729.0},
        {"one point", {500}, 500.0, 0.0},
        // Points 0, 10 and 20 at distance 0, 18 points near 2^31: no overflow anywhere.
        {"far points", std::vector<std::int32_t>(21, kMax), far, 3.0 * far * far},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        std::vector<std::int32_t> heights = row.heights;
        if (heights.size() == 21) {
            heights[0] = heights[10] = heights[20] = 0;
        }
        TAjusteEsfera fit;
        fit.heights = heights;
        fit.px.assign(heights.size(), 0);
        fit.py.assign(heights.size(), 0);
        fit.cost = 77.0;
        EXPECT_DOUBLE_EQ(fit.Evaluate(), row.cost);
        EXPECT_DOUBLE_EQ(fit.radius, row.radius);
        EXPECT_EQ(fit.cost, 77.0) << "Evaluate leaves the cost to its callers";
    }
}

// --- Projection -------------------------------------------------------------------------

TEST(TAjusteEsfera, ProjectPlacesEachHeightAtItsOwnAngleOnTheTrace) {
    const std::vector<std::int32_t> square = {1000, 2000, 3000, 4000};
    struct Row {
        const char* name;
        std::vector<std::int32_t> radii;
        std::size_t nz;
        std::vector<std::int32_t> px;
        std::vector<std::int32_t> py;
    };
    const Row rows[] = {
        {"as many heights as radii", square, 4, {1000, 0, -3000, 0}, {0, 2000, 0, -4000}},
        // Height i at angle i * pi / 4: radii 1000, 1500 (between points 0 and 1), 2000,
        // 2500, 3000, 3500, 4000, 2500 (between point 3 and point 0).
        {"twice as many heights",
         square,
         8,
         {1000, 1060, 0, -1767, -3000, -2474, 0, 1767},
         {0, 1060, 2000, 1767, 0, -2474, -4000, -1767}},
        // Height i at angle i * pi: radii 1000 and 3000.
        {"half as many heights", square, 2, {1000, -3000}, {0, 0}},
        {"no trace", {}, 3, {0, 0, 0}, {0, 0, 0}},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        const std::vector<std::int32_t> heights(row.nz, 0);
        TAjusteEsfera fit;
        fit.radii = row.radii;
        fit.heights = heights;
        fit.Project();
        EXPECT_EQ(fit.px, row.px);
        EXPECT_EQ(fit.py, row.py);
        EXPECT_EQ(fit.dist.size(), row.nz);
    }
}

// --- Base curves ------------------------------------------------------------------------

TEST(BaseCurve, SphereHeightsGiveTheSphereCurve) {
    struct Row {
        const char* name;
        double sphere; // 1/100 mm
        double cx, cy;
        float expected;
    };
    const Row rows[] = {
        {"5 D", 10500.0, 0.0, 0.0, 5.0f},
        {"4 D", 13125.0, 0.0, 0.0, 4.0f},
        {"5 D off the trace's centre", 10500.0, 300.0, -200.0, 5.0f},
        {"8 D", 6562.5, 0.0, 0.0, 8.0f},
    };
    const std::vector<std::int32_t> radii = Ellipse(2500.0, 1800.0, 400);
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        const std::vector<std::int32_t> heights = SphereHeights(radii, row.sphere, row.cx, row.cy);
        const TFrameJob job = JobOf(radii, heights);
        // The heights' truncation to 1/100 mm costs a few hundredths.
        EXPECT_NEAR(BaseCurve(job, 1), row.expected, 0.1f);
        EXPECT_EQ(BaseCurve(job, 2), 0.0f) << "the left eye has no heights";

        TAjusteEsfera fit;
        fit.Fit(radii, heights);
        EXPECT_NEAR(fit.centre.x, row.cx, 20);
        EXPECT_NEAR(fit.centre.y, row.cy, 20);
        EXPECT_NEAR(fit.centre.z, row.sphere, row.sphere * 0.03);
    }
}

// Flat and steep frames alike read their true curve. Far from the surface (a 0.75 D
// sphere's centre lies 700 mm away) a step of the centre changes the distances by a small
// fraction of a hundredth; the fit must see that change, not the rounding of distances.
TEST(BaseCurve, SpheresFromFlatToSteepReadTheirCurve) {
    const double curves[] = {0.75, 1.0, 1.5, 2.0, 3.0, 4.0, 5.0, 6.0, 8.0, 10.0};
    for (int points : {400, 1000}) {
        const std::vector<std::int32_t> radii = geometry::LensOutline(50.0, 40.0, points);
        for (double curve : curves) {
            SCOPED_TRACE(testing::Message() << curve << " D, " << points << " points");
            const std::vector<std::int32_t> heights = geometry::SphereHeights(radii, curve);
            EXPECT_NEAR(BaseCurve(JobOf(radii, heights), 1), curve, 0.03);
        }
    }
}

TEST(BaseCurve, HeightsAtTheirOwnAnglesWhenTheCountsDiffer) {
    // The tracer sends fewer (or more) heights than radii; height i lies at angle
    // i * 2 pi / NZ, on the trace.
    const int counts[][2] = {{400, 200}, {400, 100}, {200, 400}, {360, 250}};
    for (const auto& [n, nz] : counts) {
        SCOPED_TRACE(testing::Message() << "N " << n << ", NZ " << nz);
        const std::vector<std::int32_t> radii = Ellipse(2500.0, 1800.0, n);
        const std::vector<std::int32_t> atHeights = Ellipse(2500.0, 1800.0, nz);
        std::vector<std::int32_t> heights(static_cast<std::size_t>(nz));
        for (int i = 0; i < nz; ++i) {
            const double angle = kTurn * i / nz;
            const double r = atHeights[static_cast<std::size_t>(i)];
            heights[static_cast<std::size_t>(i)] =
                SphereHeight(r * std::cos(angle), r * std::sin(angle), 10500.0);
        }
        EXPECT_NEAR(BaseCurve(JobOf(radii, heights), 1), 5.0f, 0.1f);
    }
}

TEST(BaseCurve, FlatHeightsGiveNoCurve) {
    struct Row {
        const char* name;
        std::int32_t low, high;
        bool flat;
    };
    const Row rows[] = {
        {"all equal", 150, 150, true},
        {"span of 19", -10, 9, true},
        {"span of 20", -10, 10, false},
    };
    const std::vector<std::int32_t> radii = Ellipse(2500.0, 1800.0, 400);
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        std::vector<std::int32_t> heights(radii.size(), row.low);
        heights[123] = row.high;
        const TFrameJob job = JobOf(radii, heights);
        EXPECT_EQ(IsFlat(job, 1), row.flat);
        if (row.flat) {
            EXPECT_EQ(BaseCurve(job, 1), 0.0f);
        }
    }
    TFrameJob noHeights = JobOf(radii, SphereHeights(radii, 10500.0));
    noHeights.zPointCount = 0;
    EXPECT_EQ(BaseCurve(noHeights, 1), 0.0f);
}

// A 1 D frame puts the centre 525 mm away, where squared distances no longer fit 32 bits
// and a step of the centre changes each distance by much less than 1/100 mm.
TEST(BaseCurve, OneDiopterSphereMeasuresWithoutOverflow) {
    const std::vector<std::int32_t> radii = Ellipse(2500.0, 1800.0, 400);
    const std::vector<std::int32_t> heights = SphereHeights(radii, 52500.0);
    TAjusteEsfera fit;
    fit.radii = radii;
    fit.heights = heights;
    fit.Project();

    // The true centre is where the distances agree best.
    fit.centre = Punto{0, 0, 52500};
    const double atCentre = fit.Evaluate();
    EXPECT_NEAR(fit.radius, 52500.0, 3.0);
    for (std::int32_t z : {30000, 40000, 70000, 100000}) {
        fit.centre.z = z;
        EXPECT_GT(fit.Evaluate(), atCentre) << "z " << z;
    }

    // From its fixed start the search walks the whole way to the centre.
    const float curve = BaseCurve(JobOf(radii, heights), 1);
    EXPECT_NEAR(curve, 1.0f, 0.03f);
}

// --- Search moves and bounds ------------------------------------------------------------

TEST(TAjusteEsfera, MoveAxisStopsBeforeARiseAndKeepsMovingOnEqualCosts) {
    const std::vector<std::int32_t> radii = Ellipse(2500.0, 1800.0, 400);
    const std::vector<std::int32_t> heights = SphereHeights(radii, 10500.0, 300.0, 0.0);
    TAjusteEsfera fit;
    fit.radii = radii;
    fit.heights = heights;
    fit.Project();
    fit.centre = Punto{0, 0, 10500};
    fit.cost = fit.Evaluate();
    fit.MoveAxis(TAjusteEsfera::Axis::X, 3);
    EXPECT_NEAR(fit.centre.x, 300, 15);
    const double reached = fit.cost;
    EXPECT_EQ(fit.Evaluate(), reached) << "the accepted cost belongs to the centre";
    fit.centre.x += 3;
    EXPECT_GT(fit.Evaluate(), reached) << "the next move would rise";

    // A single point is equally far from everywhere: moves go on until the move limit.
    const std::vector<std::int32_t> one = {30};
    TAjusteEsfera plateau;
    plateau.radii = one;
    plateau.heights = one;
    plateau.Project();
    plateau.cost = plateau.Evaluate();
    plateau.MoveAxis(TAjusteEsfera::Axis::X, 3);
    EXPECT_EQ(plateau.centre.x, 30000);
    plateau.MoveAxis(TAjusteEsfera::Axis::Y, -1);
    EXPECT_EQ(plateau.centre.y, -10000);

    // ... or until the coordinate limit of 10 m.
    struct Row {
        std::int32_t start, step, end;
    };
    const Row rows[] = {{999990, 3, 999999}, {999999, 1, 1000000}, {-999999, -2, -999999}};
    for (const Row& row : rows) {
        SCOPED_TRACE(row.start);
        plateau.centre.z = row.start;
        plateau.MoveAxis(TAjusteEsfera::Axis::Z, row.step);
        EXPECT_EQ(plateau.centre.z, row.end);
    }
}

TEST(TAjusteEsfera, DegenerateFitsEnd) {
    struct Row {
        const char* name;
        std::vector<std::int32_t> radii;
        std::vector<std::int32_t> heights;
    };
    std::vector<Row> rows = {
        {"one point", {2500}, {30}},
        {"two points", {2500, 2400}, {0, 30}},
        {"three points", {2500, 2400, 2300}, {0, 30, 60}},
        {"no trace", {}, {0, 30, 60, 90}},
    };
    {
        // Heights on a tilted plane, over an ellipse and over a circle.
        const std::vector<std::int32_t> ellipse = Ellipse(2500.0, 1800.0, 400);
        const std::vector<std::int32_t> circle(400, 2500);
        for (const auto* trace : {&ellipse, &circle}) {
            std::vector<std::int32_t> heights(trace->size());
            for (std::size_t i = 0; i < trace->size(); ++i) {
                const double angle = kTurn * static_cast<double>(i) / 400.0;
                heights[i] = static_cast<std::int32_t>(0.1 * (*trace)[i] * std::cos(angle));
            }
            rows.push_back({trace == &circle ? "plane over a circle" : "plane over an ellipse",
                            *trace, heights});
        }
        // Whatever the line delivers.
        std::vector<std::int32_t> radii(40);
        std::vector<std::int32_t> heights(40);
        for (std::size_t i = 0; i < radii.size(); ++i) {
            radii[i] = i % 2 == 0 ? kMax : kMin;
            heights[i] = i % 3 == 0 ? kMin : static_cast<std::int32_t>(i * 1000);
        }
        rows.push_back({"extreme values", radii, heights});
    }
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        TAjusteEsfera fit;
        fit.Fit(row.radii, row.heights);
        EXPECT_LE(fit.Evaluations(), 2000000);
        for (std::int32_t coordinate : {fit.centre.x, fit.centre.y, fit.centre.z}) {
            EXPECT_LE(std::abs(coordinate), 1000000);
        }
        EXPECT_GE(fit.radius, 0.0);
        if (row.heights.size() > 1) {
            const float curve = BaseCurve(JobOf(row.radii, row.heights), 1);
            EXPECT_TRUE(std::isfinite(curve));
            EXPECT_GE(curve, 0.0f);
        }
    }
}

// A trace of zero radii (a data packet without R= records) under heights that are not
// flat puts every point on the z axis, and the search drifts on equal costs. With 10,000
// points the evaluation budget alone would measure 20 billion distances (minutes); the fit
// stops after 400,000,000 distances instead. A real fit over as many points stays well
// below that: a 0.75 D sphere (its centre 700 mm away, the longest walk of the search)
// over a wide frame 7 mm off the sphere's axis.
TEST(TAjusteEsfera, FitOfManyPointsStopsAtItsDistanceBudget) {
    constexpr int kPoints = 10000;
    constexpr std::int64_t kBudgetEvaluations = 400'000'000 / kPoints;

    const std::vector<std::int32_t> noTrace(kPoints, 0);
    std::vector<std::int32_t> heights(kPoints, 0);
    for (std::size_t i = 0; i < 40; ++i) {
        heights[i] = 1900 + static_cast<std::int32_t>(i) * 10;
    }
    TAjusteEsfera degenerate;
    degenerate.Fit(noTrace, heights);
    EXPECT_GE(degenerate.Evaluations(), kBudgetEvaluations - 1);
    EXPECT_LE(degenerate.Evaluations(), kBudgetEvaluations + 1);
    EXPECT_GE(degenerate.radius, 0.0);

    const std::vector<std::int32_t> radii = Ellipse(4000.0, 2750.0, kPoints);
    heights = SphereHeights(radii, 70000.0, 600.0, 300.0);
    TAjusteEsfera real;
    real.Fit(radii, heights);
    EXPECT_LT(real.Evaluations(), kBudgetEvaluations * 3 / 4);
    EXPECT_NEAR(52500.0 / real.radius, 0.75, 0.03);
}

TEST(TAjusteEsfera, FitWithoutHeightsHasNoRadius) {
    const std::vector<std::int32_t> radii = Ellipse(2500.0, 1800.0, 400);
    TAjusteEsfera fit;
    fit.radius = 123.0;
    fit.Fit(radii, {});
    EXPECT_EQ(fit.radius, 0.0);
    EXPECT_EQ(fit.centre.z, 5000);
}

} // namespace
} // namespace kelvora
