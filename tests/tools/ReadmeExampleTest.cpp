// The README's example of a scan against the tracer simulator, run as a user would paste
// it into a shell: from a folder holding the build as build/, with the commands exactly as
// the README gives them.
#include "ToolsTestSupport.h"
#include "platform/RegistryTestFolder.h"

#include <filesystem>
#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <string>
#include <unistd.h>

namespace kelvora {
namespace {

using ::testing::HasSubstr;

// The shell block that follows `marker` in the README.
std::string ShellBlockAfter(const std::string& readme, const std::string& marker) {
    const std::size_t at = readme.find(marker);
    if (at == std::string::npos) {
        return {};
    }
    const std::size_t open = readme.find("```\n", at);
    const std::size_t close = readme.find("```\n", open + 4);
    if (open == std::string::npos || close == std::string::npos) {
        return {};
    }
    return readme.substr(open + 4, close - open - 4);
}

TEST(ReadmeExample, ScanAgainstTheSimulatorWorksAsWritten) {
    const std::string readme = testing::ReadFile(std::string(KELVORA_SOURCE_DIR) + "/README.md");
    const std::string example = ShellBlockAfter(readme, "Point a scan at it with `--device`:");
    ASSERT_THAT(example, HasSubstr("build/tools/kelvora scan"));

    const testing::RegistryTestFolder registry;
    const testing::TestFolder scratch("readme");
    const std::filesystem::path& folder = scratch.Path();
    std::filesystem::create_directory_symlink(KELVORA_BINARY_DIR, folder / "build");
    const testing::TempFile script("cd " + testing::ShellQuoted(folder.string()) + "\n" + example +
                                   "wait\n");
    const testing::TempFile out;
    const testing::TempFile err;
    const int status = std::system(("bash " + testing::ShellQuoted(script.Path()) + " >" +
                                    testing::ShellQuoted(out.Path()) + " 2>" +
                                    testing::ShellQuoted(err.Path()) + " </dev/null")
                                       .c_str());
    const std::string printed = testing::ReadFile(out.Path());

    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << testing::ReadFile(err.Path());
    EXPECT_THAT(printed, HasSubstr("Received: right 400 of 400 radii"));
    EXPECT_THAT(printed, HasSubstr("bridge (mm): 18.00"));
}

} // namespace
} // namespace kelvora
