/*
 * Checks two pass steps through what they leave behind. AnalysePass appends the second-tip
 * compensation line to the session log only for ftyp 2 with a non-empty definition text.
 * DecodeHoyaPass reports a block without its leading identifier to the console and leaves the job
 * as it was. A 3056-byte block that does start with the identifier sets 1500 trace points and
 * shows no message.
 */
#include "session/PassSteps.h"

#include "session/ConsoleRecorder.h"

#include <algorithm>
#include <cstdint>
#include <gtest/gtest.h>
#include <string>
#include <vector>

namespace kelvora {
namespace {

// Each row starts from a log that already holds text, so the expected texts show that the step
// appends after it. A definition of either name with ftyp 2 gets the line; ftyp 1 or an empty
// definition adds nothing.
TEST(AnalysePass, LogsTheSecondTipCompensationOnlyWhenItWasMade) {
    struct Row {
        const char* defText;
        std::int8_t ftyp;
        const char* log;
    };
    const Row rows[] = {
        {"SCN6REQ", 2, "before|Compensacion segunda punta"},
        {"ACCURA3", 2, "before|Compensacion segunda punta"},
        {"SCN6REQ", 1, "before|"},
        {"", 2, "before|"},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(std::string(row.defText) + " ftyp " + std::to_string(row.ftyp));
        TFrameJob job;
        job.defText = row.defText;
        job.ftyp = row.ftyp;
        SessionLog log;
        log.Append("before|");
        AnalysePass(job, log);
        EXPECT_EQ(log.Text(), row.log);
    }
}

TEST(DecodeHoyaPass, BlockWithoutItsIdentifierIsAMessageAndLeavesTheJob) {
    // The block has the full length but is all spaces, so only the missing identifier can cause
    // the message.
    const std::vector<std::uint8_t> noIdentifier(3056, 0x20);
    TFrameJob job;
    // Seven points set beforehand prove the failed decode does not touch the count.
    job.tracePointCount = 7;
    ConsoleRecorder console;
    DecodeHoyaPass(job, noIdentifier, console);
    EXPECT_EQ(console.messages, std::vector<std::string>{"Identificador HOYA no encontrado"});
    EXPECT_EQ(job.tracePointCount, 7);

    // The points are all zero, yet the count becomes 1500, so the count does not depend on the
    // point values.
    std::vector<std::uint8_t> block(3056, 0);
    const std::uint8_t identifier[] = {0x01, 'H', 'O', 'Y', 'A'};
    std::copy(std::begin(identifier), std::end(identifier), block.begin());
    ConsoleRecorder quiet;
    DecodeHoyaPass(job, block, quiet);
    EXPECT_TRUE(quiet.messages.empty());
    EXPECT_EQ(job.tracePointCount, 1500);
}

} // namespace
} // namespace kelvora
