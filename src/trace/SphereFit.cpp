#include "trace/SphereFit.h"

#include "trace/Numeric.h"

#include <algorithm>
#include <cmath>
#include <cstddef>
#include <limits>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

namespace kelvora {

namespace {

// Bounds of the search. The search itself has no end of its own: on a plateau (very few
// points, points on one circle) equal costs keep it moving for ever. Real frames never come
// near these bounds (measured with exact distances on outlines of 44 to 80 mm, centred and
// 7 mm off the trace's centre, 0.75 to 12 D, 400 to 10,000 points):
// - A base curve is 525 / radius in mm: at 0.75 D the centre lies 70,000 (700 mm) from
//   the trace along z, and within a few thousand along x and y (the trace is roughly
//   centred on the origin). A coordinate limit of 1,000,000 (10 m, a curve of 0.05 D) is
//   therefore never reached.
// - The longest straight run of a real search is SearchZ(+100) from z = 5,000 towards the
//   centre: about 650 moves at 0.75 D (some 55 at 5 D); x and y move some tens of times
//   per call, a few hundred for a trace 7 mm off the sphere's axis. 10,000 moves per call
//   is far beyond either.
// - Those two bounds alone still allow some 10^11 evaluations on a plateau (each z move
//   runs 36 MoveAxis calls of up to 10,000 moves): two points take many minutes. So a
//   fit also has a budget of 2,000,000 evaluations of the centre. A real fit uses at most
//   some 26,500 (a 0.75 D sphere, whose centre lies 700 mm away: 26,430 over an 80 by
//   55 mm outline 7 mm off centre), about 3,300 at 5 D and 1,500 at 12 D, whatever the
//   number of points.
// - An evaluation measures all NZ points, so with many points that budget alone still lets
//   a degenerate fit (a trace of zero radii under heights that are not flat, as a line can
//   deliver) measure 2,000,000 x 10,000 distances, minutes. So a fit also stops after
//   evaluations worth 400,000,000 point distances (a remembered evaluation counts as if it
//   had measured). The most a real fit uses is that 0.75 D fit over 10,000 points:
//   264,300,000 (26,430 evaluations, 10,825 of them measured; 0.15 s of CPU in a Release
//   build), a margin of one half. The worst case is a degenerate fit of 10,000 points that
//   spends the whole budget: 40,000 evaluations, nearly all measured, 0.6 s of CPU (1.3 s
//   under the address and undefined-behaviour sanitizers); with 805 points 497,000
//   evaluations in the same time. With 200 points or fewer the evaluation budget comes
//   first.
// A move that would take a coordinate beyond the limit counts as a rise in cost (it is
// not made); a call that reaches its move limit, or a fit that has spent a budget, stops
// where it stands, at the accepted centre.
constexpr std::int64_t kCoordinateLimit = 1'000'000;
constexpr int kMaxMoves = 10'000;
constexpr std::int64_t kEvaluationBudget = 2'000'000;
constexpr std::int64_t kDistanceBudget = 400'000'000;

constexpr std::int32_t kZSteps[] = {100, -100, 20, -20, 5, -5, 2, -2, 1, -1};
constexpr std::int32_t kXYSteps[] = {3, -3, 2, -2, 1, -1};

std::int32_t& Coordinate(Punto& point, TAjusteEsfera::Axis axis) {
    switch (axis) {
    case TAjusteEsfera::Axis::X:
        return point.x;
    case TAjusteEsfera::Axis::Y:
        return point.y;
    case TAjusteEsfera::Axis::Z:
        break;
    }
    return point.z;
}

// Whether coordinate + step stays within the search's limit.
bool MayMove(std::int32_t coordinate, std::int32_t step) {
    const std::int64_t moved = static_cast<std::int64_t>(coordinate) + step;
    return moved >= -kCoordinateLimit && moved <= kCoordinateLimit;
}

// |a - b| of two int32 values, squared: at most (2^32 - 1)^2, which fits 64 unsigned bits.
std::uint64_t SquaredGap(std::int32_t a, std::int32_t b) {
    const std::int64_t gap = static_cast<std::int64_t>(a) - b;
    const auto magnitude = static_cast<std::uint64_t>(gap < 0 ? -gap : gap);
    return magnitude * magnitude;
}

std::uint64_t SaturatingAdd(std::uint64_t a, std::uint64_t b) {
    const std::uint64_t sum = a + b;
    return sum < a ? std::numeric_limits<std::uint64_t>::max() : sum;
}

// Whether a fit of `points` heights that has made `evaluations` may evaluate again.
bool BudgetLeft(std::int64_t evaluations, std::size_t points) {
    return evaluations < kEvaluationBudget &&
           evaluations * static_cast<std::int64_t>(points) < kDistanceBudget;
}

// Squared distances below 2^53 are exact in double: a difference of two int32 values is
// exact, and so is a square or a sum of integers below 2^53. Rounding never lowers a value
// below a power of two it reaches, so a computed sum of squares below 2^53 means every
// square and partial sum was below it too, hence exact. Its root is then the root of the
// same double that Punto::Distance takes from its exact integer sum: the same distance.
constexpr double kExactSquares = 9007199254740992.0; // 2^53

// The distances of `count` points from `at` into `out`, in double precision, and their sum
// added one at a time in index order; false when a squared distance reached 2^53 (`out` and
// the sum are then to be measured again the exact way). This is where a fit spends its
// time: the distances two at a time with SSE2 (part of every x86-64 processor), one at a
// time on other processors; the sum always one at a time, the order fixing its rounding.
bool MeasureNear(const Punto& at, const std::int32_t* xs, const std::int32_t* ys,
                 const std::int32_t* zs, double* out, std::size_t count, double& sum) {
    const auto cx = static_cast<double>(at.x);
    const auto cy = static_cast<double>(at.y);
    const auto cz = static_cast<double>(at.z);
    double largest = 0.0;
    double total = 0.0;
    std::size_t i = 0;
#if defined(__SSE2__)
    const __m128d vx = _mm_set1_pd(cx);
    const __m128d vy = _mm_set1_pd(cy);
    const __m128d vz = _mm_set1_pd(cz);
    __m128d widest = _mm_setzero_pd();
    auto load = [](const std::int32_t* from) {
        return _mm_cvtepi32_pd(_mm_loadl_epi64(reinterpret_cast<const __m128i*>(from)));
    };
    for (; i + 2 <= count; i += 2) {
        const __m128d dx = _mm_sub_pd(load(xs + i), vx);
        const __m128d dy = _mm_sub_pd(load(ys + i), vy);
        const __m128d dz = _mm_sub_pd(load(zs + i), vz);
        const __m128d squares =
            _mm_add_pd(_mm_add_pd(_mm_mul_pd(dx, dx), _mm_mul_pd(dy, dy)), _mm_mul_pd(dz, dz));
        widest = _mm_max_pd(widest, squares);
        const __m128d roots = _mm_sqrt_pd(squares);
        _mm_storeu_pd(out + i, roots);
        // Point i, then point i + 1.
        total += _mm_cvtsd_f64(roots);
        total += _mm_cvtsd_f64(_mm_unpackhi_pd(roots, roots));
    }
    alignas(16) double lanes[2];
    _mm_store_pd(lanes, widest);
    largest = std::max(lanes[0], lanes[1]);
#endif
    for (; i < count; ++i) {
        const double dx = static_cast<double>(xs[i]) - cx;
        const double dy = static_cast<double>(ys[i]) - cy;
        const double dz = static_cast<double>(zs[i]) - cz;
        const double squares = dx * dx + dy * dy + dz * dz;
        largest = std::max(largest, squares);
        out[i] = std::sqrt(squares);
        total += out[i];
    }
    sum = total;
    return largest < kExactSquares;
}

// Where a centre's evaluation is remembered: a hash of its coordinates.
std::size_t MemoSlot(const Punto& at, std::size_t slots) {
    const std::uint32_t hash = static_cast<std::uint32_t>(at.x) * 73856093u ^
                               static_cast<std::uint32_t>(at.y) * 19349663u ^
                               static_cast<std::uint32_t>(at.z) * 83492791u;
    return (hash ^ (hash >> 16)) & (slots - 1);
}

} // namespace

double Punto::Distance(std::int32_t a, std::int32_t b, std::int32_t c) const {
    // Within a fit the gaps are at most 2^31 + 10^6 (int32 points, a centre within 10^6 of
    // the origin), and three such squares stay below 2^64: the sum is exact.
    const std::uint64_t sum =
        SaturatingAdd(SaturatingAdd(SquaredGap(a, x), SquaredGap(b, y)), SquaredGap(c, z));
    return std::sqrt(static_cast<double>(sum));
}

void TAjusteEsfera::Fit(std::span<const std::int32_t> traceRadii,
                        std::span<const std::int32_t> traceHeights) {
    radii = traceRadii;
    heights = traceHeights;
    evaluations_ = 0;
    measured_ = 0;
    moves_ = 0;
    Project();
    centre = Punto{0, 0, 5000};
    radius = 0.0;
    cost = 0.0;
    if (heights.empty()) {
        return;
    }
    cost = Cost();
    for (int round = 0; round < 3; ++round) {
        for (std::int32_t step : kZSteps) {
            SearchZ(step);
        }
    }
}

void TAjusteEsfera::Project() {
    const std::size_t nz = heights.size();
    const auto n = static_cast<std::int64_t>(radii.size());
    px.assign(nz, 0);
    py.assign(nz, 0);
    dist.assign(nz, 0);
    memo_.clear(); // what was remembered belongs to other points
    if (nz == 0) {
        return;
    }
    const auto count = static_cast<std::int64_t>(nz);
    const float step = 2.0f * kPi / static_cast<float>(nz);
    for (std::size_t i = 0; i < nz; ++i) {
        // Height i lies at angle i * 2 pi / NZ; the trace's radius there is interpolated
        // between its two neighbouring points (radius i itself when NZ equals N).
        std::int64_t r = 0;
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
        px[i] = TruncToInt32(std::cos(angle) * radiusF);
        py[i] = TruncToInt32(std::sin(angle) * radiusF);
    }
}

double TAjusteEsfera::Evaluate() {
    ++evaluations_;
    ++measured_;
    const std::size_t count = std::min({heights.size(), px.size(), py.size()});
    dist.resize(count);
    if (count == 0) {
        radius = 0.0;
        return 0.0;
    }
    const Punto at = centre;
    double sum = 0.0;
    if (!MeasureNear(at, px.data(), py.data(), heights.data(), dist.data(), count, sum)) {
        // Some point lies 2^26.5 (some 950 m) or more from the centre: no real frame does.
        sum = 0.0;
        for (std::size_t i = 0; i < count; ++i) {
            dist[i] = at.Distance(px[i], py[i], heights[i]);
            sum += dist[i];
        }
    }
    radius = sum / static_cast<double>(count);
    double spread = 0.0;
    for (std::size_t i = 0; i < count; i += 10) {
        const double deviation = dist[i] - radius;
        spread += deviation * deviation;
    }
    return spread;
}

double TAjusteEsfera::Cost() {
    if (memo_.empty()) {
        memo_.resize(kMemoSlots);
    }
    Remembered& slot = memo_[MemoSlot(centre, memo_.size())];
    if (slot.filled && slot.at.x == centre.x && slot.at.y == centre.y && slot.at.z == centre.z) {
        ++evaluations_; // counts as an evaluation: the search's bounds stay where they were
        radius = slot.radius;
        return slot.cost;
    }
    const double measured = Evaluate();
    slot = Remembered{centre, radius, measured, true};
    return measured;
}

void TAjusteEsfera::SearchZ(std::int32_t step) {
    double prev = cost;
    for (int moves = 0; moves < kMaxMoves && BudgetLeft(evaluations_, heights.size()); ++moves) {
        if (!MayMove(centre.z, step)) {
            break; // as a rise: nothing was moved, cost is still prev
        }
        centre.z += step;
        ++moves_;
        OptimizeXY();
        if (cost > prev) {
            // Only z and the cost go back; x and y keep what OptimizeXY found.
            centre.z -= step;
            cost = prev;
            break;
        }
        prev = cost; // equal costs keep moving
    }
}

void TAjusteEsfera::OptimizeXY() {
    cost = Cost();
    for (int round = 0; round < 3; ++round) {
        for (std::int32_t step : kXYSteps) {
            MoveAxis(Axis::X, step);
        }
        for (std::int32_t step : kXYSteps) {
            MoveAxis(Axis::Y, step);
        }
    }
}

void TAjusteEsfera::MoveAxis(Axis axis, std::int32_t step) {
    std::int32_t& coordinate = Coordinate(centre, axis);
    for (int moves = 0; moves < kMaxMoves && BudgetLeft(evaluations_, heights.size()); ++moves) {
        if (!MayMove(coordinate, step)) {
            return; // as a rise: the coordinate stays
        }
        coordinate += step;
        ++moves_;
        const double c = Cost();
        if (c > cost) {
            coordinate -= step;
            return;
        }
        cost = c; // equal costs keep moving
    }
}

bool IsFlat(const TFrameJob& job, int eye) {
    const int nz = job.HeightCount();
    const auto& z = job.HeightsOf(eye);
    std::int32_t smallest = 9999;
    std::int32_t largest = -9999;
    for (int i = 0; i < nz; ++i) {
        const std::int32_t h = z[static_cast<std::size_t>(i)];
        if (h < smallest) {
            smallest = h;
        }
        if (h > largest) {
            largest = h;
        }
    }
    return static_cast<std::int64_t>(largest) - smallest < 20;
}

float BaseCurve(const TFrameJob& job, int eye) {
    const int nz = job.HeightCount();
    if (nz == 0 || IsFlat(job, eye)) {
        return 0.0f;
    }
    const std::span<const std::int32_t> radii(job.RadiiOf(eye));
    const std::span<const std::int32_t> heights(job.HeightsOf(eye));
    TAjusteEsfera fit;
    fit.Fit(radii.first(static_cast<std::size_t>(job.TraceCount())),
            heights.first(static_cast<std::size_t>(nz)));
    if (fit.radius == 0.0) {
        return 0.0f; // no sphere to speak of
    }
    // 525 / radius in mm, rounded once.
    return static_cast<float>(52500.0 / fit.radius);
}

} // namespace kelvora
