// The fast sphere fit against its straightforward form (SphereFitReference.h) on many
// shapes: real frames on spheres from 0.5 D to 10 D, with and without noise, off-centre,
// with as many, more or fewer heights than radii, and the inputs a line can deliver
// (degenerate points, values far beyond any frame, where the fast distances give way to
// the saturating ones). Every fit must end at the same centre with the same radius, cost,
// evaluations and moves.
#include "SphereFitReference.h"
#include "trace/SphereFit.h"

#include <cmath>
#include <cstdint>
#include <gtest/gtest.h>
#include <limits>
#include <numbers>
#include <string>
#include <vector>

namespace kelvora {
namespace {

constexpr double kTurn = 2.0 * std::numbers::pi;
constexpr std::int32_t kMax = std::numeric_limits<std::int32_t>::max();
constexpr std::int32_t kMin = std::numeric_limits<std::int32_t>::min();

struct Shape {
    std::string name;
    std::vector<std::int32_t> radii;
    std::vector<std::int32_t> heights;
};

// A small deterministic generator, so a failing shape can be made again.
class Noise {
public:
    explicit Noise(std::uint32_t seed) : state_(seed) {}
    // Uniform in -amplitude..amplitude.
    std::int32_t Next(std::int32_t amplitude) {
        state_ = state_ * 1664525u + 1013904223u;
        if (amplitude == 0) {
            return 0;
        }
        const auto span = static_cast<std::uint32_t>(2 * amplitude + 1);
        return static_cast<std::int32_t>((state_ >> 8) % span) - amplitude;
    }

private:
    std::uint32_t state_;
};

// Radii (1/100 mm) of an outline, point i of n at angle i * 2 pi / n: an ellipse with
// semi-axes a and b, squared off towards a rectangle by `square` (0: an ellipse).
std::vector<std::int32_t> Outline(double a, double b, double square, int n) {
    std::vector<std::int32_t> radii(static_cast<std::size_t>(n));
    for (int i = 0; i < n; ++i) {
        const double angle = kTurn * i / n;
        const double c = std::cos(angle) / a;
        const double s = std::sin(angle) / b;
        const double ellipse = 1.0 / std::sqrt(c * c + s * s);
        const double box = 1.0 / std::max(std::abs(c), std::abs(s));
        radii[static_cast<std::size_t>(i)] =
            static_cast<std::int32_t>(ellipse + square * (box - ellipse));
    }
    return radii;
}

// nz heights on a sphere of the given curve (diopters) centred over (cx, cy), at the angles
// of the heights, over the outline (interpolated as the fit does), plus noise.
std::vector<std::int32_t> Heights(const std::vector<std::int32_t>& radii, int nz, double curve,
                                  double cx, double cy, std::int32_t noise, std::uint32_t seed) {
    const double sphere = 52500.0 / curve;
    const auto n = static_cast<double>(radii.size());
    Noise random(seed);
    std::vector<std::int32_t> heights(static_cast<std::size_t>(nz));
    for (int i = 0; i < nz; ++i) {
        const double angle = kTurn * i / nz;
        const double r = radii[static_cast<std::size_t>(std::floor(i * n / nz))];
        const double dx = r * std::cos(angle) - cx;
        const double dy = r * std::sin(angle) - cy;
        heights[static_cast<std::size_t>(i)] =
            static_cast<std::int32_t>(sphere - std::sqrt(sphere * sphere - dx * dx - dy * dy)) +
            random.Next(noise);
    }
    return heights;
}

std::vector<Shape> Frames() {
    struct Outlines {
        const char* name;
        double a, b, square;
    };
    const Outlines outlines[] = {
        {"oval 50x36", 2500.0, 1800.0, 0.0},
        {"wide 56x30", 2800.0, 1500.0, 0.5},
        {"round 44", 2200.0, 2200.0, 0.0},
        {"rectangle 52x38", 2600.0, 1900.0, 0.9},
    };
    std::vector<Shape> shapes;
    std::uint32_t seed = 1;
    for (const Outlines& outline : outlines) {
        const std::vector<std::int32_t> radii = Outline(outline.a, outline.b, outline.square, 400);
        for (double curve : {0.5, 1.0, 2.0, 4.0, 6.0, 8.0, 10.0}) {
            for (std::int32_t noise : {0, 3}) {
                const double cx = noise == 0 ? 0.0 : 250.0;
                const double cy = noise == 0 ? 0.0 : -180.0;
                shapes.push_back({std::string(outline.name) + " " + std::to_string(curve) +
                                      " D noise " + std::to_string(noise),
                                  radii, Heights(radii, 400, curve, cx, cy, noise, ++seed)});
            }
        }
    }
    // Other counts of points and of heights.
    struct Counts {
        int n, nz;
        double curve;
    };
    for (const Counts& counts :
         {Counts{1500, 750, 4.0}, Counts{1510, 810, 6.0}, Counts{800, 800, 2.0},
          Counts{100, 810, 5.0}, Counts{810, 100, 5.0}, Counts{360, 7, 4.0}, Counts{25, 11, 8.0}}) {
        const std::vector<std::int32_t> radii = Outline(2600.0, 1700.0, 0.3, counts.n);
        shapes.push_back(
            {std::to_string(counts.n) + " radii, " + std::to_string(counts.nz) + " heights", radii,
             Heights(radii, counts.nz, counts.curve, 100.0, 50.0, 1, ++seed)});
    }
    return shapes;
}

std::vector<Shape> LineInputs() {
    std::vector<Shape> shapes;
    shapes.push_back({"one point", {2500}, {30}});
    shapes.push_back({"three points", {2500, 2400, 2300}, {0, 30, 60}});
    shapes.push_back({"no trace", {}, {0, 30, 60, 90}});
    shapes.push_back({"no heights", {2500, 2400}, {}});
    {
        // Heights on a tilted plane: the search drifts on equal costs to its bounds.
        const std::vector<std::int32_t> radii = Outline(2500.0, 1800.0, 0.0, 400);
        std::vector<std::int32_t> heights(radii.size());
        for (std::size_t i = 0; i < radii.size(); ++i) {
            heights[i] = static_cast<std::int32_t>(0.1 * radii[i] *
                                                   std::cos(kTurn * static_cast<double>(i) / 400));
        }
        shapes.push_back({"plane", radii, heights});
    }
    {
        // Zero radii under heights that are not flat: the fit spends its distance budget.
        std::vector<std::int32_t> heights(805, 0);
        for (std::size_t i = 0; i < 40; ++i) {
            heights[i] = 1900 + static_cast<std::int32_t>(i) * 10;
        }
        shapes.push_back({"no radii, budget", std::vector<std::int32_t>(805, 0), heights});
    }
    {
        std::vector<std::int32_t> radii(40);
        std::vector<std::int32_t> heights(40);
        for (std::size_t i = 0; i < radii.size(); ++i) {
            radii[i] = i % 2 == 0 ? kMax : kMin;
            heights[i] = i % 3 == 0 ? kMin : static_cast<std::int32_t>(i * 1000);
        }
        shapes.push_back({"extreme values", radii, heights});
    }
    {
        // A frame of 200 to 600 km, and heights raised to about 950 m, where squared
        // distances reach 2^53 and the fast measure gives way to the exact one (in the
        // middle of the search for the rows near the bound).
        const std::vector<std::int32_t> huge = Outline(3.0e7, 1.0e7, 0.2, 60);
        shapes.push_back({"huge frame", huge, Heights(huge, 60, 5.25e-4, 0.0, 0.0, 0, 7)});
        // 50 points: the search drifts on these to its bounds, over a million evaluations.
        const std::vector<std::int32_t> radii = Outline(2500.0, 1800.0, 0.0, 50);
        for (std::int32_t offset : {94906265 - 9000, 94906265 + 4400, 94906265 + 4600,
                                    94906265 + 4700, 94906265 + 9000}) {
            std::vector<std::int32_t> heights = Heights(radii, 50, 5.0, 0.0, 0.0, 0, 9);
            for (std::size_t i = 0; i < heights.size(); i += 2) {
                heights[i] += offset;
            }
            shapes.push_back({"heights raised by " + std::to_string(offset), radii, heights});
        }
        std::vector<std::int32_t> heights = Heights(radii, 50, 5.0, 0.0, 0.0, 0, 11);
        heights[37] = kMin;
        shapes.push_back({"one height at the int32 minimum", radii, heights});
    }
    return shapes;
}

void ExpectSameFit(const Shape& shape) {
    SCOPED_TRACE(shape.name);
    TAjusteEsfera fit;
    fit.Fit(shape.radii, shape.heights);
    const reference::FitResult expected =
        reference::StraightforwardFit().Run(shape.radii, shape.heights);
    EXPECT_EQ(fit.centre.x, expected.centre.x);
    EXPECT_EQ(fit.centre.y, expected.centre.y);
    EXPECT_EQ(fit.centre.z, expected.centre.z);
    EXPECT_EQ(fit.radius, expected.radius);
    EXPECT_EQ(fit.cost, expected.cost);
    EXPECT_EQ(fit.Evaluations(), expected.evaluations);
    EXPECT_EQ(fit.Moves(), expected.moves);
}

TEST(SphereFitEquivalence, FramesFitExactlyAsTheStraightforwardSearch) {
    for (const Shape& shape : Frames()) {
        ExpectSameFit(shape);
    }
}

TEST(SphereFitEquivalence, LineInputsFitExactlyAsTheStraightforwardSearch) {
    for (const Shape& shape : LineInputs()) {
        ExpectSameFit(shape);
    }
}

} // namespace
} // namespace kelvora
