// The base curve of an eye from its radii and Z heights: an integer pattern search for
// the centre of the sphere from which the traced points are most nearly equidistant.
//
// Contract
// - Thread: any; a TAjusteEsfera is one fit and is not shared.
// - Units: coordinates, distances and the fitted radius in 1/100 mm (int32); the base
//   curve is 525 / radius in mm, a 32-bit float.
// - Sums are 64-bit and distances are square roots in double precision, so no sum
//   overflows however far the centre moves; the search moves are bounded (see
//   SphereFit.cpp) so that a degenerate set of points ends in finite time.
// - Speed without a change of result: distances are measured two at a time in double
//   precision wherever that is exact (every real frame), and the search remembers the cost
//   of the centres it measured, since it comes back to many of them. A remembered
//   evaluation still counts as one, so the search takes exactly the same path and ends at
//   the same centre, radius and cost as one that measures every centre afresh; a test
//   compares the two bit for bit.
#pragma once

#include "trace/FrameJob.h"

#include <cstddef>
#include <cstdint>
#include <span>
#include <vector>

namespace kelvora {

struct Punto {
    std::int32_t x = 0;
    std::int32_t y = 0;
    std::int32_t z = 0;

    // trunc(sqrt((a - x)^2 + (b - y)^2 + (c - z)^2)), saturating at the int32 maximum.
    std::int32_t Distance(std::int32_t a, std::int32_t b, std::int32_t c) const;
};

class TAjusteEsfera {
public:
    enum class Axis { X, Y, Z };

    // Runs the whole search over the trace's radii (N = radii.size()) and the Z heights
    // (NZ = heights.size()); afterwards `radius` holds the fitted radius.
    void Fit(std::span<const std::int32_t> radii, std::span<const std::int32_t> heights);

    // Places height i in the plane at the angle of point i of NZ. When NZ equals N height
    // i takes radius i; otherwise the trace's radius interpolated at that angle.
    void Project();
    // Distances of every point from the centre into `dist`, their mean into `radius`;
    // returns the sum of squared deviations over every tenth point. Does not change `cost`.
    // Always measures; the search's moves go through a memory of measured centres, which
    // belongs to the points Project placed (whoever changes px, py or heights by hand calls
    // Project before the next move).
    std::int64_t Evaluate();
    void SearchZ(std::int32_t step);
    void OptimizeXY();
    void MoveAxis(Axis axis, std::int32_t step);

    Punto centre;
    std::int32_t radius = 0;
    std::int64_t cost = 0;
    std::span<const std::int32_t> radii;
    std::span<const std::int32_t> heights;
    std::vector<std::int32_t> px;
    std::vector<std::int32_t> py;
    std::vector<std::int32_t> dist; // as the last measured centre left them

    // Statistics of the last Fit: centre evaluations made (the search's measure of its
    // length), those of them that measured the points (the rest were remembered), and
    // moves of the centre.
    std::int64_t Evaluations() const { return evaluations_; }
    std::int64_t Measured() const { return measured_; }
    std::int64_t Moves() const { return moves_; }

private:
    struct Remembered {
        Punto at;
        std::int32_t radius = 0;
        std::int64_t cost = 0;
        bool filled = false;
    };
    // A power of two; one slot per hash of the centre, the newest centre taking it.
    static constexpr std::size_t kMemoSlots = 4096;

    // Evaluate, or what it gave at this centre before: the cost, and `radius` as it left it.
    std::int64_t Cost();

    std::int64_t evaluations_ = 0;
    std::int64_t measured_ = 0;
    std::int64_t moves_ = 0;
    std::vector<Remembered> memo_;
};

// Whether the eye's first NZ heights span less than 20 (0.20 mm).
bool IsFlat(const TFrameJob& job, int eye);
// 52500 / fitted radius, or 0 without Z data, for flat heights, or a radius of 0.
float BaseCurve(const TFrameJob& job, int eye);

} // namespace kelvora
