// The shipped samples are what their README's commands make with kelvora-capture, and
// `kelvora decode` reads them as described.
#include "ToolsTestSupport.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <string>
#include <vector>

namespace kelvora {
namespace {

using ::testing::HasSubstr;

// The shipped samples are what their README's commands make, and decode as described.
TEST(TracerScript, ShippedSamples) {
    // A sample file and the kelvora-capture arguments that the README gives for making it.
    struct Row {
        const char* sample;
        std::vector<std::string> args;
    };
    const Row rows[] = {
        {"capture-oma-format3.bin",
         {"--shape", "frame", "--eyes", "both", "--points", "400", "--format", "3", "--zformat",
          "3", "--base", "4", "--dbl", "18", "--ftyp", "1"}},
        {"capture-hoya.bin", {"--protocol", "hoya", "--shape", "frame", "--dbl", "18"}},
    };
    // The README is read once and searched for each sample's command.
    const std::string readme =
        testing::ReadFile(std::string(KELVORA_SOURCE_DIR) + "/samples/README.md");
    for (const Row& row : rows) {
        SCOPED_TRACE(row.sample);
        const testing::TempFile file;
        std::vector<std::string> args = row.args;
        // Rebuilds the command as the README spells it, with the arguments separated by single
        // spaces and the output under samples/.
        std::string command = "kelvora-capture";
        for (const std::string& arg : args) {
            command += " " + arg;
        }
        command += " -o samples/" + std::string(row.sample);
        EXPECT_THAT(readme, HasSubstr(command));
        // The real run writes to a temporary file instead of the shipped sample.
        args.insert(args.end(), {"-o", file.Path()});
        ASSERT_EQ(testing::KelvoraCapture(args).code, 0);
        // The new capture must equal the shipped sample byte for byte.
        EXPECT_EQ(testing::ReadFile(file.Path()),
                  testing::ReadFile(std::string(KELVORA_SOURCE_DIR) + "/samples/" + row.sample));
    }

    const Json oma = testing::DecodeJson(
        testing::ReadFile(std::string(KELVORA_SOURCE_DIR) + "/samples/capture-oma-format3.bin"));
    // The HOYA sample decodes only when the HOYA protocol is given.
    const Json hoya = testing::DecodeJson(
        testing::ReadFile(std::string(KELVORA_SOURCE_DIR) + "/samples/capture-hoya.bin"),
        {"--protocol", "hoya"});
    // Both samples describe the same frame, so their box sizes and DistBorde agree within the
    // tolerances.
    for (const Json* results : {&oma, &hoya}) {
        EXPECT_NEAR((*results)["right"]["BoxH"].get<float>(), 51.92f, 0.02f);
        EXPECT_NEAR((*results)["left"]["BoxV"].get<float>(), 38.0f, 0.02f);
        EXPECT_NEAR((*results)["DistBorde"].get<float>(), 9.0f, 0.01f);
    }
    // Only the OMA sample was made with --base 4, --ftyp 1, and formats 3 and 3, so only its
    // decoded values are checked for these.
    EXPECT_NEAR(oma["right"]["Base"].get<float>(), 4.0f, 0.1f);
    EXPECT_NEAR(oma["left"]["Base"].get<float>(), 4.0f, 0.1f);
    EXPECT_EQ(oma["FTYP"], 1);
    EXPECT_EQ(oma["job"]["traceFormat"], 3);
    EXPECT_EQ(oma["job"]["zFormat"], 3);
}

} // namespace
} // namespace kelvora
