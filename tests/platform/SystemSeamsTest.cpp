// The small per-system seams of the platform layer: the local clock and the temporary name
// beside a replaced file.
#include "platform/LocalTime.h"
#include "platform/RegistryTestFolder.h"
#include "platform/TemporaryName.h"

#include <ctime>
#include <gtest/gtest.h>
#include <string>

namespace kelvora {
namespace {

using testing::ScopedEnvironment;

bool operator==(const LocalTime& a, const LocalTime& b) {
    return a.year == b.year && a.month == b.month && a.day == b.day && a.hour == b.hour &&
           a.minute == b.minute && a.second == b.second;
}

// 951,782,400 s after the epoch is 2000-02-29 00:00:00 UTC: 30 years of 365 days, 7 leap
// days (1972 to 1996) and 59 days of 2000, each of 86,400 s.
TEST(LocalTime, CalendarOfAKnownInstantInTwoZones) {
    struct Row {
        const char* zone;
        std::time_t when;
        LocalTime expected;
    };
    const Row rows[] = {
        {"UTC0", 0, {1970, 1, 1, 0, 0, 0}},
        {"UTC0", 951782400, {2000, 2, 29, 0, 0, 0}},
        {"UTC0", 951782400 + 86399, {2000, 2, 29, 23, 59, 59}},
        {"EST5", 951782400, {2000, 2, 28, 19, 0, 0}},
        {"EST5", 951782400 + 5 * 3600 + 61, {2000, 2, 29, 0, 1, 1}},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(std::string(row.zone) + " " + std::to_string(row.when));
        const ScopedEnvironment zone("TZ", row.zone);
        ::tzset();
        const std::optional<LocalTime> local = LocalTimeAt(row.when);
        ASSERT_TRUE(local.has_value());
        EXPECT_TRUE(*local == row.expected)
            << local->year << "-" << local->month << "-" << local->day << " " << local->hour << ":"
            << local->minute << ":" << local->second;
    }
    ::tzset();
    EXPECT_TRUE(LocalTimeNow().has_value());
}

TEST(TemporaryName, BesideThePathAndTheSameWithinAProcess) {
    const std::string name = TemporaryNameBeside("/var/log/KelvoraLog.txt");
    EXPECT_EQ(name.rfind("/var/log/KelvoraLog.txt.tmp", 0), 0u) << name;
    EXPECT_GT(name.size(), std::string("/var/log/KelvoraLog.txt.tmp").size());
    EXPECT_EQ(TemporaryNameBeside("/var/log/KelvoraLog.txt"), name);
    EXPECT_NE(TemporaryNameBeside("other"), name);
}

} // namespace
} // namespace kelvora
