#include "trace/SphereFit.h"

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

TEST(Punto, DistanceTruncatesAndNeverOverflows) {
    struct Row {
        const char* name;
        Punto from;
        std::int32_t a, b, c;
        std::int32_t expected;
    };
    const Row rows[] = {
        {"3-4-5", {0, 0, 0}, 3, 4, 0, 5},
        {"truncated", {0, 0, 0}, 1, 1, 1, 1},
        {"signs", {10, -20, 30}, -2, 15, 30, 37}, // 12, 35, 37
        // Each square beyond 2^31: 32-bit sums would wrap here.
        {"a 1 D sphere's centre", {0, 0, 52500}, 2500, 1800, 60, 52530},
        {"far centre", {0, 0, 1000000}, 3000, 0, 0, 1000004},
        {"widest gap", {kMin, 0, 0}, kMax, 0, 0, kMax},
        {"widest gaps on all axes", {kMin, kMin, kMin}, kMax, kMax, kMax, kMax},
        {"largest exact", {0, 0, 0}, kMax, 0, 0, kMax},
        // Gaps on both sides of 2^30, where the exact 64-bit sum gives way to the saturating
        // one: the roots agree with the exact integer roots.
        {"gaps just below 2^30", {0, 0, 0}, kNear - 1, kNear - 1, kNear - 1, 1859775391},
        {"gaps of 2^30", {0, 0, 0}, kNear, kNear, kNear, 1859775393},
        {"gaps of -2^30", {0, 0, 0}, -kNear, -kNear, -kNear, 1859775393},
        {"gaps beyond -2^30", {1, 1, 1}, -kNear, -kNear, -kNear, 1859775395},
        {"mixed gaps", {0, 0, 1}, kNear - 1, kNear, 1, 1518500249},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        EXPECT_EQ(row.from.Distance(row.a, row.b, row.c), row.expected);
    }
}

// --- Evaluate ---------------------------------------------------------------------------

TEST(TAjusteEsfera, EvaluateAveragesAllPointsAndCostsEveryTenth) {
    // Points straight above the centre: each distance is the height.
    struct Row {
        const char* name;
        std::vector<std::int32_t> heights;
        std::int32_t radius;
        std::int64_t cost;
    };
    const Row rows[] = {
        // 490 / 11 = 44; points 0 and 10 count: 34^2 + 14^2.
        {"eleven points", {10, 50, 50, 50, 50, 50, 50, 50, 50, 50, 30}, 44, 1352},
        // 270 / 10 = 27; point 0 alone counts.
        {"ten points", {0, 30, 30, 30, 30, 30, 30, 30, 30, 30}, 27, 729},
        {"one point", {500}, 500, 0},
        // Points 0, 10 and 20 at distance 0 while the mean is near 2^31: the cost saturates.
        {"saturating", std::vector<std::int32_t>(21, kMax), 1840700268,
         std::numeric_limits<std::int64_t>::max()},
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
        fit.cost = 77;
        EXPECT_EQ(fit.Evaluate(), row.cost);
        EXPECT_EQ(fit.radius, row.radius);
        EXPECT_EQ(fit.cost, 77) << "Evaluate leaves the cost to its callers";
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

// A 1 D frame puts the centre 525 mm away, where squared distances no longer fit 32 bits.
TEST(BaseCurve, OneDiopterSphereMeasuresWithoutOverflow) {
    const std::vector<std::int32_t> radii = Ellipse(2500.0, 1800.0, 400);
    const std::vector<std::int32_t> heights = SphereHeights(radii, 52500.0);
    TAjusteEsfera fit;
    fit.radii = radii;
    fit.heights = heights;
    fit.Project();

    // The true centre is where the distances agree best.
    fit.centre = Punto{0, 0, 52500};
    const std::int64_t atCentre = fit.Evaluate();
    EXPECT_NEAR(fit.radius, 52500, 3);
    for (std::int32_t z : {30000, 40000, 70000, 100000}) {
        fit.centre.z = z;
        EXPECT_GT(fit.Evaluate(), atCentre) << "z " << z;
    }

    // A search from the centre stays near it.
    fit.centre = Punto{0, 0, 52500};
    fit.cost = fit.Evaluate();
    for (int round = 0; round < 3; ++round) {
        for (std::int32_t step : {100, -100, 20, -20, 5, -5, 2, -2, 1, -1}) {
            fit.SearchZ(step);
        }
    }
    EXPECT_NEAR(52500.0f / static_cast<float>(fit.radius), 1.0f, 0.05f);

    // From its fixed start the pattern search comes to rest on the truncation noise of
    // the heights short of the centre: the curve reads flat, but not as flat as 1 D.
    const float curve = BaseCurve(JobOf(radii, heights), 1);
    EXPECT_GT(curve, 0.9f);
    EXPECT_LT(curve, 3.0f);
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
    const std::int64_t reached = fit.cost;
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
        EXPECT_GE(fit.radius, 0);
        if (row.heights.size() > 1) {
            const float curve = BaseCurve(JobOf(row.radii, row.heights), 1);
            EXPECT_TRUE(std::isfinite(curve));
            EXPECT_GE(curve, 0.0f);
        }
    }
}

// A trace of zero radii (a data packet without R= records) under heights that are not
// flat puts every point on the z axis, and the search drifts on equal costs. With 805
// points the evaluation budget alone would measure 1.6 billion distances (seconds); the
// fit stops after 32,000,000 distances instead. A real fit over as many points stays far
// below that: a 0.5 D sphere over a wide, low frame of 1,500 radii.
TEST(TAjusteEsfera, FitOfManyPointsStopsAtItsDistanceBudget) {
    constexpr int kPoints = 805;
    constexpr std::int64_t kBudgetEvaluations = 32'000'000 / kPoints;

    const std::vector<std::int32_t> noTrace(kPoints, 0);
    std::vector<std::int32_t> heights(kPoints, 0);
    for (std::size_t i = 0; i < 40; ++i) {
        heights[i] = 1900 + static_cast<std::int32_t>(i) * 10;
    }
    TAjusteEsfera degenerate;
    degenerate.Fit(noTrace, heights);
    EXPECT_GE(degenerate.Evaluations(), kBudgetEvaluations - 1);
    EXPECT_LE(degenerate.Evaluations(), kBudgetEvaluations + 1);
    EXPECT_GE(degenerate.radius, 0);

    const std::vector<std::int32_t> radii = Ellipse(3000.0, 1400.0, 1500);
    const std::vector<std::int32_t> atHeights = Ellipse(3000.0, 1400.0, kPoints);
    for (int i = 0; i < kPoints; ++i) {
        const double angle = kTurn * i / kPoints;
        const double r = atHeights[static_cast<std::size_t>(i)];
        heights[static_cast<std::size_t>(i)] =
            SphereHeight(r * std::cos(angle), r * std::sin(angle), 105000.0);
    }
    TAjusteEsfera real;
    real.Fit(radii, heights);
    EXPECT_LT(real.Evaluations(), kBudgetEvaluations * 3 / 4);
    EXPECT_GT(real.radius, 0);
}

TEST(TAjusteEsfera, FitWithoutHeightsHasNoRadius) {
    const std::vector<std::int32_t> radii = Ellipse(2500.0, 1800.0, 400);
    TAjusteEsfera fit;
    fit.radius = 123;
    fit.Fit(radii, {});
    EXPECT_EQ(fit.radius, 0);
    EXPECT_EQ(fit.centre.z, 5000);
}

} // namespace
} // namespace kelvora
