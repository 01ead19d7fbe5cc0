// The shape analysis and the sphere fit on a decoded job (both eyes traced, Z heights from
// a base curve 4 sphere; see bench_jobs.h).
// - AnalyseShape: the whole analysis of a pass, which fits both eyes (no frame curve was
//   sent), resamples both, computes both boxes and the tilt. Each iteration starts from a
//   copy of the decoded job (some 170 kB with its radii and heights, tens of microseconds
//   against milliseconds of analysis), because the analysis fills in the frame curves and
//   boxes it would otherwise skip the next time.
// - SphereFit: BaseCurve of the right eye alone. The counters give the centre evaluations
//   of one fit, how many of them measured the points (the others were remembered), and the
//   point distances measured.
// - SphereFitStraightforward: the same fit in the straightforward form the tests hold the
//   fast one to (every centre measured afresh, one distance at a time), for comparison.
// - SphereFitFlattest: the longest real fit, a 0.75 D sphere (its centre 700 mm away) over
//   an 80 x 55 mm outline 7 mm off the sphere's axis, 10,000 points.
// - SphereFitBudget: the worst case, a fit that spends its whole budget: 10,000 zero radii
//   (a data packet without R= records) under heights that are not flat.
// - SphereFitAccuracy: spheres from 0.75 to 10 D over a 50 x 40 mm outline of 400 and
//   1,000 points, heights from the sphere's geometry rounded to 1/100 mm (the outline and
//   heights of the tests, tests/trace/SphereGeometry.h); the counters give the true curve
//   and the fitted one.
// Only values go to DoNotOptimize: Google Benchmark 1.7 passes a non-const lvalue through an
// asm operand that GCC may leave stale (a float fit result read back as 0 in the sanitizer
// build).
#include "SphereFitReference.h"
#include "SphereGeometry.h"
#include "bench_jobs.h"
#include "trace/FrameJob.h"
#include "trace/ShapeAnalysis.h"
#include "trace/SphereFit.h"

#include <benchmark/benchmark.h>
#include <cmath>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <span>
#include <vector>

namespace kelvora::bench {
namespace {

void AnalyseShapeOnce(benchmark::State& state) {
    const auto points = static_cast<int>(state.range(0));
    const auto heights = static_cast<int>(state.range(1));
    const auto decoded = std::make_unique<TFrameJob>(DecodedJob(points, heights));
    const auto job = std::make_unique<TFrameJob>();
    for (auto _ : state) {
        *job = *decoded;
        static_cast<void>(AnalyseShape(*job));
        benchmark::DoNotOptimize(job.get());
        benchmark::ClobberMemory();
    }
    if (!(job->fcrv[0] > 3.5f && job->fcrv[0] < 4.5f)) {
        state.SkipWithError("the analysis did not find the base curve 4 sphere");
    }
}

void SphereFit(benchmark::State& state) {
    const auto points = static_cast<int>(state.range(0));
    const auto heights = static_cast<int>(state.range(1));
    const auto job = std::make_unique<TFrameJob>(DecodedJob(points, heights));
    for (auto _ : state) {
        benchmark::DoNotOptimize(BaseCurve(*job, 1));
    }
    if (const float curve = BaseCurve(*job, 1); !(curve > 3.5f && curve < 4.5f)) {
        state.SkipWithError("the fit did not find the base curve 4 sphere");
    }
    // The same fit once more, for its counts.
    TAjusteEsfera fit;
    fit.Fit(std::span<const std::int32_t>(job->RadiiOf(1))
                .first(static_cast<std::size_t>(job->TraceCount())),
            std::span<const std::int32_t>(job->HeightsOf(1))
                .first(static_cast<std::size_t>(job->HeightCount())));
    state.counters["evaluations"] = static_cast<double>(fit.Evaluations());
    state.counters["measured"] = static_cast<double>(fit.Measured());
    state.counters["distances"] =
        static_cast<double>(fit.Measured()) * static_cast<double>(job->HeightCount());
}

void SphereFitStraightforward(benchmark::State& state) {
    const auto points = static_cast<int>(state.range(0));
    const auto heights = static_cast<int>(state.range(1));
    const auto job = std::make_unique<TFrameJob>(DecodedJob(points, heights));
    const auto radii = std::span<const std::int32_t>(job->RadiiOf(1))
                           .first(static_cast<std::size_t>(job->TraceCount()));
    const auto zs = std::span<const std::int32_t>(job->HeightsOf(1))
                        .first(static_cast<std::size_t>(job->HeightCount()));
    reference::FitResult result;
    for (auto _ : state) {
        result = reference::StraightforwardFit().Run(radii, zs);
        benchmark::DoNotOptimize(result.radius);
    }
    state.counters["evaluations"] = static_cast<double>(result.evaluations);
    state.counters["measured"] = static_cast<double>(result.evaluations);
    state.counters["distances"] =
        static_cast<double>(result.evaluations) * static_cast<double>(job->HeightCount());
}

// Runs one fit per iteration over the given points and sets the fit's counters.
void TimeFit(benchmark::State& state, const std::vector<std::int32_t>& radii,
             const std::vector<std::int32_t>& heights) {
    TAjusteEsfera fit;
    for (auto _ : state) {
        fit.Fit(radii, heights);
        const double radius = fit.radius;
        benchmark::DoNotOptimize(radius);
    }
    state.counters["evaluations"] = static_cast<double>(fit.Evaluations());
    state.counters["measured"] = static_cast<double>(fit.Measured());
    state.counters["distances"] =
        static_cast<double>(fit.Measured()) * static_cast<double>(heights.size());
    state.counters["curve"] = fit.radius == 0.0 ? 0.0 : 52500.0 / fit.radius;
}

void SphereFitFlattest(benchmark::State& state) {
    const auto points = static_cast<int>(state.range(0));
    std::vector<std::int32_t> radii(static_cast<std::size_t>(points));
    std::vector<std::int32_t> heights(radii.size());
    constexpr double kSphere = 70000.0; // 0.75 D
    for (int i = 0; i < points; ++i) {
        const double angle = 2.0 * 3.14159265358979323846 * i / points;
        const double c = std::cos(angle) / 4000.0;
        const double s = std::sin(angle) / 2750.0;
        const double r = 1.0 / std::sqrt(c * c + s * s);
        const double x = r * std::cos(angle) - 600.0;
        const double y = r * std::sin(angle) - 300.0;
        const auto k = static_cast<std::size_t>(i);
        radii[k] = static_cast<std::int32_t>(std::lround(r));
        heights[k] = static_cast<std::int32_t>(
            std::lround(kSphere - std::sqrt(kSphere * kSphere - x * x - y * y)));
    }
    TimeFit(state, radii, heights);
    if (std::abs(state.counters["curve"] - 0.75) > 0.03) {
        state.SkipWithError("the fit did not find the 0.75 D sphere");
    }
}

void SphereFitBudget(benchmark::State& state) {
    const auto points = static_cast<std::size_t>(state.range(0));
    const std::vector<std::int32_t> radii(points, 0);
    std::vector<std::int32_t> heights(points, 0);
    for (std::size_t i = 0; i < 40; ++i) {
        heights[i] = 1900 + static_cast<std::int32_t>(i) * 10;
    }
    TimeFit(state, radii, heights);
}

void SphereFitAccuracy(benchmark::State& state) {
    const double curve = static_cast<double>(state.range(0)) / 100.0;
    const auto points = static_cast<int>(state.range(1));
    const std::vector<std::int32_t> radii = geometry::LensOutline(50.0, 40.0, points);
    TimeFit(state, radii, geometry::SphereHeights(radii, curve));
    state.counters["true_curve"] = curve;
}

BENCHMARK(AnalyseShapeOnce)
    ->ArgNames({"points", "heights"})
    ->Args({400, 400})
    ->Args({1000, 1000})
    ->Args({10000, 10000})
    ->Unit(benchmark::kMillisecond);

BENCHMARK(SphereFit)
    ->ArgNames({"points", "heights"})
    ->Args({400, 400})
    ->Args({1000, 1000})
    ->Args({10000, 10000})
    ->Unit(benchmark::kMillisecond);

BENCHMARK(SphereFitStraightforward)
    ->ArgNames({"points", "heights"})
    ->Args({400, 400})
    ->Unit(benchmark::kMillisecond);

BENCHMARK(SphereFitFlattest)->ArgNames({"points"})->Arg(10000)->Unit(benchmark::kMillisecond);

BENCHMARK(SphereFitBudget)->ArgNames({"points"})->Arg(10000)->Unit(benchmark::kMillisecond);

// Curves in hundredths of a diopter. One fit per repetition: the counters, not the times,
// are what these rows are for.
BENCHMARK(SphereFitAccuracy)
    ->ArgNames({"curve", "points"})
    ->ArgsProduct({{75, 100, 150, 200, 300, 400, 500, 600, 800, 1000}, {400, 1000}})
    ->Iterations(1)
    ->Unit(benchmark::kMillisecond);

} // namespace
} // namespace kelvora::bench
