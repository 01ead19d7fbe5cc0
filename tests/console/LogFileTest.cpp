#include "console/LogFile.h"

#include <filesystem>
#include <fstream>
#include <gtest/gtest.h>
#include <iterator>
#include <sstream>
#include <string>
#include <unistd.h>

namespace kelvora {
namespace {

std::string ReadAll(const std::filesystem::path& path) {
    std::ifstream file(path, std::ios::binary);
    std::ostringstream text;
    text << file.rdbuf();
    return text.str();
}

TEST(LogFile, EachWriteReplacesTheFileAndAFailureIsSilent) {
    const std::filesystem::path folder =
        std::filesystem::temp_directory_path() / ("kelvora-log-" + std::to_string(::getpid()));
    std::filesystem::create_directories(folder);
    const std::string path = (folder / "KelvoraLog.txt").string();

    EXPECT_TRUE(WriteLogFile("first pass\nRecibo Ack\n", path).Ok());
    EXPECT_TRUE(WriteLogFile(std::string_view("second\x1d\n", 8), path).Ok());
    EXPECT_EQ(ReadAll(path), std::string("second\x1d\n"));
    // Only the log is left in the folder: the temporary file was renamed over it.
    EXPECT_EQ(std::distance(std::filesystem::directory_iterator(folder),
                            std::filesystem::directory_iterator()),
              1);

    // A folder that does not exist: nothing written, nothing thrown, nothing left behind;
    // the failure names the file.
    const std::string missing = (folder / "missing" / "KelvoraLog.txt").string();
    const Status failed = WriteLogFile("text", missing);
    EXPECT_EQ(failed.error, ErrorCode::StoreFailure);
    EXPECT_EQ(failed.message, "cannot write the log file \"" + missing + "\"");
    EXPECT_FALSE(std::filesystem::exists(folder / "missing"));
    std::filesystem::remove_all(folder);
}

} // namespace
} // namespace kelvora
