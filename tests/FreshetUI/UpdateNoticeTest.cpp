/*
 * Drives the update banner, the download button and the menu command with real checks against the
 * fixture's local server, and reads the result from the widgets. The widgets share one
 * UpdateChecker: a click changes the checker, and the checker's new state shows or hides the
 * banners. Links end in the fixture's opened list instead of a browser. A test has to call
 * configure before a check can run, and two tests first look at the state without it.
 */
#include "FreshetUI/UpdateNotice.h"
#include "FreshetUI/DownloadButton.h"
#include "FreshetUI/UpdateCommands.h"
#include "tests/FreshetUI/FreshetUITestSupport.h"

#include <QAction>
#include <QLabel>
#include <QPushButton>
#include <QTest>
#include <QVBoxLayout>

#include <memory>

using namespace freshettest;
using namespace freshetuitest;

namespace {

// A stand-in for a document window: some content, then the banner.
struct WindowWithNotice {
    // Owns the two widgets below through Qt's parent link, so their raw pointers are valid only as
    // long as this window.
    std::unique_ptr<QWidget> window = std::make_unique<QWidget>();
    UpdateNotice* notice;
    QWidget* content;

    explicit WindowWithNotice(UpdateChecker& checker) {
        auto* column = new QVBoxLayout(window.get());
        // With no margins or spacing, and the only stretch given to content, content's height is
        // the window's 400 less whatever the banner takes. The first test reads from it whether
        // the banner occupies room.
        column->setContentsMargins(0, 0, 0, 0);
        column->setSpacing(0);
        content = new QWidget(window.get());
        column->addWidget(content, 1);
        notice = new UpdateNotice(checker, window.get());
        column->addWidget(notice);
        window->resize(600, 400);
        window->show();
    }
};

// Build 102 is above the configured 100, and 2.31 is below the fixture's system 2.36.0, so this
// feed gives an offer. Its release carries the version text 1.102.
const QByteArray kOnGitHub = feedJson({releaseJson(102, "2.31", "https://github.com/kestrum/k-102.tar.gz")});

} // namespace

using UpdateNoticeTest = UIFixture;

TEST_F(UpdateNoticeTest, AnOfferShowsInEveryWindowAndSkipHidesItInAll) {
    configure();
    std::vector<std::unique_ptr<WindowWithNotice>> windows;
    for (int i = 0; i < 3; ++i)
        windows.push_back(std::make_unique<WindowWithNotice>(checker));
    for (const auto& w : windows) {
        EXPECT_FALSE(w->notice->isVisible());
        EXPECT_EQ(w->content->height(), 400); // the hidden banner takes no room
    }

    checkWith(kOnGitHub);
    for (const auto& w : windows) {
        ASSERT_TRUE(w->notice->isVisible());
        // U+2068 and U+2069 are invisible marks that isolate the direction of the text between
        // them, so a version cannot reorder the sentence around it. They are part of the label's
        // text and must be in the expected string.
        EXPECT_EQ(w->notice->messageLabel()->text(),
                  QStringLiteral("Version \u20681.102\u2069 is available."));
        EXPECT_TRUE(w->notice->downloadButton()->isEnabled());
        EXPECT_EQ(w->notice->downloadButton()->text(), "Download…");
        EXPECT_TRUE(w->notice->downloadButton()->toolTip().isEmpty());
        EXPECT_EQ(w->notice->skipButton()->toolTip(), "Skip this version");
        EXPECT_EQ(w->notice->skipButton()->accessibleName(), "Skip this version");
        // Showing a widget only posts the request for a new layout. Without a turn of the event
        // loop, content could still have its old height.
        QTest::qWait(0);
        EXPECT_LT(w->content->height(), 400);
    }

    QTest::mouseClick(windows[0]->notice->downloadButton(), Qt::LeftButton);
    EXPECT_EQ(opened, QList<QUrl>{QUrl("https://github.com/kestrum/k-102.tar.gz")});

    QTest::mouseClick(windows[1]->notice->skipButton(), Qt::LeftButton);
    for (const auto& w : windows)
        EXPECT_FALSE(w->notice->isVisible());
    // The skip is remembered as a build number, not as a flag in a window. That is how it reaches
    // all three windows and outlasts the next check.
    EXPECT_EQ(store->value(UpdateChecker::Key::skippedBuild).toLongLong(), 102);
    EXPECT_EQ(checker.state().outcome.kind, UpdateOutcome::Kind::skipped);

    // A later check of the same feed keeps the skipped build hidden; a newer build shows again.
    checkWith(kOnGitHub);
    EXPECT_FALSE(windows[0]->notice->isVisible());
    checkWith(feedJson({releaseJson(103, "2.31", "https://github.com/kestrum/k-103.tar.gz")}));
    EXPECT_TRUE(windows[0]->notice->isVisible());
    EXPECT_EQ(windows[2]->notice->messageLabel()->text(),
              QStringLiteral("Version \u20681.103\u2069 is available."));

    // A new check hides the banner until it ends with an offer again.
    const QFuture<void> running = checker.checkNow();
    // Read with no event loop in between: the checker has left its result state by the time
    // checkNow returns.
    EXPECT_FALSE(windows[0]->notice->isVisible());
    ASSERT_TRUE(finished(running));
    EXPECT_TRUE(windows[0]->notice->isVisible());
}

// The banner shows the feed's version on one line, shortened to the window.
TEST_F(UpdateNoticeTest, ALongVersionNeverWidensTheWindow) {
    configure();
    WindowWithNotice w(checker);
    QByteArray release = releaseJson(102, "2.31", "https://github.com/kestrum/k-102.tar.gz");
    // Puts in three runs of 1200 characters. The escaped \n keeps the JSON valid and becomes a
    // real line break on decoding. The pattern has to match what releaseJson writes, or nothing
    // would be replaced and the test would measure a short version.
    release.replace(R"("version":"1.102")",
                    R"("version":")" + (QByteArray("text").repeated(300) + "\\n").repeated(3) + R"(")");
    checkWith(feedJson({release}));
    ASSERT_TRUE(w.notice->isVisible());
    expectKeepsWithin(w.window.get(), 600);
    EXPECT_TRUE(w.notice->skipButton()->isVisible());
    EXPECT_LE(rightEdgeIn(w.window.get(), w.notice->skipButton()), 600);
}

TEST_F(UpdateNoticeTest, ADownloadAddressOffTheServerIsDisabledAndNeverOpened) {
    configure();
    WindowWithNotice window(checker);
    // The three addresses differ in what is wrong: plain http on a host that is allowed over
    // https, an unrelated host, and a name that merely ends in the feed's host, 127.0.0.1.
    for (const QByteArray& url :
         {QByteArray("http://github.com/k.tar.gz"), QByteArray("https://example.org/k.tar.gz"),
          QByteArray("https://cdn.127.0.0.1/k.tar.gz")}) {
        checkWith(feedJson({releaseJson(102, "2.31", url)}));
        ASSERT_TRUE(window.notice->isVisible()) << url.toStdString();
        DownloadButton* download = window.notice->downloadButton();
        EXPECT_FALSE(download->isEnabled()) << url.toStdString();
        EXPECT_EQ(download->toolTip(), "The download address is not on the update server.");
        EXPECT_TRUE(window.notice->skipButton()->isEnabled());
        // QAbstractButton::click does nothing on a disabled button, so the list of opened links
        // has to be empty after the loop.
        download->click();
    }
    EXPECT_TRUE(opened.isEmpty());
    // The feed's own host is allowed.
    checkWith(feedJson({releaseJson(102, "2.31", server.url("/k.tar.gz").toEncoded())}));
    EXPECT_TRUE(window.notice->downloadButton()->isEnabled());
}

TEST_F(UpdateNoticeTest, ADownloadButtonWithoutConfigurationIsDisabled) {
    Release release;
    release.url = QUrl("https://github.com/k.tar.gz");
    // Built before configure, and turned on by it further down without being built again, so the
    // button has to follow the checker's configuration.
    DownloadButton button(release, checker);
    EXPECT_FALSE(button.isEnabled());
    EXPECT_EQ(button.toolTip(), "The download address is not on the update server.");
    configure();
    EXPECT_TRUE(button.isEnabled());
}

TEST_F(UpdateNoticeTest, CheckForUpdatesStartsOneCheckAndShowsTheResultAtOnce) {
    int shown = 0;
    UpdateCommands commands([&shown] { ++shown; }, checker);
    QAction* item = commands.checkForUpdatesAction();
    EXPECT_EQ(item->text(), "Check for Updates…");
    EXPECT_EQ(UpdateCommands::checkForUpdatesTitle(), "Check for Updates…");
    EXPECT_TRUE(item->shortcut().isEmpty());
    // A build without a feed address has nothing to check.
    EXPECT_FALSE(item->isEnabled());

    configure();
    EXPECT_TRUE(item->isEnabled());
    serveFeed(kOnGitHub);
    item->trigger();
    EXPECT_EQ(shown, 1);
    EXPECT_EQ(checker.state().kind, UpdateChecker::State::Kind::checking);
    EXPECT_TRUE(item->isEnabled()); // never disabled while a check runs
    // A second trigger during a check shows the result again but joins the running check: shown is
    // 2, while the server has counted one request.
    item->trigger();
    EXPECT_EQ(shown, 2);
    ASSERT_TRUE(
        testsupport::waitFor([&] { return checker.state().kind == UpdateChecker::State::Kind::result; }));
    EXPECT_EQ(server.requests().size(), 1);

    // The callback may be empty; the command then just starts the check.
    UpdateCommands withoutResult({}, checker);
    withoutResult.checkForUpdatesAction()->trigger();
    EXPECT_EQ(checker.state().kind, UpdateChecker::State::Kind::checking);
    ASSERT_TRUE(
        testsupport::waitFor([&] { return checker.state().kind == UpdateChecker::State::Kind::result; }));
}
