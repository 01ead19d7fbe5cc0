// Long traces through the record decoders and the analysis: tracers send 1,440 points per
// eye and more, and every point up to 10,000 must reach the analysis. The records are
// walked as the interpreter walks a data packet (each record's text runs to the end of the
// packet); the expected boxes and curves come from the outline's and the sphere's geometry.
#include "SphereGeometry.h"
#include "trace/FrameJob.h"
#include "trace/ShapeAnalysis.h"
#include "trace/TraceDecoding.h"
#include "trace/TraceEncoding.h"

#include <cstdint>
#include <gtest/gtest.h>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

namespace kelvora {
namespace {

// The data records of a right eye only: its trace header and radii, its Z header and
// heights, each header declaring the count that is sent.
std::string RightEyeRecords(int format, const std::vector<std::int32_t>& radii,
                            const std::vector<std::int32_t>& heights) {
    const std::string f = std::to_string(format);
    return "TRCFMT=" + f + ";" + std::to_string(radii.size()) + ";E;R;F\r\n" +
           EncodePointRecords(format, "R", radii, 0) + "ZFMT=" + f + ";" +
           std::to_string(heights.size()) + ";E;R;F\r\n" +
           EncodePointRecords(format, "Z", heights, 0) + "DBL=18\r\n";
}

// Every record of `packet` into `job`, as the interpreter takes the records of a data
// packet: a record starts after each CR or LF.
void Decode(TFrameJob& job, std::string_view packet) {
    std::size_t start = 0;
    for (std::size_t i = 0; i <= packet.size(); ++i) {
        if (i < packet.size() && packet[i] != '\r' && packet[i] != '\n') {
            continue;
        }
        const std::string_view record = packet.substr(start);
        if (record.starts_with("TRCFMT=")) {
            BeginTraceRecords(job, record.substr(7));
        } else if (record.starts_with("ZFMT=")) {
            BeginHeightRecords(job, record.substr(5));
        } else if (record.starts_with("R=")) {
            DecodePoints(job, job.traceFormat, record.substr(2));
        } else if (record.starts_with("Z=")) {
            DecodePoints(job, job.zFormat, record.substr(2));
        } else {
            static_cast<void>(DecodeScalarRecord(job, record));
        }
        start = i + 1;
    }
}

TEST(LongTrace, EveryPointReachesTheAnalysis) {
    struct Row {
        const char* name;
        int format;
        int points;
        int heights;
        double width, height; // mm
        double curve;
    };
    const Row rows[] = {
        // 2,000 and 1,440 points per eye, as tracers send them.
        {"2,000 points, differential", 3, 2000, 2000, 54.0, 38.0, 4.0},
        {"1,440 points, packed", 4, 1440, 1440, 54.0, 38.0, 5.0},
        {"2,000 points, ASCII", 1, 2000, 2000, 50.0, 40.0, 2.0},
        // Fewer heights than radii: each height at its own angle.
        {"1,000 radii and 900 heights", 3, 1000, 900, 54.0, 38.0, 6.0},
        {"the most a record keeps", 3, 10000, 10000, 56.0, 36.0, 3.0},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        const std::vector<std::int32_t> radii =
            geometry::LensOutline(row.width, row.height, row.points);
        const std::vector<std::int32_t> heights = geometry::SphereHeights(
            geometry::LensOutline(row.width, row.height, row.heights), row.curve);
        // Kept off the stack, as a session keeps it.
        const auto job = std::make_unique<TFrameJob>();
        Decode(*job, RightEyeRecords(row.format, radii, heights));
        ASSERT_EQ(job->radiiStored, row.points);
        ASSERT_EQ(job->heightsStored, row.heights);
        ASSERT_EQ(job->TraceCount(), row.points);
        ASSERT_EQ(job->HeightCount(), row.heights);
        EXPECT_EQ(job->RadiiOf(1)[static_cast<std::size_t>(row.points - 1)], radii.back());
        EXPECT_EQ(job->HeightsOf(1)[static_cast<std::size_t>(row.heights - 1)], heights.back());

        AnalyseShape(*job);
        // The outline's box: its widest points lie at angles 0 and pi, its highest at pi / 2
        // and 3 pi / 2, all of them traced points. The left eye is the mirror image.
        for (int eye = 1; eye <= 2; ++eye) {
            SCOPED_TRACE(eye == 1 ? "right eye" : "left eye");
            const std::size_t e = EyeIndex(eye);
            EXPECT_NEAR(job->hbox[e], row.width, 0.02);
            EXPECT_NEAR(job->vbox[e], row.height, 0.02);
            EXPECT_NEAR(job->fcrv[e], row.curve, 0.03);
        }
    }
}

} // namespace
} // namespace kelvora
