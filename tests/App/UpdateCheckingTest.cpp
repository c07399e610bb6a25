/*
 * Follows an update offer from the menu item or the launch, through the checker and a local HTTPS
 * server, to the banners in the document windows and the stored preferences. The first test
 * expects the shared checker to have no configuration, which the fixture's tests then give it.
 * Those tests lay out the stored keys and the server's answers, configure, and only then trigger a
 * check. The last test builds checkers of its own, so that the preferences are all that passes
 * from one launch to the next.
 */
#include "Freshet/UpdateChecker.h"
#include "FreshetUI/UpdateNotice.h"
#include "Kestrum/App/AppDelegate.h"
#include "Kestrum/App/DocumentWindow.h"
#include "Kestrum/App/MainMenu.h"
#include "Kestrum/App/WindowManager.h"
#include "Kestrum/Platform/PreferenceStore.h"
#include "Kestrum/Window/ContentView.h"
#include "tests/Freshet/FreshetTestSupport.h"

#include <gtest/gtest.h>

#include <QAction>
#include <QLabel>
#include <QMenu>
#include <QPushButton>
#include <QTest>

using namespace freshettest;
using testsupport::HttpsTestServer;

namespace {

// Searches the window's whole object tree and gives null when there is no banner, so callers
// assert on it before using it.
UpdateNotice* bannerOf(DocumentWindow* window) {
    return window->findChild<UpdateNotice*>();
}

// The shared checker against a local HTTPS server offering build 102 to build 100.
struct SharedCheckerFixture : testing::Test {
    HttpsTestServer server;
    std::shared_ptr<QSettings> store = newStore();

    // Starting the server here and not in a constructor lets a failed ASSERT skip the test body.
    void SetUp() override {
        ASSERT_TRUE(server.start()) << server.error().toStdString();
        server.setHandler([](const HttpsTestServer::Request&) {
            return HttpsTestServer::Response{
                200, {}, feedJson({releaseJson(102, "0", "https://github.com/kestrum/k-102.tar.gz")}), true};
        });
    }
    // Left to each test to call, so keys can be put in the store first. A second call with the
    // same store stands for the next launch: what the last check wrote is still there.
    void configure() {
        UpdateChecker::shared().configure(
            server.url("/feed.json"), AppInfo{"Kestrum", "1.0", 100}, store,
            std::make_shared<NetworkFeedTransport>(server.clientConfiguration()),
            [] { return QDateTime::currentDateTimeUtc(); });
    }
};

} // namespace

TEST(UpdateCheckingAppTest, CheckForUpdatesIsInTheHelpMenuAndDisabledWithoutAFeed) {
    AppDelegate delegate;
    MainMenu menu(delegate);
    QAction* item = menu.action("Check for Updates…");
    ASSERT_NE(item, nullptr);
    EXPECT_EQ(menu.menus().constLast()->title(), "&Help");
    EXPECT_TRUE(menu.menus().constLast()->actions().contains(item));
    // This build has no feed address, so the shared checker is never configured.
    EXPECT_FALSE(UpdateChecker::shared().configuration().has_value());
    EXPECT_FALSE(item->isEnabled());
}

TEST_F(SharedCheckerFixture, EveryDocumentWindowShowsTheOfferAndSkipHidesItEverywhere) {
    AppDelegate delegate;
    MainMenu menu(delegate);
    WindowManager& manager = delegate.windowManager();
    DocumentWindow* first = manager.openWindow();
    DocumentWindow* second = manager.openWindow();
    for (DocumentWindow* window : {first, second}) {
        // The banner exists from the start and is merely hidden, so the later checks are about
        // visibility and not about creation.
        ASSERT_NE(bannerOf(window), nullptr);
        EXPECT_FALSE(bannerOf(window)->isVisible());
    }

    configure();
    QAction* item = menu.action("Check for Updates…");
    // The menu was built before the checker was configured, so the item has to follow the change
    // on its own.
    ASSERT_TRUE(item->isEnabled());
    item->trigger();
    ASSERT_TRUE(testsupport::waitFor([&] { return bannerOf(first)->isVisible(); }, 20000));
    DocumentWindow* third = manager.openWindow(); // a window opened while the offer stands
    for (DocumentWindow* window : {first, second, third}) {
        ASSERT_TRUE(bannerOf(window)->isVisible());
        // The version stands between U+2068 and U+2069, invisible marks that isolate its text
        // direction. The expected string needs them, or the comparison fails.
        EXPECT_EQ(bannerOf(window)->messageLabel()->text(),
                  QStringLiteral("Version \u20681.102\u2069 is available."));
    }

    // Only the second window's button is clicked. The others must hide through the shared checker,
    // and at once, as nothing waits in between.
    QTest::mouseClick(bannerOf(second)->skipButton(), Qt::LeftButton);
    for (DocumentWindow* window : {first, second, third})
        EXPECT_FALSE(bannerOf(window)->isVisible());
    EXPECT_EQ(store->value(UpdateChecker::Key::skippedBuild).toLongLong(), 102);
}

TEST_F(SharedCheckerFixture, TheLaunchStepsCheckWhenAutomaticCheckingIsDue) {
    store->setValue(UpdateChecker::Key::enabled, true);
    configure();
    AppDelegate delegate;
    delegate.applicationDidFinishLaunching();
    // The time of the last check shows that the request has ended, so the count below is final for
    // this launch.
    ASSERT_TRUE(testsupport::waitFor([&] { return UpdateChecker::shared().lastCheck().has_value(); }, 20000));
    EXPECT_EQ(server.requests().size(), 1);

    // Checked a moment ago: the next launch leaves it.
    configure();
    AppDelegate again;
    again.applicationDidFinishLaunching();
    // A request that must not come cannot be waited for, so a stray one gets 200 ms to reach the
    // server.
    QTest::qWait(200);
    EXPECT_EQ(server.requests().size(), 1);
}

TEST_F(SharedCheckerFixture, TheApplicationsPreferenceStoreKeepsTheUpdateKeysAcrossLaunches) {
    // Answers 304 with no body only when the request carries the ETag sent earlier; any other
    // request gets the full feed. The quotes are part of the ETag's value.
    server.setHandler([](const HttpsTestServer::Request& request) {
        if (request.header("If-None-Match") == QByteArray("\"v1\""))
            return HttpsTestServer::Response{304, {}, {}, false};
        return HttpsTestServer::Response{200,
                                         {{"ETag", "\"v1\""}},
                                         feedJson({releaseJson(102, "0", "https://github.com/k.tar.gz")}),
                                         true};
    });
    // Each call makes a separate checker, so nothing held in memory can carry over between the two
    // launches.
    const auto launch = [this](const std::shared_ptr<QSettings>& preferences) {
        auto checker = std::make_unique<UpdateChecker>();
        checker->configure(server.url("/feed.json"), AppInfo{"Kestrum", "1.0", 100}, preferences,
                           std::make_shared<NetworkFeedTransport>(server.clientConfiguration()),
                           [] { return QDateTime::currentDateTimeUtc(); });
        return checker;
    };
    {
        // The scope ends the first checker before the second one opens the preferences, as
        // quitting the application would.
        auto checker = launch(PreferenceStore::open());
        checker->setAutomaticCheckEnabled(true);
        const QFuture<void> check = checker->checkNow();
        ASSERT_TRUE(finished(check));
        // Asserted because the next lines dereference the release.
        ASSERT_TRUE(checker->availableRelease());
        checker->skip(*checker->availableRelease());
    }
    auto checker = launch(PreferenceStore::open());
    EXPECT_TRUE(checker->isAutomaticCheckEnabled());
    ASSERT_TRUE(checker->lastCheck().has_value());
    // A time less than a minute old shows that the stored value is that of the check just made,
    // with slack for a slow machine.
    EXPECT_LT(checker->lastCheck()->secsTo(QDateTime::currentDateTimeUtc()), 60);
    EXPECT_EQ(checker->skippedBuild(), 102);
    // The stored feed and ETag make the next request conditional, and its 304 is decided
    // from the stored body.
    const QFuture<void> check = checker->checkNow();
    ASSERT_TRUE(finished(check));
    EXPECT_EQ(server.requests().constLast().header("If-None-Match"), QByteArray("\"v1\""));
    // Build 102 is newer than the running 100 but equals the stored skipped build, so the outcome
    // is "skipped" and not an offer, although the 304 itself brought no feed.
    EXPECT_EQ(checker->state().outcome.kind, UpdateOutcome::Kind::skipped);
}
