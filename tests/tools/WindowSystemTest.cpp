// The check before the console window: display names, a display that answers, one that
// does not, and the built program's exit code when Qt could not reach its window system.
#include "support/WindowSystem.h"

#include "ToolsTestSupport.h"
#include "support/TestEnvironment.h"

#include <cstdlib>
#include <cstring>
#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <optional>
#include <string>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

namespace kelvora {
namespace {

using ::testing::HasSubstr;

using EnvironmentValue = testing::ScopedEnvironment;

// A display number no X server of this machine uses.
int UnusedDisplay() {
    // The search starts at 4000 plus a share of the process id, so test processes running side by
    // side start at different numbers. A number counts as free when no socket file exists under
    // /tmp/.X11-unix.
    for (int number = 4000 + ::getpid() % 1000;; ++number) {
        if (::access(("/tmp/.X11-unix/X" + std::to_string(number)).c_str(), F_OK) != 0) {
            return number;
        }
    }
}

// Listens on the abstract socket of display `number`, as an X server does.
class FakeXServer {
public:
    // If socket() fails, fd_ is -1, bind then fails, and Listening() reports false.
    explicit FakeXServer(int number) : fd_(::socket(AF_UNIX, SOCK_STREAM, 0)) {
        sockaddr_un address{};
        address.sun_family = AF_UNIX;
        const std::string path = "/tmp/.X11-unix/X" + std::to_string(number);
        // address{} left sun_path[0] at zero, and a leading NUL makes this an abstract socket. The
        // path is copied from byte 1 on, with no terminating NUL.
        std::memcpy(address.sun_path + 1, path.data(), path.size());
        // The length covers the leading NUL and the path but no terminator, because abstract names
        // are exact byte strings.
        const auto length =
            static_cast<socklen_t>(offsetof(sockaddr_un, sun_path) + 1 + path.size());
        // Listening only if both bind and listen succeed. Binding fails when the display's
        // abstract name is already taken.
        listening_ = ::bind(fd_, reinterpret_cast<const sockaddr*>(&address), length) == 0 &&
                     ::listen(fd_, 4) == 0;
    }
    // The socket is closed with the object, which ends the fake server.
    ~FakeXServer() { ::close(fd_); }
    // Copying is deleted, so the descriptor is closed exactly once.
    FakeXServer(const FakeXServer&) = delete;
    FakeXServer& operator=(const FakeXServer&) = delete;
    bool Listening() const { return listening_; }

private:
    int fd_;
    bool listening_ = false;
};

TEST(WindowSystem, XDisplayNames) {
    struct Row {
        const char* name;
        bool valid;
        const char* host;
        int number;
    };
    // A screen suffix such as ".1" is accepted and only the display number is kept. Empty names,
    // missing or non-numeric numbers, negatives, ":99999" and trailing text are all rejected.
    const Row rows[] = {
        {":0", true, "", 0},         {":12.1", true, "", 12},
        {"unix:3", true, "unix", 3}, {"localhost:10.0", true, "localhost", 10},
        {"", false, "", 0},          {"host", false, "", 0},
        {":", false, "", 0},         {":x", false, "", 0},
        {":-1", false, "", 0},       {":99999", false, "", 0},
        {":1x", false, "", 0},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        const std::optional<XDisplayName> parsed = ParseXDisplayName(row.name);
        ASSERT_EQ(parsed.has_value(), row.valid);
        if (parsed) {
            EXPECT_EQ(parsed->host, row.host);
            EXPECT_EQ(parsed->number, row.number);
        }
    }
}

TEST(WindowSystem, ProblemNamesWhatCannotBeReached) {
    // The same unused number serves first as a display nobody answers and later as the fake
    // server.
    const int unused = UnusedDisplay();
    const std::string display = ":" + std::to_string(unused);
    struct Row {
        const char* name;
        std::optional<std::string> platform;
        std::optional<std::string> x;
        std::optional<std::string> wayland;
        std::optional<std::string> problem;
    };
    // With the offscreen platform no display is needed, so there is no problem even though DISPLAY
    // is set. Asking for xcb gives the same answer as choosing no platform. Wayland is checked
    // only when WAYLAND_DISPLAY is set.
    const Row rows[] = {
        {"nothing set", std::nullopt, std::nullopt, std::nullopt, "DISPLAY is not set"},
        {"no server", std::nullopt, display, std::nullopt,
         "no X server answers at DISPLAY=" + display},
        {"xcb asked for", "xcb", display, std::nullopt,
         "no X server answers at DISPLAY=" + display},
        {"not a display name", std::nullopt, "somewhere", std::nullopt,
         "DISPLAY=somewhere is not an X display name"},
        {"offscreen needs none", "offscreen", display, std::nullopt, std::nullopt},
        {"wayland without a socket", std::nullopt, std::nullopt, "kelvora-no-such-wayland",
         "no Wayland compositor answers at WAYLAND_DISPLAY=kelvora-no-such-wayland"},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        // Every row sets all three variables, so values from the outer environment cannot change
        // the outcome.
        const EnvironmentValue platform("QT_QPA_PLATFORM", row.platform);
        const EnvironmentValue x("DISPLAY", row.x);
        const EnvironmentValue wayland("WAYLAND_DISPLAY", row.wayland);
        EXPECT_EQ(WindowSystemProblem(), row.problem);
    }

    // A listener on the abstract socket of the display that had no answer before.
    const FakeXServer server(unused);
    ASSERT_TRUE(server.Listening());
    const EnvironmentValue platform("QT_QPA_PLATFORM", std::nullopt);
    // The screen suffix ".0" still reaches display `unused`, so the check finds the fake server
    // and reports no problem.
    const EnvironmentValue x("DISPLAY", display + ".0");
    EXPECT_EQ(WindowSystemProblem(), std::nullopt);
}

// The built program with a display nobody answers: a message and exit code 2, where Qt
// alone would abort.
TEST(WindowSystem, ConsoleScanWithoutAReachableDisplayGivesExitCodeTwo) {
    // KELVORA_CONSOLE is known when the tests are built, so exactly one of this test and the next
    // one runs.
    if (!KELVORA_CONSOLE) {
        GTEST_SKIP() << "a build without the console (KELVORA_CONSOLE=OFF)";
    }
    const EnvironmentValue platform("QT_QPA_PLATFORM", std::nullopt);
    const EnvironmentValue x("DISPLAY", ":" + std::to_string(UnusedDisplay()));
    // The built program is run through the shell, so the exit code is the real process status.
    const testing::CommandOutput result = testing::RunBuiltProgram(
        "kelvora", {"scan", "--console", "--device", "/dev/kelvora-no-such-device"});
    EXPECT_EQ(result.code, 2);
    // The display number varies from run to run, so only the text up to its colon is matched.
    EXPECT_THAT(result.err, HasSubstr("kelvora scan: --console needs a window system (no X "
                                      "server answers at DISPLAY=:"));
    EXPECT_EQ(result.out, "");
}

// A build without the console: --console says so, exit code 2, before any port is opened.
TEST(WindowSystem, ConsoleScanInABuildWithoutTheConsoleGivesExitCodeTwo) {
    // This test covers the build without the console that the previous test skips.
    if (KELVORA_CONSOLE) {
        GTEST_SKIP() << "a build with the console";
    }
    const testing::CommandOutput result = testing::RunBuiltProgram(
        "kelvora", {"scan", "--console", "--device", "/dev/kelvora-no-such-device"});
    EXPECT_EQ(result.code, 2);
    EXPECT_EQ(result.err, "kelvora scan: --console: the session console is not in this build "
                          "(built with KELVORA_CONSOLE=OFF)\n");
    EXPECT_EQ(result.out, "");
}

} // namespace
} // namespace kelvora
