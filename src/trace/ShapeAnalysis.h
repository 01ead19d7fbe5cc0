// The shape analysis that completes a TFrameJob after its data packet was decoded.
//
// Contract
// - Thread: the session's worker thread.
// - Units: radii and heights in 1/100 mm (int32); lengths in mm as 32-bit floats; the tilt
//   in degrees. Floating-point steps are evaluated in 32-bit floats, one operation at a
//   time, as written; float to integer truncates toward zero (saturating).
// - N and NZ are the declared counts brought into the capacities (TFrameJob::TraceCount,
//   HeightCount): no routine reads or writes outside the arrays whatever was declared.
// - Nothing here reports an error; missing data yield zeros. Nothing here writes a log or a
//   message either: what the caller must record comes back as AnalysisNotes.
#pragma once

#include "trace/FrameJob.h"

#include <cstdint>
#include <span>

namespace kelvora {

// What a pass of the analysis did that the session records in its log.
struct AnalysisNotes {
    bool secondTipCompensated = false; // logged as "Compensacion segunda punta"
};

// The whole sequence, once per pass: mirror a missing eye, frame curves, resampling,
// second-tip compensation, missing boxes, tilt.
AnalysisNotes AnalyseShape(TFrameJob& job);

// d[i] = s[(h - i) mod n] with h = n / 2: the mirror image about the vertical axis.
// Uses the first n entries of both spans (n is brought into both sizes).
void MirrorTrace(std::span<const std::int32_t> source, std::span<std::int32_t> destination, int n);

// Radius of `eye` at `fraction` of a turn (0 <= fraction < 1), linearly interpolated,
// in 1/100 mm; 0 when N is 0.
std::int32_t SampleRadius(const TFrameJob& job, int eye, float fraction);

// firstRadius and the 1024 radius steps, each clamped to -126..126.
void ResampleDeltas(TFrameJob& job, int eye);

// +0.03 mm on both first radii for an SCN6REQ or ACCURA3 tracer and frame type 2; true
// when it was added.
bool CompensateSecondTip(TFrameJob& job);

// hbox and vbox of `eye` from its radii (0 by 0 for an eye without points).
void ComputeBox(TFrameJob& job, int eye);

// |asin((z0 - zh) / (r0 + rh)) * 57| in degrees; 0 without Z data, and 0 when the quotient
// has no arcsine (outside -1..1, or radii summing to 0).
float ComputeTilt(const TFrameJob& job, int eye);

bool IsOptronics(const TFrameJob& job);
// Whether an OPTRONICS tracer's pass must run again (a steep trace with Z data).
bool NeedsRepeat(const TFrameJob& job);

} // namespace kelvora
