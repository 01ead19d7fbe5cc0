// Checks a port failure by type and exact text: the texts are the system's own messages.
#pragma once

#include "link/SerialError.h"

#include <gtest/gtest.h>
#include <string>

namespace kelvora {

template <typename Action>
::testing::AssertionResult ThrowsSerialError(Action&& action, const std::string& text) {
    try {
        action();
    } catch (const SerialError& error) {
        if (error.what() == text) {
            return ::testing::AssertionSuccess();
        }
        return ::testing::AssertionFailure()
               << "SerialError \"" << error.what() << "\", expected \"" << text << "\"";
    } catch (const std::exception& error) {
        return ::testing::AssertionFailure() << "other exception: " << error.what();
    }
    return ::testing::AssertionFailure() << "no exception, expected \"" << text << "\"";
}

} // namespace kelvora
