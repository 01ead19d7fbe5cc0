// The shape analysis and the sphere fit on a decoded job (both eyes traced, Z heights from
// a base curve 4 sphere; see bench_jobs.h).
// - AnalyseShape: the whole analysis of a pass, which fits both eyes (no frame curve was
//   sent), resamples both, computes both boxes and the tilt. Each iteration starts from a
//   copy of the decoded job (some 23 kB, a few hundred nanoseconds against milliseconds of
//   analysis), because the analysis fills in the frame curves and boxes it would otherwise
//   skip the next time.
// - SphereFit: BaseCurve of the right eye alone. The counters give the centre evaluations
//   of one fit, how many of them measured the points (the others were remembered), and the
//   point distances measured.
// - SphereFitStraightforward: the same fit in the straightforward form the tests hold the
//   fast one to (every centre measured afresh, one distance at a time), for comparison.
// Only values go to DoNotOptimize: Google Benchmark 1.7 passes a non-const lvalue through an
// asm operand that GCC may leave stale (a float fit result read back as 0 in the sanitizer
// build).
// Z heights are held for at most 810 points per eye, so the 1,500-point trace carries 750
// heights (every second point); the fit then interpolates the trace's radius at each
// height's angle.
#include "SphereFitReference.h"
#include "bench_jobs.h"
#include "trace/FrameJob.h"
#include "trace/SessionLog.h"
#include "trace/ShapeAnalysis.h"
#include "trace/SphereFit.h"

#include <benchmark/benchmark.h>
#include <cstddef>
#include <memory>
#include <span>

namespace kelvora::bench {
namespace {

void AnalyseShapeOnce(benchmark::State& state) {
    const auto points = static_cast<int>(state.range(0));
    const auto heights = static_cast<int>(state.range(1));
    const auto decoded = std::make_unique<TFrameJob>(DecodedJob(points, heights));
    const auto job = std::make_unique<TFrameJob>();
    const auto log = std::make_unique<SessionLog>();
    for (auto _ : state) {
        *job = *decoded;
        AnalyseShape(*job, *log);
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

BENCHMARK(AnalyseShapeOnce)
    ->ArgNames({"points", "heights"})
    ->Args({400, 400})
    ->Args({800, 800})
    ->Args({1500, 750})
    ->Unit(benchmark::kMillisecond);

BENCHMARK(SphereFit)
    ->ArgNames({"points", "heights"})
    ->Args({400, 400})
    ->Args({800, 800})
    ->Args({1500, 750})
    ->Unit(benchmark::kMillisecond);

BENCHMARK(SphereFitStraightforward)
    ->ArgNames({"points", "heights"})
    ->Args({400, 400})
    ->Unit(benchmark::kMillisecond);

} // namespace
} // namespace kelvora::bench
