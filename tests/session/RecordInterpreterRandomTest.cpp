// Arbitrary bytes from the line never fault the walk or the decoders. The sanitizer build
// turns any out-of-bounds access or signed overflow into a failure here.
#include "session/RecordInterpreter.h"

#include <array>
#include <cstdint>
#include <gtest/gtest.h>
#include <random>
#include <span>
#include <string>
#include <string_view>

namespace kelvora {
namespace {

// Pieces a tracer packet is made of, so that random packets reach every handler and
// decoder, mixed with raw bytes.
constexpr std::array<std::string_view, 26> kPieces = {
    "\x1C",    "ANS=INI\r\n", "ANS=UPL\r\n", "REQ=INI\r\n", "REQ=UPL\r\n", "TRCFMT=",   "TRCFMT",
    "ZFMT=",   "ZFMT",        "R=",          "Z=",          "1;400;E;R;F", "3;800;E;B", "4;5;E;L",
    "2;3;E;R", "DBL=",        "HBOX=",       "ZTILT=",      "FTYP=",       "DEF=",      "JOB=",
    "MODEL=",  "\r\n",        "\n",          "\x1B",        "\x1D",
};

std::string RandomPacket(std::mt19937& random) {
    std::uniform_int_distribution<int> kind(0, 9);
    std::uniform_int_distribution<int> byte(0, 255);
    std::string packet;
    if (kind(random) == 0) {
        // Plain noise.
        const int length = std::uniform_int_distribution<int>(0, 300)(random);
        for (int i = 0; i < length; ++i) {
            packet.push_back(static_cast<char>(byte(random)));
        }
        return packet;
    }
    packet.push_back('\x1C');
    const int pieces = std::uniform_int_distribution<int>(0, 60)(random);
    std::uniform_int_distribution<std::size_t> piece(0, kPieces.size() - 1);
    for (int i = 0; i < pieces; ++i) {
        switch (kind(random)) {
        case 0:
        case 1:
            for (int j = std::uniform_int_distribution<int>(1, 30)(random); j > 0; --j) {
                packet.push_back(static_cast<char>(byte(random)));
            }
            break;
        case 2:
            for (int j = std::uniform_int_distribution<int>(1, 25)(random); j > 0; --j) {
                packet.push_back(static_cast<char>('0' + byte(random) % 10));
            }
            break;
        default: {
            const std::string_view chosen = kPieces[piece(random)];
            // Skip most GS so that walks go on far enough to matter.
            if (chosen != "\x1D" || kind(random) == 0) {
                packet += chosen;
            }
            break;
        }
        }
    }
    return packet;
}

TEST(RecordInterpreterRandom, ArbitraryPacketsKeepTheRecordConsistent) {
    std::mt19937 random(20240611u);
    for (int session = 0; session < 100; ++session) {
        // Packets of one session act on the same record, as in a scan.
        TFrameJob job;
        job.preferredFormat = session % 5;
        for (int packetIndex = 0; packetIndex < 40; ++packetIndex) {
            const std::string packet = RandomPacket(random);
            SCOPED_TRACE(::testing::PrintToString(packet));
            const InterpretationMode mode =
                InterpretPacket(job, std::span(reinterpret_cast<const std::uint8_t*>(packet.data()),
                                               packet.size()));
            // The mode follows the opening record: none without any REQ= or ANS=, and the
            // request text it kept says which initialization or job packet it was.
            const bool opens = packet.find("REQ=") != std::string::npos ||
                               packet.find("ANS=") != std::string::npos;
            switch (mode) {
            case InterpretationMode::None:
                break;
            case InterpretationMode::InitRequest:
            case InterpretationMode::InitAnswer:
                ASSERT_TRUE(opens);
                ASSERT_EQ(job.requestText, "INI");
                break;
            case InterpretationMode::JobRequest:
            case InterpretationMode::JobData:
                ASSERT_TRUE(opens);
                ASSERT_NE(job.requestText, "INI");
                break;
            default:
                FAIL() << "mode " << static_cast<int>(mode);
            }
            ASSERT_GE(job.radiiStored, 0);
            ASSERT_LE(job.radiiStored, kRadiusStoreLimit);
            ASSERT_GE(job.heightsStored, 0);
            ASSERT_LE(job.heightsStored, kHeightStoreLimit);
            for (const std::string* text :
                 {&job.requestText, &job.defText, &job.jobText, &job.modelText,
                  &job.traceDescriptor, &job.zDescriptor}) {
                ASSERT_LE(text->size(), 20u);
            }
            ASSERT_GE(job.TraceCount(), 0);
            ASSERT_LE(job.TraceCount(), kRadiusCapacity);
        }
    }
}

} // namespace
} // namespace kelvora
