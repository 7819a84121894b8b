// Collects the shared library's log lines while it lives, instead of printing them.
#pragma once

#include <algorithm>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "DiduzuVor/logging/log_stream.h"

namespace testing_support {

class LogCapture {
public:
    // An extra step may run for each line before it is kept, on the thread that logs it.
    explicit LogCapture(std::function<void(const std::string&)> onLine = {})
        : state_(std::make_shared<State>()) {
        state_->onLine = std::move(onLine);
        // The hook owns the state too: the worker thread may still be inside a copy of the hook
        // when this capture has gone.
        Kel::setLogHook([state = state_](const std::string& text) {
            if (state->onLine) {
                state->onLine(text);
            }
            std::lock_guard lock(state->lock);
            state->lines.push_back(text);
            return true;
        });
    }
    LogCapture(const LogCapture&) = delete;
    LogCapture& operator=(const LogCapture&) = delete;
    ~LogCapture() { Kel::setLogHook({}); }

    std::vector<std::string> Lines() const {
        std::lock_guard lock(state_->lock);
        return state_->lines;
    }
    bool Has(const std::string& line) const {
        const auto lines = Lines();
        return std::find(lines.begin(), lines.end(), line) != lines.end();
    }
    bool HasStartingWith(const std::string& prefix) const {
        const auto lines = Lines();
        return std::any_of(lines.begin(), lines.end(),
                           [&prefix](const std::string& line) { return line.starts_with(prefix); });
    }
    bool AnyContains(const std::string& text) const {
        const auto lines = Lines();
        return std::any_of(lines.begin(), lines.end(), [&text](const std::string& line) {
            return line.find(text) != std::string::npos;
        });
    }
    void Clear() {
        std::lock_guard lock(state_->lock);
        state_->lines.clear();
    }

private:
    struct State {
        std::function<void(const std::string&)> onLine;
        std::mutex lock;
        std::vector<std::string> lines;
    };
    std::shared_ptr<State> state_;
};

}  // namespace testing_support
