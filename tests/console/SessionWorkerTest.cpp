// The console's worker THebra without any toolkit: a fake UI dispatcher whose UI thread is
// the test's own thread, serving the worker's calls only while it waits in RunUntil. It
// shows where the session and its end run, and that a wait for the worker (Cancel, the
// destructor) keeps serving the worker's calls, so neither thread waits for the other for
// ever.
#include "console/SessionWorker.h"

#include "console/UiDispatcher.h"

#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <deque>
#include <functional>
#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <memory>
#include <mutex>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

namespace kelvora::console_test {
namespace {

using ::testing::ElementsAre;
using ::testing::ElementsAreArray;
using ::testing::IsEmpty;

// A UI thread without a toolkit: the thread that made the dispatcher. A call handed to it
// from another thread waits until a RunUntil on the UI thread serves it; calls are served
// one at a time, in the order they came.
class FakeUiDispatcher final : public UiDispatcher {
public:
    FakeUiDispatcher() : uiThread_(std::this_thread::get_id()) {}

    std::thread::id UiThread() const { return uiThread_; }

    void CallOnUiThread(const std::function<void()>& call) override {
        if (std::this_thread::get_id() == uiThread_) {
            call();
            return;
        }
        std::unique_lock lock(mutex_);
        Handed handed{&call};
        handed_.push_back(&handed);
        changed_.notify_all();
        changed_.wait(lock, [&handed] { return handed.served; });
    }

    void RunUntil(const std::function<bool()>& done) override {
        EXPECT_EQ(std::this_thread::get_id(), uiThread_) << "RunUntil off the UI thread";
        std::unique_lock lock(mutex_);
        while (!done()) {
            if (!handed_.empty()) {
                Handed* const next = handed_.front();
                handed_.pop_front();
                lock.unlock();
                (*next->call)();
                lock.lock();
                next->served = true;
                changed_.notify_all();
                continue;
            }
            // A wake comes after its condition holds, and takes the lock to count itself:
            // tested above under the lock, neither can be missed.
            const std::uint64_t seen = wakes_;
            changed_.wait(lock, [&] { return wakes_ != seen || !handed_.empty(); });
        }
    }

    void Wake() override {
        {
            const std::lock_guard lock(mutex_);
            ++wakes_;
        }
        changed_.notify_all();
    }

    // UI thread, outside RunUntil: returns once a worker waits for a call to be served,
    // serving nothing (the UI thread is busy elsewhere when the user cancels).
    void AwaitHandedCall() {
        std::unique_lock lock(mutex_);
        changed_.wait(lock, [this] { return !handed_.empty(); });
    }

private:
    struct Handed {
        const std::function<void()>* call;
        bool served = false;
    };

    const std::thread::id uiThread_;
    std::mutex mutex_;
    std::condition_variable changed_;
    std::deque<Handed*> handed_;
    std::uint64_t wakes_ = 0;
};

// What the UI thread was given to do, in order, and on which thread each call ran.
struct UiLog {
    std::vector<std::string> calls;
    std::vector<std::thread::id> threads;
};

// A console operation as the session makes it: the worker hands the UI thread a call that
// records `what` and waits until it has run.
void Show(UiDispatcher& ui, UiLog& log, const std::string& what) {
    ui.CallOnUiThread([&log, what] {
        log.calls.push_back(what);
        log.threads.push_back(std::this_thread::get_id());
    });
}

TEST(SessionWorker, RunsTheSessionOnItsOwnThreadAndHandsTheEndToTheUiThread) {
    FakeUiDispatcher ui;
    UiLog log;
    std::thread::id sessionThread;
    bool endedWhileCompletionRan = true;
    THebra worker(ui, [&] {
        sessionThread = std::this_thread::get_id();
        Show(ui, log, "status");
        Show(ui, log, "progress");
    });
    worker.StartWorker([&] {
        log.calls.emplace_back("end");
        log.threads.push_back(std::this_thread::get_id());
        endedWhileCompletionRan = worker.Ended();
    });
    EXPECT_TRUE(worker.Started());
    worker.WaitUntilEnded();

    EXPECT_NE(sessionThread, ui.UiThread());
    EXPECT_NE(sessionThread, std::thread::id());
    EXPECT_THAT(log.calls, ElementsAre("status", "progress", "end"));
    EXPECT_THAT(log.threads, ElementsAreArray(std::vector(3, ui.UiThread())));
    // The worker waited for its end to be handled: it had not ended while that ran.
    EXPECT_FALSE(endedWhileCompletionRan);
    EXPECT_TRUE(worker.Ended());
    EXPECT_FALSE(worker.EndedByFailure());
    EXPECT_EQ(worker.Failure(), "");
}

TEST(SessionWorker, SessionStoppedByAnExceptionEndsTheWorkerWithoutItsEnd) {
    struct Row {
        const char* name;
        std::function<void()> fail;
        const char* failure;
    };
    const Row rows[] = {
        {"port failure", [] { throw std::runtime_error("Error de escritura en COM3"); },
         "Error de escritura en COM3"},
        {"not a standard exception", [] { throw 7; }, "excepcion desconocida"},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        FakeUiDispatcher ui;
        UiLog log;
        THebra worker(ui, [&] {
            Show(ui, log, "status");
            row.fail();
        });
        worker.StartWorker([&log] { log.calls.emplace_back("end"); });
        worker.WaitUntilEnded();
        // What the session showed before it stopped was still carried out.
        EXPECT_THAT(log.calls, ElementsAre("status"));
        EXPECT_TRUE(worker.Ended());
        EXPECT_TRUE(worker.EndedByFailure());
        EXPECT_EQ(worker.Failure(), row.failure);
    }
}

// Cancel on the UI thread: set the flag, then wait for the worker. Each row is a moment the
// user may cancel at and what the session does once it sees the flag; the wait must carry
// out every call the worker still makes, and its end.
TEST(SessionWorker, CancelWhileTheWorkerWaitsKeepsServingItsCalls) {
    struct Row {
        const char* name;
        // The worker's calls before it waits for the flag (a silent read of the tracer).
        std::vector<std::string> before;
        // Cancel only once the worker waits for one of its calls to be served, the UI
        // thread not serving it yet: each thread then waits for the other.
        bool cancelWhileACallWaits;
        std::vector<std::string> after; // the calls once the worker has seen the flag
        bool stopsOnAnException;
        std::vector<std::string> served; // what the UI thread carried out, in order
    };
    const Row rows[] = {
        {"while a call of the worker waits",
         {"status"},
         true,
         {"Cancelado por el usuario"},
         false,
         {"status", "Cancelado por el usuario", "end"}},
        {"while the worker waits for the tracer",
         {},
         false,
         {"Cancelado por el usuario", "progress", "message"},
         false,
         {"Cancelado por el usuario", "progress", "message", "end"}},
        {"and the session then stops on an exception",
         {"status"},
         true,
         {"message"},
         true,
         {"status", "message"}},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        FakeUiDispatcher ui;
        UiLog log;
        std::atomic<bool> cancelFlag{false};
        THebra worker(ui, [&] {
            for (const std::string& what : row.before) {
                Show(ui, log, what);
            }
            cancelFlag.wait(false);
            for (const std::string& what : row.after) {
                Show(ui, log, what);
            }
            if (row.stopsOnAnException) {
                throw std::runtime_error("Error de lectura en COM3");
            }
        });
        worker.StartWorker([&] { Show(ui, log, "end"); });
        if (row.cancelWhileACallWaits) {
            ui.AwaitHandedCall();
        }
        cancelFlag.store(true);
        cancelFlag.notify_all();
        worker.WaitUntilEnded();

        EXPECT_THAT(log.calls, ElementsAreArray(row.served));
        EXPECT_THAT(log.threads, ElementsAreArray(std::vector(row.served.size(), ui.UiThread())));
        EXPECT_TRUE(worker.Ended());
        EXPECT_EQ(worker.EndedByFailure(), row.stopsOnAnException);
    }
}

TEST(SessionWorker, DestroyingTheWorkerWaitsForItWhileServingItsCalls) {
    FakeUiDispatcher ui;
    UiLog log;
    std::atomic<bool> sessionReturned{false};
    auto worker = std::make_unique<THebra>(ui, [&] {
        Show(ui, log, "status");
        Show(ui, log, "message");
        sessionReturned.store(true);
    });
    worker->StartWorker([&] { Show(ui, log, "end"); });
    ui.AwaitHandedCall();
    worker.reset();
    // Once destroyed, the worker has run to its end: nothing is left to the UI thread.
    EXPECT_TRUE(sessionReturned.load());
    EXPECT_THAT(log.calls, ElementsAre("status", "message", "end"));
}

TEST(SessionWorker, WaitForAWorkerNeverStartedReturnsAtOnce) {
    FakeUiDispatcher ui;
    bool ran = false;
    THebra worker(ui, [&ran] { ran = true; });
    worker.WaitUntilEnded();
    EXPECT_FALSE(worker.Started());
    EXPECT_FALSE(worker.Ended());
    EXPECT_FALSE(ran);
    EXPECT_THAT(worker.Failure(), IsEmpty());
}

} // namespace
} // namespace kelvora::console_test
