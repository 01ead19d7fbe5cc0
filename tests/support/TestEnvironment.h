// An environment variable set (or unset) for the life of an object; the earlier value is
// put back afterwards.
#pragma once

#include <cstdlib>
#include <optional>
#include <string>

namespace kelvora::testing {

class ScopedEnvironment {
public:
    // std::nullopt (or nullptr) unsets the variable.
    ScopedEnvironment(std::string name, std::optional<std::string> value) : name_(std::move(name)) {
        if (const char* old = std::getenv(name_.c_str())) {
            old_ = old;
        }
        Apply(value);
    }
    ScopedEnvironment(std::string name, const char* value)
        : ScopedEnvironment(std::move(name),
                            value ? std::optional<std::string>(value) : std::nullopt) {}
    ~ScopedEnvironment() { Apply(old_); }
    ScopedEnvironment(const ScopedEnvironment&) = delete;
    ScopedEnvironment& operator=(const ScopedEnvironment&) = delete;

private:
    void Apply(const std::optional<std::string>& value) {
        if (value) {
            ::setenv(name_.c_str(), value->c_str(), 1);
        } else {
            ::unsetenv(name_.c_str());
        }
    }

    std::string name_;
    std::optional<std::string> old_;
};

} // namespace kelvora::testing
