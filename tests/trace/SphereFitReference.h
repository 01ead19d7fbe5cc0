// The sphere fit in its straightforward form, kept beside the tests as the yardstick of
// the fast one: every centre measured afresh, every distance the double root of one exact
// (saturating) 64-bit unsigned sum of squares, every sum a plain double sum in index order,
// no memory of earlier centres. The search, its order of moves and its
// bounds are those of TAjusteEsfera; the fast fit must reproduce it to the last bit (same
// centre, radius, cost, evaluations and moves).
//
// Contract
// - Thread: any; pure function of its inputs.
// - Slow on purpose; meant for tests only.
#pragma once

#include "trace/Numeric.h"
#include "trace/SphereFit.h"

#include <cmath>
#include <cstddef>
#include <cstdint>
#include <limits>
#include <span>
#include <vector>

namespace kelvora::reference {

// The outcome of one fit, compared field by field against the fast fit; with no heights it keeps
// the start centre (0, 0, 5000), a radius and cost of 0 and no evaluations or moves.
struct FitResult {
    Punto centre;
    double radius = 0.0;
    double cost = 0.0;
    std::int64_t evaluations = 0;
    std::int64_t moves = 0;
};

class StraightforwardFit {
public:
    // The heights are only viewed, not copied, so they must outlive the call. The z search runs
    // three rounds of steps from coarse to fine, each size tried upward and then downward, and
    // each z step re-optimises x and y.
    FitResult Run(std::span<const std::int32_t> radii, std::span<const std::int32_t> heights) {
        heights_ = heights;
        Project(radii);
        centre_ = Punto{0, 0, 5000};
        // Evaluate divides by the count of heights, so without heights nothing is measured.
        if (!heights.empty()) {
            cost_ = Evaluate();
            for (int round = 0; round < 3; ++round) {
                for (std::int32_t step : {100, -100, 20, -20, 5, -5, 2, -2, 1, -1}) {
                    SearchZ(step);
                }
            }
        }
        return FitResult{centre_, radius_, cost_, evaluations_, moves_};
    }

private:
    static constexpr std::int64_t kCoordinateLimit = 1'000'000;
    static constexpr int kMaxMoves = 10'000;

    // Saturates at the largest uint64 instead of wrapping, so a huge sum still sorts as far.
    static std::uint64_t Add(std::uint64_t a, std::uint64_t b) {
        const std::uint64_t sum = a + b;
        return sum < a ? std::numeric_limits<std::uint64_t>::max() : sum;
    }
    // Gaps between int32 values stay below 2^32 in magnitude, so each square fits in 64 bits
    // unsigned.
    static std::uint64_t Square(std::int64_t gap) {
        const auto magnitude = static_cast<std::uint64_t>(gap < 0 ? -gap : gap);
        return magnitude * magnitude;
    }
    static double Distance(const Punto& from, std::int32_t a, std::int32_t b, std::int32_t c) {
        const std::uint64_t sum =
            Add(Add(Square(std::int64_t{a} - from.x), Square(std::int64_t{b} - from.y)),
                Square(std::int64_t{c} - from.z));
        return std::sqrt(static_cast<double>(sum));
    }

    // Height i sits at angle i * 2 pi / nz, at position i * n / nz along the radii, interpolated
    // in whole numbers between the two neighbouring radii, with the last radius wrapping to the
    // first. For example, with n = 4 and nz = 8, height 1 gives q = 0 and rem = 4, so r = r0 + 4 *
    // (r1 - r0) / 8, halfway between radii 0 and 1.
    void Project(std::span<const std::int32_t> radii) {
        const std::size_t nz = heights_.size();
        const auto n = static_cast<std::int64_t>(radii.size());
        const auto count = static_cast<std::int64_t>(nz);
        px_.assign(nz, 0);
        py_.assign(nz, 0);
        if (nz == 0) {
            return;
        }
        const float step = 2.0f * kPi / static_cast<float>(nz);
        for (std::size_t i = 0; i < nz; ++i) {
            std::int64_t r = 0;
            // Without any radii every point lands at the origin, under its own height.
            if (n > 0) {
                const std::int64_t position = static_cast<std::int64_t>(i) * n;
                const std::int64_t q = position / count;
                const std::int64_t rem = position % count;
                const std::int64_t r0 = radii[static_cast<std::size_t>(q % n)];
                const std::int64_t r1 = radii[static_cast<std::size_t>((q + 1) % n)];
                r = r0 + (rem * (r1 - r0)) / count;
            }
            const float angle = static_cast<float>(i) * step;
            const auto radiusF = static_cast<float>(r);
            px_[i] = TruncToInt32(std::cos(angle) * radiusF);
            py_[i] = TruncToInt32(std::sin(angle) * radiusF);
        }
    }

    // Caps both the number of evaluations and the distances measured; with 10,000 heights the
    // second cap stops the fit after 40,000 evaluations.
    bool BudgetLeft() const {
        return evaluations_ < 2'000'000 &&
               evaluations_ * static_cast<std::int64_t>(heights_.size()) < 400'000'000;
    }
    static bool MayMove(std::int32_t coordinate, std::int32_t step) {
        const std::int64_t moved = std::int64_t{coordinate} + step;
        return moved >= -kCoordinateLimit && moved <= kCoordinateLimit;
    }

    // Sets radius_ to the mean distance but leaves cost_ to its callers. The cost sums squared
    // deviations of points 0, 10, 20 and so on only.
    double Evaluate() {
        ++evaluations_;
        const std::size_t count = heights_.size();
        std::vector<double> dist(count);
        double sum = 0.0;
        for (std::size_t i = 0; i < count; ++i) {
            dist[i] = Distance(centre_, px_[i], py_[i], heights_[i]);
            sum += dist[i];
        }
        radius_ = sum / static_cast<double>(count);
        double spread = 0.0;
        for (std::size_t i = 0; i < count; i += 10) {
            spread += (dist[i] - radius_) * (dist[i] - radius_);
        }
        return spread;
    }

    // Equal costs count as progress, so z can drift to the move limit or the coordinate bound; a
    // rise undoes only the z step and restores the cost from before it.
    void SearchZ(std::int32_t step) {
        double prev = cost_;
        for (int moves = 0; moves < kMaxMoves && BudgetLeft(); ++moves) {
            if (!MayMove(centre_.z, step)) {
                break;
            }
            centre_.z += step;
            // Every tried step counts as a move, including one that is then undone.
            ++moves_;
            OptimizeXY();
            if (cost_ > prev) {
                centre_.z -= step;
                cost_ = prev;
                break;
            }
            prev = cost_;
        }
    }

    // Measures afresh at the new z before moving x and then y, three times over.
    void OptimizeXY() {
        cost_ = Evaluate();
        for (int round = 0; round < 3; ++round) {
            for (std::int32_t step : {3, -3, 2, -2, 1, -1}) {
                MoveAxis(centre_.x, step);
            }
            for (std::int32_t step : {3, -3, 2, -2, 1, -1}) {
                MoveAxis(centre_.y, step);
            }
        }
    }

    // Each call takes at most 10,000 steps: from x = 0, steps of 3 on equal costs end at 30,000.
    void MoveAxis(std::int32_t& coordinate, std::int32_t step) {
        for (int moves = 0; moves < kMaxMoves && BudgetLeft(); ++moves) {
            if (!MayMove(coordinate, step)) {
                return;
            }
            coordinate += step;
            ++moves_;
            const double c = Evaluate();
            if (c > cost_) {
                coordinate -= step;
                return;
            }
            cost_ = c;
        }
    }

    // A view into the caller's heights, valid only while Run is executing.
    std::span<const std::int32_t> heights_;
    // Projected x and y of each height, one entry per height, filled by Project.
    std::vector<std::int32_t> px_;
    std::vector<std::int32_t> py_;
    Punto centre_;
    double radius_ = 0.0;
    double cost_ = 0.0;
    std::int64_t evaluations_ = 0;
    std::int64_t moves_ = 0;
};

} // namespace kelvora::reference
