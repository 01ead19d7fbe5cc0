/*
 * Builds the benchmarks' test data from a simulated tracer session: its data text is framed into a
 * packet, and that packet is decoded with InterpretPacket. DecodedJob always uses point format 3
 * and calls CheckDecoded before returning. CheckDecoded compares the job with radii and heights
 * recomputed from the same built-in outline and sphere, so a caller never gets a job that differs
 * from its packet.
 */
#include "bench_jobs.h"

#include "link/PacketCrc.h"
#include "session/RecordInterpreter.h"
#include "sim/TracerScript.h"

#include <algorithm>
#include <cstdint>
#include <span>
#include <stdexcept>
#include <vector>

namespace kelvora::bench {
namespace {

OmaSession Session(int format, int points, int heights) {
    OmaSession session;
    session.shape = FrameShape{};
    session.eyes = TracedEyes::Both;
    session.points = points;
    session.traceFormat = format;
    // With heights of zero or less, the session sends no Z records and leaves the base curve and Z
    // format unset.
    if (heights > 0) {
        session.baseCurve = kBaseCurve;
        session.zFormat = 3;
        session.zPoints = heights;
    }
    session.dbl = 18.0;
    session.ftyp = 1;
    return session;
}

// Compares only the first expected.size() stored values; the size test comes first so std::equal
// never reads past the array.
template <std::size_t Capacity>
bool Holds(const std::array<std::int32_t, Capacity>& stored,
           const std::vector<std::int32_t>& expected) {
    return expected.size() <= Capacity &&
           std::equal(expected.begin(), expected.end(), stored.begin());
}

} // namespace

std::string DataPacket(int format, int points, int heights) {
    return FramePacket(DataText(Session(format, points, heights)));
}

TFrameJob DecodedJob(int points, int heights) {
    const std::string packet = DataPacket(3, points, heights);
    TFrameJob job;
    static_cast<void>(InterpretPacket(
        job, std::span(reinterpret_cast<const std::uint8_t*>(packet.data()), packet.size())));
    CheckDecoded(job, points, heights);
    return job;
}

void CheckDecoded(const TFrameJob& job, int points, int heights) {
    const FrameShape shape{};
    bool same = job.tracePointCount == points && job.rightTraced && job.leftTraced;
    for (int eye = 1; eye <= 2; ++eye) {
        same = same && Holds(job.RadiiOf(eye), TraceRadii(shape, eye, points));
        if (heights > 0) {
            same = same && job.zPointCount == heights &&
                   Holds(job.HeightsOf(eye), SphereHeights(shape, eye, heights, kBaseCurve));
        }
    }
    if (!same) {
        throw std::runtime_error("the data packet did not decode into the values it was made from");
    }
}

} // namespace kelvora::bench
