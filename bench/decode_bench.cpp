// Decoding: one data packet walked by InterpretPacket, as the session hands it over after
// receiving it: the framed packet of both eyes' radii (no Z heights), N points per eye, in
// each of the four point formats. Bytes per second count the whole packet.
#include "bench_jobs.h"
#include "session/RecordInterpreter.h"
#include "trace/FrameJob.h"

#include <benchmark/benchmark.h>
#include <cstdint>
#include <exception>
#include <memory>
#include <span>
#include <string>

namespace kelvora::bench {
namespace {

void DecodeDataPacket(benchmark::State& state) {
    const auto format = static_cast<int>(state.range(0));
    const auto points = static_cast<int>(state.range(1));
    const std::string packet = DataPacket(format, points, 0);
    const std::span bytes(reinterpret_cast<const std::uint8_t*>(packet.data()), packet.size());
    // Each walk starts a new run of radii at its TRCFMT= headers, so one job serves every
    // iteration and each does the same work. The job is large; keep it off the stack.
    const auto job = std::make_unique<TFrameJob>();
    for (auto _ : state) {
        benchmark::DoNotOptimize(InterpretPacket(*job, bytes));
        benchmark::ClobberMemory();
    }
    try {
        CheckDecoded(*job, points, 0);
    } catch (const std::exception& e) {
        state.SkipWithError(e.what());
    }
    state.SetBytesProcessed(state.iterations() * static_cast<std::int64_t>(packet.size()));
    state.counters["packet_bytes"] = static_cast<double>(packet.size());
}

BENCHMARK(DecodeDataPacket)
    ->ArgNames({"format", "points"})
    ->ArgsProduct({{1, 2, 3, 4}, {400, 1500}})
    ->Unit(benchmark::kMicrosecond);

} // namespace
} // namespace kelvora::bench
