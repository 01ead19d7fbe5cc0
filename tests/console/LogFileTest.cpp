#include "console/LogFile.h"

#include "support/TestFiles.h"
#include "support/TestFolder.h"

#include <filesystem>
#include <gtest/gtest.h>
#include <string>
#include <vector>

namespace kelvora {
namespace {

TEST(LogFile, EachWriteReplacesTheFileAndAFailureIsSilent) {
    const testing::TestFolder scratch("log");
    const std::filesystem::path& folder = scratch.Path();
    const std::string path = (folder / "KelvoraLog.txt").string();

    EXPECT_TRUE(WriteLogFile("first pass\nRecibo Ack\n", path).Ok());
    EXPECT_TRUE(WriteLogFile(std::string_view("second\x1d\n", 8), path).Ok());
    EXPECT_EQ(testing::ReadFile(path), std::string("second\x1d\n"));

    // A folder that does not exist: nothing written, nothing thrown, nothing left behind;
    // the failure names the file.
    const std::string missing = (folder / "missing" / "KelvoraLog.txt").string();
    const Status failed = WriteLogFile("text", missing);
    EXPECT_EQ(failed.error, ErrorCode::StoreFailure);
    EXPECT_EQ(failed.message, "cannot write the log file \"" + missing + "\"");
    EXPECT_FALSE(std::filesystem::exists(folder / "missing"));
    // Neither write left its temporary file beside the log.
    EXPECT_EQ(scratch.Entries(), std::vector<std::string>{"KelvoraLog.txt"});
}

} // namespace
} // namespace kelvora
