// Test data of the benchmarks: the data packets a tracer sends and the TFrameJob they
// decode into, made by the tracer's side of a session (the simulator's own code).
//
// Contract
// - Thread: any; pure functions of their arguments.
// - Data: the built-in frame outline (about 52.8 x 38 mm, drawn in on the nasal side), both
//   eyes traced, DBL 18 and FTYP 1, no boxes and no frame curve (so the analysis computes
//   both); Z heights, when asked for, from a sphere of base curve 4 (radius 131.25 mm) in
//   the differential format 3. Radii and heights in 1/100 mm.
// - Failure: a packet that does not decode into exactly the radii and heights it was made
//   from throws std::runtime_error: the benchmark would be measuring something else.
#pragma once

#include "trace/FrameJob.h"

#include <string>

namespace kelvora::bench {

inline constexpr double kBaseCurve = 4.0;

// The framed data packet (FS ... GS) of both eyes, `points` radii each in `format` (1 to 4);
// with `heights` > 0 also that many Z heights per eye.
std::string DataPacket(int format, int points, int heights);

// A fresh job after InterpretPacket walked DataPacket(3, points, heights): what the shape
// analysis starts from in a session.
TFrameJob DecodedJob(int points, int heights);

// Throws unless `job` holds exactly the radii (and heights) of DataPacket(_, points, heights).
void CheckDecoded(const TFrameJob& job, int points, int heights);

} // namespace kelvora::bench
