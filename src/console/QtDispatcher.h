// QtDispatcher: the UI dispatcher (console/UiDispatcher.h) of a Qt user interface. Calls
// reach the UI thread as blocking queued calls; RunUntil runs a nested event loop that
// excludes user input; Wake posts a queued call that ends the nested loops, each of which
// then tests its condition again.
//
// Contract
// - The UI thread is the thread of `uiContext` at construction (a QObject living there,
//   such as the console). The dispatcher is created and destroyed on that thread, and
//   outlives every worker that uses it: a wake not delivered yet is discarded with it.
// - CallOnUiThread blocks its caller until the call has run, so the UI thread must run an
//   event loop (exec, or RunUntil) while a worker hands it calls.
// - Nothing here throws except std::bad_alloc.
#pragma once

#include "console/UiDispatcher.h"

#include <functional>
#include <memory>
#include <vector>

class QEventLoop;
class QObject;

namespace kelvora {

class QtDispatcher final : public UiDispatcher {
public:
    explicit QtDispatcher(QObject& uiContext);
    ~QtDispatcher() override;

    QtDispatcher(const QtDispatcher&) = delete;
    QtDispatcher& operator=(const QtDispatcher&) = delete;

    void CallOnUiThread(const std::function<void()>& call) override;
    void RunUntil(const std::function<bool()>& done) override;
    void Wake() override;

private:
    // Lives on the UI thread; receives the calls and the wakes.
    std::unique_ptr<QObject> receiver_;
    // UI thread only: the loops of the RunUntil calls in progress, innermost last.
    std::vector<QEventLoop*> loops_;
};

} // namespace kelvora
