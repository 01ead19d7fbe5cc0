// LocalTime on POSIX systems: localtime_r, which is safe on any thread.
#include "platform/LocalTime.h"

#include <time.h>

namespace kelvora {

std::optional<LocalTime> LocalTimeAt(std::time_t when) {
    std::tm local{};
    if (::localtime_r(&when, &local) == nullptr) {
        return std::nullopt;
    }
    return LocalTime{local.tm_year + 1900, local.tm_mon + 1, local.tm_mday,
                     local.tm_hour,        local.tm_min,     local.tm_sec};
}

std::optional<LocalTime> LocalTimeNow() {
    return LocalTimeAt(std::time(nullptr));
}

} // namespace kelvora
