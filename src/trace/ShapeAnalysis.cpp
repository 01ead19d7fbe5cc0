#include "trace/ShapeAnalysis.h"

#include "trace/Numeric.h"
#include "trace/SphereFit.h"

#include <algorithm>
#include <cmath>
#include <cstddef>
#include <string_view>

namespace kelvora {

namespace {

// Wraps any index into 0..n - 1 (n > 0).
std::size_t WrapIndex(std::int64_t index, int n) {
    std::int64_t wrapped = index % n;
    if (wrapped < 0) {
        wrapped += n;
    }
    return static_cast<std::size_t>(wrapped);
}

bool Contains(std::string_view text, std::string_view word) {
    return text.find(word) != std::string_view::npos;
}

} // namespace

AnalysisNotes AnalyseShape(TFrameJob& job) {
    AnalysisNotes notes;
    const int n = job.TraceCount();
    const int nz = job.HeightCount();

    // 1. A single traced eye gives the other one as its mirror image.
    if (job.rightTraced && !job.leftTraced) {
        MirrorTrace(job.radii[0], job.radii[1], n);
        MirrorTrace(job.heights[0], job.heights[1], nz);
    } else if (job.leftTraced && !job.rightTraced) {
        MirrorTrace(job.radii[1], job.radii[0], n);
        MirrorTrace(job.heights[1], job.heights[0], nz);
    }

    // 2. Frame curves: an OPTRONICS tracer's own curve is never used.
    if (IsOptronics(job)) {
        job.fcrv[0] = BaseCurve(job, 1);
        job.fcrv[1] = BaseCurve(job, 2);
    } else {
        if (job.fcrv[0] == 0.0f) {
            job.fcrv[0] = BaseCurve(job, 1);
        }
        if (job.fcrv[1] == 0.0f) {
            job.fcrv[1] = BaseCurve(job, 2);
        }
    }

    // 3. and 4.
    ResampleDeltas(job, 1);
    ResampleDeltas(job, 2);
    notes.secondTipCompensated = CompensateSecondTip(job);

    // 5. A missing width means a missing box; the height alone is never tested.
    if (job.hbox[0] == 0.0f) {
        ComputeBox(job, 1);
    }
    if (job.hbox[1] == 0.0f) {
        ComputeBox(job, 2);
    }

    // 6. to 8. The tilt: sent, else computed from the right eye; none without a bridge;
    // then the tilt carried over from the pass before a repeat.
    if (job.ztilt == 0.0f) {
        job.ztilt = ComputeTilt(job, 1);
    }
    if (job.dbl == 0.0f) {
        job.ztilt = 0.0f;
    }
    if (job.ztilt == 0.0f && job.carriedZtilt != 0.0f) {
        job.ztilt = job.carriedZtilt;
    }
    return notes;
}

void MirrorTrace(std::span<const std::int32_t> source, std::span<std::int32_t> destination, int n) {
    const std::int64_t limit =
        std::min<std::int64_t>({n, static_cast<std::int64_t>(source.size()),
                                static_cast<std::int64_t>(destination.size())});
    if (limit <= 0) {
        return;
    }
    const auto count = static_cast<std::size_t>(limit);
    const std::size_t half = count / 2;
    for (std::size_t i = 0; i < count; ++i) {
        // d[i] = s[(h - i) mod n]
        destination[i] = i <= half ? source[half - i] : source[count + half - i];
    }
}

std::int32_t SampleRadius(const TFrameJob& job, int eye, float fraction) {
    const int n = job.TraceCount();
    if (n == 0) {
        return 0;
    }
    const auto& r = job.RadiiOf(eye);
    const float p = static_cast<float>(n) * fraction;
    const std::int32_t i0 = TruncToInt32(p);
    const std::size_t k0 = WrapIndex(i0, n);
    const std::size_t k1 = WrapIndex(static_cast<std::int64_t>(i0) + 1, n);
    // The fraction between the two points, taken before the indices wrap.
    const float t = p - static_cast<float>(i0);
    const std::int64_t rise = static_cast<std::int64_t>(r[k1]) - r[k0];
    return TruncToInt32(static_cast<float>(r[k0]) + t * static_cast<float>(rise));
}

void ResampleDeltas(TFrameJob& job, int eye) {
    const std::size_t e = EyeIndex(eye);
    std::int64_t a = SampleRadius(job, eye, 0.0f);
    job.firstRadius[e] = static_cast<float>(a) * 0.01f + 0.002f;
    auto& deltas = job.radiusDeltas[e];
    for (int k = 0; k < kDeltaCount; ++k) {
        const std::int64_t v = SampleRadius(job, eye, static_cast<float>(k) / 1024.0f);
        // a follows the clamped steps, so a clamped step is made up by the next ones.
        const std::int64_t step = std::clamp<std::int64_t>(v - a, -126, 126);
        deltas[static_cast<std::size_t>(k)] = static_cast<std::int16_t>(step);
        a += step;
    }
}

bool CompensateSecondTip(TFrameJob& job) {
    if (job.defText.empty()) {
        return false;
    }
    if ((Contains(job.defText, "SCN6REQ") || Contains(job.defText, "ACCURA3")) && job.ftyp == 2) {
        job.firstRadius[0] += 0.03f;
        job.firstRadius[1] += 0.03f;
        return true;
    }
    return false;
}

void ComputeBox(TFrameJob& job, int eye) {
    const std::size_t e = EyeIndex(eye);
    const int n = job.TraceCount();
    if (n == 0) {
        // Without points there is no box (the starting extremes are not a size).
        job.hbox[e] = 0.0f;
        job.vbox[e] = 0.0f;
        return;
    }
    const auto& r = job.radii[e];
    float minX = 99.0f;
    float minY = 99.0f;
    float maxX = -99.0f;
    float maxY = -99.0f;
    for (int i = 0; i < n; ++i) {
        const float angle = static_cast<float>(i) * 2.0f * kPi / static_cast<float>(n);
        const float radius = static_cast<float>(r[static_cast<std::size_t>(i)]);
        const float x = std::cos(angle) * radius * 0.01f;
        const float y = std::sin(angle) * radius * 0.01f;
        if (x < minX) {
            minX = x;
        }
        if (x > maxX) {
            maxX = x;
        }
        if (y < minY) {
            minY = y;
        }
        if (y > maxY) {
            maxY = y;
        }
    }
    job.hbox[e] = maxX - minX;
    job.vbox[e] = maxY - minY;
}

float ComputeTilt(const TFrameJob& job, int eye) {
    const int nz = job.HeightCount();
    if (nz == 0) {
        return 0.0f;
    }
    const int n = job.TraceCount();
    const auto& r = job.RadiiOf(eye);
    const auto& z = job.HeightsOf(eye);
    const std::int64_t rise = static_cast<std::int64_t>(z[0]) - z[static_cast<std::size_t>(nz / 2)];
    const std::int64_t span = static_cast<std::int64_t>(r[0]) + r[static_cast<std::size_t>(n / 2)];
    const float argument = static_cast<float>(rise) / static_cast<float>(span);
    // No real arcsine (a rise beyond the radii, or radii summing to 0): no tilt.
    if (!(argument >= -1.0f && argument <= 1.0f)) {
        return 0.0f;
    }
    const float t = std::asin(argument) * 57.0f;
    return std::fabs(t);
}

bool IsOptronics(const TFrameJob& job) {
    return Contains(job.modelText, "OPTRONICS");
}

bool NeedsRepeat(const TFrameJob& job) {
    const int nz = job.HeightCount();
    if (!IsOptronics(job) || nz == 0) {
        return false;
    }
    const auto h = static_cast<std::size_t>(nz / 2);
    const auto& r = job.RadiiOf(job.recordEye);
    const auto& z = job.HeightsOf(job.recordEye);
    // The radius index comes from the height count too; keep it inside the radii.
    const std::size_t rh = std::min(h, r.size() - 1);
    const std::int64_t rise = static_cast<std::int64_t>(z[h]) - z[0];
    const std::int64_t span = static_cast<std::int64_t>(r[rh]) + r[0];
    return std::atan2(static_cast<float>(rise), static_cast<float>(span)) > 0.33f;
}

} // namespace kelvora
