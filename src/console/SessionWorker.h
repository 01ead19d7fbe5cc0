// THebra: the worker thread of one console. It runs the console's session (its body,
// RunSession) on a thread of its own, then hands the completion callback (OnSessionEnded)
// to the UI thread and waits until it has run. It knows the UI only through a UiDispatcher
// (console/UiDispatcher.h), so it holds no toolkit code: the Qt console gives it a
// QtDispatcher, another window system its own dispatcher.
//
// Contract
// - Threads: the object is created, started, waited for and destroyed on the UI thread
//   (the dispatcher's, which must serve the calls handed to it while the worker runs: an
//   event loop or a RunUntil). The body runs on the worker thread; it reaches the UI
//   thread through the same dispatcher.
// - The body's end: when it returns, the completion runs on the UI thread while the worker
//   waits. When it throws (a port failure during a pass), the worker ends at once: the
//   completion does not run and nothing is shown; Failure() then holds the exception's
//   text. Nothing escapes the worker thread.
// - WaitUntilEnded (UI thread) runs the dispatcher's RunUntil until the worker has ended,
//   so the worker's calls to the UI thread (console operations, the completion) are still
//   carried out while the UI thread waits: neither thread waits for the other forever. It
//   never joins a worker that might still need the UI thread. A wait nested in another
//   (begun by a call the outer one carries out) ends both.
// - The destructor waits the same way, so a worker never outlives its object. The
//   dispatcher and everything the body uses must outlive this object.
// - StartWorker may throw std::system_error (no thread) or std::bad_alloc; nothing else
//   here throws.
#pragma once

#include "console/UiDispatcher.h"

#include <atomic>
#include <functional>
#include <string>
#include <thread>

namespace kelvora {

class THebra {
public:
    THebra(UiDispatcher& ui, std::function<void()> body);
    ~THebra();

    THebra(const THebra&) = delete;
    THebra& operator=(const THebra&) = delete;

    // Stores the completion callback and starts the worker; called once.
    void StartWorker(std::function<void()> completion);

    // UI thread: returns once the worker has ended (at once when it was never started or
    // has ended already), carrying out its calls to the UI thread meanwhile.
    void WaitUntilEnded();

    bool Started() const { return thread_.joinable() || ended_.load(); }
    // The body has returned or thrown, and the completion (if due) has run.
    bool Ended() const { return ended_.load(); }
    // The body ended by an exception; its text in Failure(). Meaningful once Ended().
    bool EndedByFailure() const { return Ended() && failed_; }
    const std::string& Failure() const { return failure_; }

private:
    void Execute();

    // The fields of the worker, in the order the console fills them.
    std::function<void()> completion_; // OnSessionEnded with its console, bound
    UiDispatcher& ui_;                 // carries the worker's calls to the UI thread
    std::function<void()> body_;

    std::thread thread_;
    std::atomic<bool> ended_{false};
    // Written by the worker before ended_ is set, read on the UI thread after.
    bool failed_ = false;
    std::string failure_;
};

} // namespace kelvora
