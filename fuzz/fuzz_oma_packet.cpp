// Fuzz target: one received OMA packet walked into a fresh frame job, then the analysis.
//
// The input is what the packet layer leaves in its receive buffer (at most 16,000 bytes).
// The walk skips the first byte as the packet start, so that byte also selects options:
//   bit 0 or bit 1: export the results afterwards (bit 0: in scan mode 6, Base64 texts).
// A GS ends a packet; bytes after it are taken as the next packet into the same job, up to
// four packets, so that negotiation state (offers, formats, DEF, MODEL) reaches the last.
// Declared point counts and formats are whatever the bytes say.
#include "control/ResultExport.h"
#include "session/RecordInterpreter.h"
#include "trace/FrameJob.h"
#include "trace/ProtocolBytes.h"
#include "trace/ShapeAnalysis.h"

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <span>

namespace {

constexpr int kMaxPackets = 4;

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    using namespace kelvora;
    if (size == 0) {
        return 0;
    }
    const std::uint8_t options = data[0];
    std::span<const std::uint8_t> rest(data, std::min(size, kelvora::kReceiveBufferSize));

    auto job = std::make_unique<TFrameJob>();
    for (int packet = 0; packet < kMaxPackets && !rest.empty(); ++packet) {
        // A packet runs through its GS (never its first byte, the packet start); the last
        // one takes whatever is left.
        std::size_t length = rest.size();
        if (packet + 1 < kMaxPackets) {
            const auto gs =
                std::find(rest.begin() + 1, rest.end(), static_cast<std::uint8_t>(kPacketEnd));
            if (gs != rest.end()) {
                length = static_cast<std::size_t>(gs - rest.begin()) + 1;
            }
        }
        InterpretPacket(*job, rest.first(length));
        rest = rest.subspan(length);
    }

    static_cast<void>(AnalyseShape(*job));
    static_cast<void>(NeedsRepeat(*job));

    if ((options & 0x03u) != 0) {
        const int scanMode = (options & 0x01u) != 0 ? 6 : 1;
        const ResultStore store = ExportResults(ResultStore{}, *job, scanMode);
        static_cast<void>(store);
    }
    return 0;
}
