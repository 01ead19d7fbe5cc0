// One shape analysis and nothing else, for instruction counts under callgrind:
//
//   valgrind --tool=callgrind --toggle-collect='kelvora::AnalyseShape*'
//            kelvora_analysis_once POINTS HEIGHTS
//
// counts only the instructions run inside AnalyseShape (the job is decoded beforehand, see
// bench_jobs.h). Prints the frame curves and boxes it found, so the work is not dropped.
#include "bench_jobs.h"
#include "trace/FrameJob.h"
#include "trace/ShapeAnalysis.h"

#include <charconv>
#include <cstdio>
#include <exception>
#include <memory>
#include <string_view>

namespace {

bool ReadCount(std::string_view text, int& value) {
    const auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), value);
    return error == std::errc{} && end == text.data() + text.size() && value > 0;
}

} // namespace

int main(int argc, char** argv) {
    int points = 0;
    int heights = 0;
    if (argc != 3 || !ReadCount(argv[1], points) || !ReadCount(argv[2], heights) ||
        points > kelvora::kRadiusStoreLimit || heights > kelvora::kHeightStoreLimit) {
        std::fprintf(stderr, "usage: kelvora_analysis_once POINTS HEIGHTS (1..%d, 1..%d)\n",
                     kelvora::kRadiusStoreLimit, kelvora::kHeightStoreLimit);
        return 2;
    }
    try {
        const auto job =
            std::make_unique<kelvora::TFrameJob>(kelvora::bench::DecodedJob(points, heights));
        static_cast<void>(kelvora::AnalyseShape(*job));
        std::printf("fcrv %.4f %.4f hbox %.2f %.2f vbox %.2f %.2f ztilt %.3f\n",
                    static_cast<double>(job->fcrv[0]), static_cast<double>(job->fcrv[1]),
                    static_cast<double>(job->hbox[0]), static_cast<double>(job->hbox[1]),
                    static_cast<double>(job->vbox[0]), static_cast<double>(job->vbox[1]),
                    static_cast<double>(job->ztilt));
    } catch (const std::exception& e) {
        std::fprintf(stderr, "kelvora_analysis_once: %s\n", e.what());
        return 1;
    }
    return 0;
}
