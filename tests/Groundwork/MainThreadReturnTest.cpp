#include "Groundwork/MainThreadReturn.h"
#include "tests/support/TestSupport.h"

#include <QThread>

#include <gtest/gtest.h>

#include <memory>
#include <thread>

namespace {

struct Outcome {
    QThread* deliveredOn = nullptr;
    int value = 0;
    bool dropped = false;
};

// Delivers `value` from a worker thread, the way background tasks do.
void deliverFromWorker(const MainThreadReturn<QObject>& back, Outcome& outcome, int value) {
    std::thread([back, &outcome, value] {
        back.deliver(
            [&outcome, value](QObject&) {
                outcome.deliveredOn = QThread::currentThread();
                outcome.value = value;
            },
            [&outcome] { outcome.dropped = true; });
    }).join();
}

TEST(MainThreadReturn, DeliversOnTheMainThreadToALiveReceiver) {
    QObject receiver;
    Outcome outcome;
    deliverFromWorker(MainThreadReturn<QObject>(&receiver), outcome, 7);
    EXPECT_EQ(outcome.value, 0); // queued, not run on the worker
    ASSERT_TRUE(testsupport::waitFor([&] { return outcome.value == 7; }));
    EXPECT_EQ(outcome.deliveredOn, QThread::currentThread());
    EXPECT_FALSE(outcome.dropped);
}

TEST(MainThreadReturn, AReceiverDestroyedBeforeTheDeliveryArrivesDropsIt) {
    auto receiver = std::make_unique<QObject>();
    Outcome outcome;
    // The worker queues while the receiver lives; the main thread destroys it before the call runs.
    deliverFromWorker(MainThreadReturn<QObject>(receiver.get()), outcome, 7);
    receiver.reset();
    ASSERT_TRUE(testsupport::waitFor([&] { return outcome.dropped; }));
    EXPECT_EQ(outcome.value, 0);
    EXPECT_EQ(outcome.deliveredOn, nullptr);
}

} // namespace
