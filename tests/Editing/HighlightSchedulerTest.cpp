#include "Kestrum/Editing/HighlightScheduler.h"
#include "tests/support/TestSupport.h"

#include <gtest/gtest.h>

#include <QCoreApplication>
#include <QTest>

#include <deque>
#include <functional>

namespace {

using Installs = std::vector<std::pair<QByteArray, bool>>; // text, coloured

// Runs passes and delays only when the test says so.
struct ManualScheduler {
    std::deque<std::function<void()>> passes;
    std::deque<std::function<void()>> delayed;
    Installs installed;
    HighlightScheduler scheduler{[this](const HighlightResult& result) {
        installed.emplace_back(result.utf8,
                               !result.styles.isEmpty() && result.styles.count('\0') != result.styles.size());
    }};

    ManualScheduler() {
        scheduler.setBackgroundRunner(
            [this](std::function<void()> work) { passes.push_back(std::move(work)); });
        scheduler.setDelayedCaller([this](int ms, QObject*, std::function<void()> call) {
            EXPECT_EQ(ms, HighlightScheduler::kPlainFallbackMs);
            delayed.push_back(std::move(call));
        });
    }
    void runPass() {
        auto work = std::move(passes.front());
        passes.pop_front();
        work();
        QCoreApplication::processEvents(); // the result comes back as a queued call
    }
    void fireDelay() {
        auto call = std::move(delayed.front());
        delayed.pop_front();
        call();
    }
};

TEST(HighlightScheduler, FastPassIsInstalledOnceColoured) {
    ManualScheduler s;
    s.scheduler.scheduleHighlight(QStringLiteral("[1]"), {}, true);
    s.runPass();
    s.fireDelay();
    EXPECT_EQ(s.installed, (Installs{{"[1]", true}}));
}

TEST(HighlightScheduler, SlowPassShowsPlainFirstThenColoured) {
    ManualScheduler s;
    s.scheduler.scheduleHighlight(QString(), QByteArrayLiteral("[1]"), true);
    s.fireDelay();
    ASSERT_EQ(s.installed, (Installs{{"[1]", false}}));
    s.runPass();
    EXPECT_EQ(s.installed, (Installs{{"[1]", false}, {"[1]", true}}));
}

// A large output arrives as UTF-16: converting it on the main thread for the plain form cost a
// whole conversion per run. The plain form waits for the pass's own conversion instead, and is
// shown as soon as that is back, before the colours.
TEST(HighlightScheduler, PlainFallbackOfUtf16TextUsesThePassConversion) {
    ManualScheduler s;
    s.scheduler.scheduleHighlight(QStringLiteral("[1]"), {}, true);
    s.fireDelay();
    EXPECT_TRUE(s.installed.empty());
    s.runPass();
    EXPECT_EQ(s.installed, (Installs{{"[1]", false}, {"[1]", true}}));
}

TEST(HighlightScheduler, ConversionOfAStaleRequestShowsNothing) {
    ManualScheduler s;
    s.scheduler.scheduleHighlight(QStringLiteral("1"), {}, true);
    s.fireDelay();
    s.scheduler.cancel();
    s.runPass();
    EXPECT_TRUE(s.installed.empty());
}

TEST(HighlightScheduler, OnlyTheLatestOfTwoQuickRequestsIsInstalled) {
    ManualScheduler s;
    s.scheduler.scheduleHighlight(QStringLiteral("\"first\""), {}, true);
    s.scheduler.scheduleHighlight(QStringLiteral("\"second\""), {}, true);
    // One pass at a time: the second waits for the first, which finishes last of the two
    // requests' passes to start but is stale by then.
    ASSERT_EQ(s.passes.size(), 1u);
    s.fireDelay(); // the first request's fallback
    s.runPass();
    EXPECT_TRUE(s.installed.empty());
    ASSERT_EQ(s.passes.size(), 1u);
    s.runPass();
    s.fireDelay();
    EXPECT_EQ(s.installed, (Installs{{"\"second\"", true}}));
}

TEST(HighlightScheduler, NewerRequestReplacesPendingAndCancelsRunningPass) {
    ManualScheduler s;
    s.scheduler.scheduleHighlight(QStringLiteral("1"), {}, false);
    s.scheduler.scheduleHighlight(QStringLiteral("2"), {}, false);
    s.scheduler.scheduleHighlight(QStringLiteral("3"), {}, false);
    s.runPass();
    ASSERT_EQ(s.passes.size(), 1u);
    s.runPass();
    EXPECT_TRUE(s.passes.empty());
    ASSERT_EQ(s.installed.size(), 1u);
    EXPECT_EQ(s.installed[0].first, "3");
}

TEST(HighlightScheduler, CancelDropsEverythingPending) {
    ManualScheduler s;
    s.scheduler.scheduleHighlight(QStringLiteral("1"), {}, true);
    s.scheduler.cancel();
    s.runPass();
    s.fireDelay();
    EXPECT_TRUE(s.installed.empty());
}

TEST(HighlightScheduler, RealPoolDeliversOnTheMainThread) {
    std::vector<QByteArray> installed;
    HighlightScheduler scheduler([&](const HighlightResult& result) { installed.push_back(result.utf8); });
    scheduler.scheduleHighlight(QStringLiteral("{\"a\": 1}"), {}, true);
    ASSERT_TRUE(QTest::qWaitFor([&] { return !installed.empty() && !scheduler.isBusy(); }));
    EXPECT_EQ(installed.back(), "{\"a\": 1}");
}

} // namespace
