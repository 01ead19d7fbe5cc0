// `kelvora scan` where no tracer is needed: the port that cannot be opened.
#include "support/ScanCommand.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <sstream>

namespace kelvora {
namespace {

using ::testing::HasSubstr;

TEST(ScanCommand, MissingDeviceIsNamedAndGivesExitCode2) {
    ScanRequest request;
    request.port = 3;
    request.device = "/dev/kelvora-no-such-device";
    std::ostringstream out;
    std::ostringstream err;
    EXPECT_EQ(RunScan(request, out, err, false), 2);
    EXPECT_EQ(out.str(), "");
    EXPECT_THAT(err.str(), HasSubstr("ERROR: Imposible abrir puerto COM3\n"));
    EXPECT_THAT(err.str(), HasSubstr("/dev/kelvora-no-such-device"));
}

} // namespace
} // namespace kelvora
