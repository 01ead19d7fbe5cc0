// Frames on spheres for the sphere fit's tests and benchmarks, made from geometry alone
// (nothing of the fit's code): a lens outline, and the Z heights its points have on a
// sphere of a given base curve, as a tracer measures and sends them.
//
// Contract
// - Thread: any; pure functions of their arguments.
// - Units: radii and heights in 1/100 mm, rounded to the nearest hundredth; widths in mm;
//   a base curve D is a sphere of radius 525 / D mm. Point i of n lies at angle
//   i * 2 pi / n.
#pragma once

#include <algorithm>
#include <cmath>
#include <cstddef>
#include <cstdint>
#include <numbers>
#include <vector>

namespace kelvora::geometry {

// A lens outline `width` x `height` mm of `n` points: an ellipse with those axes, squared
// off halfway towards its box.
inline std::vector<std::int32_t> LensOutline(double width, double height, int n) {
    const double a = width * 50.0; // semi-axes in 1/100 mm
    const double b = height * 50.0;
    std::vector<std::int32_t> radii(static_cast<std::size_t>(n));
    for (int i = 0; i < n; ++i) {
        const double angle = 2.0 * std::numbers::pi * i / n;
        const double c = std::cos(angle) / a;
        const double s = std::sin(angle) / b;
        const double ellipse = 1.0 / std::sqrt(c * c + s * s);
        const double box = 1.0 / std::max(std::abs(c), std::abs(s));
        radii[static_cast<std::size_t>(i)] =
            static_cast<std::int32_t>(std::lround(ellipse + 0.5 * (box - ellipse)));
    }
    return radii;
}

// The heights of the outline's points on a sphere of base curve `curve` (radius
// R = 525 / curve mm) whose centre lies on the z axis: 0 under the centre, growing toward
// the edge, the sagitta R - sqrt(R^2 - r^2) at each point's distance r from the axis.
inline std::vector<std::int32_t> SphereHeights(const std::vector<std::int32_t>& radii,
                                               double curve) {
    const double sphere = 52500.0 / curve; // 1/100 mm
    std::vector<std::int32_t> heights(radii.size());
    for (std::size_t i = 0; i < radii.size(); ++i) {
        const auto r = static_cast<double>(radii[i]);
        heights[i] =
            static_cast<std::int32_t>(std::lround(sphere - std::sqrt(sphere * sphere - r * r)));
    }
    return heights;
}

} // namespace kelvora::geometry
