// Fuzz target: one received HOYA block decoded into a fresh frame job, then the analysis.
//
// The input is the receive buffer after the HOYA data step; the identifier may lie
// anywhere, and the block may be cut short or run past the input.
#include "trace/FrameJob.h"
#include "trace/HoyaTrace.h"
#include "trace/ShapeAnalysis.h"

#include <cstddef>
#include <cstdint>
#include <memory>
#include <span>

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    using namespace kelvora;
    auto job = std::make_unique<TFrameJob>();
    static_cast<void>(DecodeHoyaTrace(*job, std::span<const std::uint8_t>(data, size)));
    static_cast<void>(AnalyseShape(*job));
    static_cast<void>(NeedsRepeat(*job));
    return 0;
}
