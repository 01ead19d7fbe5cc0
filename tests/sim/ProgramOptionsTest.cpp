// One binder for the session options of kelvora-tracer and kelvora-capture: the same
// names and defaults, so a capture holds what the tracer sends for the same options.
#include "sim/ProgramOptions.h"

#include "SimTestSupport.h"
#include "sim/TracerScript.h"

#include <gtest/gtest.h>
#include <sstream>
#include <string>
#include <vector>

namespace kelvora {
namespace {

std::optional<TracerOptions> TracerParse(const std::vector<std::string>& args) {
    // argv starts with the program name, as the parser expects; the pointers into args stay valid
    // until the parse returns.
    std::vector<const char*> argv = {"kelvora-tracer"};
    for (const std::string& arg : args) {
        argv.push_back(arg.c_str());
    }
    // The output and error text are thrown away; only whether options were given back is used.
    std::ostringstream out;
    std::ostringstream err;
    return ParseTracerArguments(static_cast<int>(argv.size()), argv.data(), out, err).options;
}

TEST(ProgramOptions, CaptureHoldsWhatTheTracerSends) {
    // Each row is parsed as tracer options and also passed to kelvora-capture. The last rows use
    // the HOYA protocol, so the expected capture is built from the HOYA options rather than the
    // OMA ones.
    const std::vector<std::vector<std::string>> rows = {
        {},
        {"--format", "2"},
        {"--format", "1", "--points", "90", "--zformat", "0", "--eyes", "left"},
        {"--shape",      "ellipse:26,19",
         "--base-curve", "6",
         "--zpoints",    "50",
         "--dbl",        "17.5",
         "--hbox",       "50,51",
         "--ftyp",       "2",
         "--def",        "SCN6REQ",
         "--offer",      "3;400;E;B;F",
         "--zoffer",     "1;400;E;B;F",
         "--skip-init",  "--pad-bytes",
         "100",          "--nul-in-records"},
        {"--protocol", "hoya", "--dbl", "18"},
        {"--protocol", "hoya", "--hoya-terms", "3000", "3100", "--hoya-position", "3"},
    };
    for (const std::vector<std::string>& row : rows) {
        SCOPED_TRACE(::testing::PrintToString(row));
        const std::optional<TracerOptions> tracer = TracerParse(row);
        ASSERT_TRUE(tracer.has_value());
        const testing::TempFile file;
        std::vector<std::string> args = row;
        // Only the capture is given -o, so the file it writes must match the text built from the
        // tracer's options for the same arguments.
        args.insert(args.end(), {"-o", file.Path()});
        const testing::CommandOutput capture = testing::KelvoraCapture(args);
        ASSERT_EQ(capture.code, 0) << capture.err;
        // The capture text is built by the same function the tracer uses, chosen by the parsed
        // protocol.
        const std::string expected = tracer->protocol == Protocol::Hoya ? HoyaCapture(tracer->hoya)
                                                                        : OmaCapture(tracer->oma);
        EXPECT_EQ(testing::ReadFile(file.Path()), expected);
    }
}

// The defaults, and the earlier spellings of kelvora-capture meaning the same.
TEST(ProgramOptions, DefaultsAndEarlierSpellings) {
    const std::optional<TracerOptions> defaults = TracerParse({});
    ASSERT_TRUE(defaults.has_value());
    EXPECT_EQ(defaults->oma.traceFormat, 3);
    EXPECT_EQ(defaults->oma.points, 400);
    EXPECT_EQ(defaults->oma.zFormat, 3);
    EXPECT_EQ(defaults->oma.baseCurve, 4.0);
    EXPECT_TRUE(defaults->oma.initExchange);
    EXPECT_EQ(defaults->preferredFormat, 3);

    // The current spellings and the earlier ones must give the same OMA capture, and the earlier
    // ones are also checked field by field below.
    const std::optional<TracerOptions> now = TracerParse(
        {"--base-curve", "5", "--offer", "1;200;E;B;F", "--zoffer", "1;200;E;B;F", "--skip-init"});
    const std::optional<TracerOptions> before = TracerParse(
        {"--base", "5", "--trace-offer", "1;200;E;B;F", "--z-offer", "1;200;E;B;F", "--no-init"});
    ASSERT_TRUE(now.has_value());
    ASSERT_TRUE(before.has_value());
    EXPECT_EQ(OmaCapture(now->oma), OmaCapture(before->oma));
    EXPECT_EQ(before->oma.baseCurve, 5.0);
    EXPECT_FALSE(before->oma.initExchange);
    EXPECT_EQ(before->oma.traceOffers, (std::vector<std::string>{"1;200;E;B;F"}));
}

} // namespace
} // namespace kelvora
