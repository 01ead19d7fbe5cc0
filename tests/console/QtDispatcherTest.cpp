// The Qt UI dispatcher on the test's UI thread (the QApplication's): calls from another
// thread run on the UI thread while it waits, a call on the UI thread itself runs at once,
// and one wake ends nested waits whose condition holds.
#include "console/QtDispatcher.h"

#include <QObject>
#include <QTimer>
#include <atomic>
#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <thread>
#include <vector>

namespace kelvora::console_test {
namespace {

using ::testing::ElementsAreArray;

TEST(QtDispatcher, CallsFromAnotherThreadRunOnTheUiThreadWhileItWaits) {
    QObject uiContext;
    QtDispatcher dispatcher(uiContext);
    std::vector<std::thread::id> ranOn;
    std::atomic<bool> ended{false};
    std::thread worker([&] {
        for (int call = 0; call < 3; ++call) {
            dispatcher.CallOnUiThread([&ranOn] { ranOn.push_back(std::this_thread::get_id()); });
        }
        ended.store(true);
        dispatcher.Wake();
    });
    dispatcher.RunUntil([&ended] { return ended.load(); });
    worker.join();
    EXPECT_THAT(ranOn, ElementsAreArray(std::vector(3, std::this_thread::get_id())));

    // On the UI thread itself, with no loop running, a call runs before CallOnUiThread
    // returns.
    bool ran = false;
    dispatcher.CallOnUiThread([&ran] { ran = true; });
    EXPECT_TRUE(ran);
}

TEST(QtDispatcher, OneWakeEndsNestedWaitsOnceTheirConditionHolds) {
    QObject uiContext;
    QtDispatcher dispatcher(uiContext);
    std::atomic<bool> ended{false};
    std::thread worker;
    bool innerReturned = false;
    // Inside the outer wait, a timer begins an inner wait (as Cancel does inside another
    // wait); inside that one, a second timer starts the worker, which makes the condition
    // hold and wakes once. Both waits must return.
    QTimer::singleShot(0, &uiContext, [&] {
        QTimer::singleShot(0, &uiContext, [&] {
            worker = std::thread([&] {
                ended.store(true);
                dispatcher.Wake();
            });
        });
        dispatcher.RunUntil([&ended] { return ended.load(); });
        innerReturned = true;
    });
    dispatcher.RunUntil([&ended] { return ended.load(); });
    EXPECT_TRUE(innerReturned);
    worker.join();
}

} // namespace
} // namespace kelvora::console_test
