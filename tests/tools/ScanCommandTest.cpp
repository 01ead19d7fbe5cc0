// `kelvora scan` where no tracer is needed: the port that cannot be opened, and the saved
// settings the scan starts from.
#include "support/ScanCommand.h"

#include "platform/RegistryTestFolder.h"
#include "settings/PortSettings.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <sstream>

namespace kelvora {
namespace {

using ::testing::HasSubstr;

TEST(ScanCommand, MissingDeviceIsNamedAndGivesExitCode2) {
    const testing::RegistryTestFolder registry;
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

// The port map of the settings chooses the device; the defaults are written on first use.
TEST(ScanCommand, SavedPortMapChoosesTheDevice) {
    const testing::RegistryTestFolder registry;
    const Result<RegistryKey> key = OpenSettingsKey(registry.Store());
    ASSERT_TRUE(key);
    const Result<RegistryKey> ports = key->CreateSubKey(std::string(kPortsKey));
    ASSERT_TRUE(ports);
    ports->WriteText("COM4", "/dev/kelvora-mapped-device");

    ScanRequest request;
    request.port = 4;
    std::ostringstream out;
    std::ostringstream err;
    EXPECT_EQ(RunScan(request, out, err, false), 2);
    EXPECT_THAT(err.str(), HasSubstr("Imposible abrir puerto COM4"));
    EXPECT_THAT(err.str(), HasSubstr("/dev/kelvora-mapped-device"));
    EXPECT_THAT(registry.ReadHive(), HasSubstr("\"Baud\"=dword:00002580"));
}

} // namespace
} // namespace kelvora
