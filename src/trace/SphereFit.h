// The base curve of an eye from its radii and Z heights: an integer pattern search for
// the centre of the sphere from which the traced points are most nearly equidistant.
//
// Contract
// - Thread: any; a TAjusteEsfera is one fit and is not shared.
// - Units: coordinates in 1/100 mm (int32, the centre moves in whole hundredths);
//   distances, the fitted radius and the cost in 1/100 mm as doubles; the base curve is
//   525 / radius in mm, a 32-bit float.
// - Arithmetic: a distance is the double square root of its exact integer sum of squares,
//   never truncated; the mean distance and the cost are double sums taken in index order.
//   Far from the surface (a flat frame, its centre metres away) a step of the centre moves
//   the distances by much less than 1/100 mm, and only exact distances let the search
//   see that change: truncated ones read 1 D as about 2.4 D.
// - The search moves are bounded (see SphereFit.cpp) so that a degenerate set of points
//   ends in finite time; no real fit reaches the bounds.
// - Speed without a change of result: distances are measured two at a time in double
//   precision wherever that is exact (every real frame) but summed one at a time in index
//   order, and the search remembers the cost of the centres it measured, since it comes
//   back to many of them. A remembered evaluation still counts as one, so the search takes
//   exactly the same path and ends at the same centre, radius and cost as one that measures
//   every centre afresh; a test compares the two bit for bit.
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

    // sqrt((a - x)^2 + (b - y)^2 + (c - z)^2) in double precision: the three squares are
    // summed exactly as 64-bit unsigned integers (exact for every point and centre of a fit;
    // a sum beyond 2^64 - 1, possible only for gaps near 2^32 on all three axes, saturates),
    // then converted to double and its root taken. Not truncated.
    double Distance(std::int32_t a, std::int32_t b, std::int32_t c) const;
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
    // Distances of every point from the centre into `dist`, their mean into `radius` (the
    // sum in index order divided by NZ); returns the sum, in index order, of the squared
    // deviations of points 0, 10, 20, ... from that mean. Does not change `cost`.
    // Always measures; the search's moves go through a memory of measured centres, which
    // belongs to the points Project placed (whoever changes px, py or heights by hand calls
    // Project before the next move).
    double Evaluate();
    void SearchZ(std::int32_t step);
    void OptimizeXY();
    void MoveAxis(Axis axis, std::int32_t step);

    Punto centre;
    double radius = 0.0;
    double cost = 0.0;
    std::span<const std::int32_t> radii;
    std::span<const std::int32_t> heights;
    std::vector<std::int32_t> px;
    std::vector<std::int32_t> py;
    std::vector<double> dist; // as the last measured centre left them

    // Statistics of the last Fit: centre evaluations made (the search's measure of its
    // length), those of them that measured the points (the rest were remembered), and
    // moves of the centre.
    std::int64_t Evaluations() const { return evaluations_; }
    std::int64_t Measured() const { return measured_; }
    std::int64_t Moves() const { return moves_; }

private:
    struct Remembered {
        Punto at;
        double radius = 0.0;
        double cost = 0.0;
        bool filled = false;
    };
    // A power of two; one slot per hash of the centre, the newest centre taking it.
    static constexpr std::size_t kMemoSlots = 4096;

    // Evaluate, or what it gave at this centre before: the cost, and `radius` as it left it.
    double Cost();

    std::int64_t evaluations_ = 0;
    std::int64_t measured_ = 0;
    std::int64_t moves_ = 0;
    std::vector<Remembered> memo_;
};

// Whether the eye's first NZ heights span less than 20 (0.20 mm).
bool IsFlat(const TFrameJob& job, int eye);
// 52500 / fitted radius in double precision, rounded once to float; 0 without Z data, for
// flat heights, or a radius of 0.
float BaseCurve(const TFrameJob& job, int eye);

} // namespace kelvora
