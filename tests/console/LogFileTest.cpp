#include "console/LogFile.h"

#include <filesystem>
#include <fstream>
#include <gtest/gtest.h>
#include <sstream>
#include <string>
#include <unistd.h>
#include <vector>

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

    EXPECT_TRUE(WriteLogFile("first pass\nRecibo Ack\n", path));
    EXPECT_TRUE(WriteLogFile(std::string_view("second\x1d\n", 8), path));
    EXPECT_EQ(ReadAll(path), std::string("second\x1d\n"));

    // A folder that does not exist: nothing written, nothing thrown, nothing left behind.
    EXPECT_FALSE(WriteLogFile("text", (folder / "missing" / "KelvoraLog.txt").string()));
    EXPECT_FALSE(std::filesystem::exists(folder / "missing"));
    // Neither write left its temporary file beside the log.
    std::vector<std::string> names;
    for (const auto& entry : std::filesystem::directory_iterator(folder)) {
        names.push_back(entry.path().filename().string());
    }
    EXPECT_EQ(names, std::vector<std::string>{"KelvoraLog.txt"});
    std::filesystem::remove_all(folder);
}

} // namespace
} // namespace kelvora
