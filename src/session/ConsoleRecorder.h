// A console that records what it was asked to show: for tests, and for the command line's
// replay of a capture, which prints the message list afterwards.
//
// Contract: single-threaded; every call is appended to `events` as "operation: value".
#pragma once

#include "session/ConsoleOperations.h"

#include <string>
#include <vector>

namespace kelvora {

class ConsoleRecorder final : public ConsoleOperations {
public:
    enum class Colour { White, Silver };

    void SetStatus(std::string_view text) override {
        status = text;
        events.push_back("status: " + status);
    }
    void SetMainProgress(int position) override {
        mainProgress = position;
        events.push_back("main: " + std::to_string(position));
    }
    int DataProgress() override { return dataProgress; }
    void SetDataProgress(int position) override {
        dataProgress = position;
        events.push_back("data: " + std::to_string(position));
    }
    void ToggleWaitingIndicator() override {
        indicator = indicator == Colour::White ? Colour::Silver : Colour::White;
        ++indicatorToggles;
        events.push_back(indicator == Colour::White ? "indicator: white" : "indicator: silver");
    }
    void SetIdentification(std::string_view text) override {
        identification = text;
        events.push_back("identification: " + identification);
    }
    void AddMessage(std::string_view line) override {
        messages.emplace_back(line);
        events.push_back("message: " + messages.back());
    }
    void ErrorBox(std::string_view text) override {
        errors.emplace_back(text);
        events.push_back("error: " + errors.back());
    }

    std::string status;
    int mainProgress = 0;
    int dataProgress = 0;
    Colour indicator = Colour::White;
    int indicatorToggles = 0;
    std::string identification;
    std::vector<std::string> messages;
    std::vector<std::string> errors;
    std::vector<std::string> events;
};

} // namespace kelvora
