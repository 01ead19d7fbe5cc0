// THebra: the worker thread of one console. It runs the console's session (its body,
// RunSession) on a thread of its own, then hands the completion callback (OnSessionEnded)
// to the UI thread and waits until it has run.
//
// Contract
// - Threads: the object is created, started, waited for and destroyed on the UI thread
//   (the thread of `uiContext`, which must run an event loop while the worker hands calls
//   to it). The body runs on the worker thread; so does every CallOnUiThread from it.
// - The body's end: when it returns, the completion runs on the UI thread while the worker
//   waits. When it throws (a port failure during a pass), the worker ends at once: the
//   completion does not run and nothing is shown; Failure() then holds the exception's
//   text. Nothing escapes the worker thread.
// - WaitUntilEnded (UI thread) runs a nested event loop until the worker has ended, so the
//   worker's calls to the UI thread (console operations, the completion) are still carried
//   out while the UI thread waits: neither thread waits for the other forever. It never
//   joins a worker that might still need the UI thread.
// - The destructor waits the same way, so a worker never outlives its object. `uiContext`
//   and everything the body uses must outlive this object.
#pragma once

#include <QObject>
#include <atomic>
#include <functional>
#include <memory>
#include <string>
#include <thread>

class QEventLoop;

namespace kelvora {

class THebra {
public:
    THebra(QObject& uiContext, std::function<void()> body);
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

    // Runs `call` on the thread of `context` and returns once it has run. On that thread
    // itself the call runs at once. `call` must not throw.
    static void CallOnUiThread(QObject& context, const std::function<void()>& call);

private:
    void Execute();

    // The fields of the worker, in the order the console fills them.
    std::function<void()> completion_; // OnSessionEnded with its console, bound
    QObject& console_;                 // the UI thread's object the calls are handed to
    std::function<void()> body_;

    std::thread thread_;
    std::atomic<bool> ended_{false};
    // Written by the worker before ended_ is set, read on the UI thread after.
    bool failed_ = false;
    std::string failure_;
    // Lives on the UI thread; the worker posts "ended" to it. Destroyed with this object,
    // which discards a post not delivered yet.
    std::unique_ptr<QObject> endedReceiver_;
    QEventLoop* waitLoop_ = nullptr; // UI thread only: the innermost loop of WaitUntilEnded
};

} // namespace kelvora
