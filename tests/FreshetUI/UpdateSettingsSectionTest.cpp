/*
 * Tests the update section of the settings page through its visible widgets: the switch, the check
 * button, the line with the last check, and the result row with its offer, error or unsupported
 * text. Clicks go into the shared UpdateChecker, and the section has to follow each change that
 * comes back from it. Feeds come from the fixture's local server, with the running build at 100
 * and the system at glibc 2.36. The last test needs none of this and checks only how a time is
 * worded.
 */
#include "FreshetUI/UpdateSettingsSection.h"
#include "FreshetUI/AvailableReleaseRow.h"
#include "FreshetUI/DownloadButton.h"
#include "FreshetUI/UpdateResultRow.h"
#include "tests/FreshetUI/FreshetUITestSupport.h"

#include <QCheckBox>
#include <QLabel>
#include <QProgressBar>
#include <QPushButton>
#include <QTest>
#include <QVBoxLayout>

using namespace freshettest;
using namespace freshetuitest;

using UpdateSettingsSectionTest = UIFixture;

namespace {

// Has 64 hexadecimal digits, as a digest must for its feed to decode.
const QByteArray kDigest = "9f86d081884c7d659a2feaa0c55ad015a3bf4f1b2b0b822cd15d6c15b0f00a08";

} // namespace

// A build without a feed address cannot check: the switch and the button are off, with a line
// saying why, until the checker has a configuration.
TEST_F(UpdateSettingsSectionTest, WithoutConfigurationTheControlsAreOffAndALineSaysWhy) {
    UpdateSettingsSection section(checker);
    section.show();
    EXPECT_EQ(section.headerLabel()->text(), "Updates");
    EXPECT_EQ(
        section.footerLabel()->text(),
        "When on, the app asks \u2014 once a day whether a newer version exists. The request carries no "
        "identifier and nothing about you or your computer.");
    EXPECT_EQ(section.lastCheckedLabel()->text(), "Never");
    EXPECT_EQ(section.resultRow()->shownText(), "");
    EXPECT_FALSE(section.checkNowButton()->isEnabled());
    EXPECT_FALSE(section.automaticCheckToggle()->isEnabled());
    EXPECT_TRUE(section.unconfiguredLabel()->isVisible());
    EXPECT_EQ(section.unconfiguredLabel()->text(),
              "This build has no update feed address, so it cannot check for updates.");
    // Disabled widgets take no mouse clicks, so the state, the setting and the number of requests
    // must all stay as they were.
    QTest::mouseClick(section.checkNowButton(), Qt::LeftButton);
    QTest::mouseClick(section.automaticCheckToggle(), Qt::LeftButton);
    EXPECT_EQ(checker.state().kind, UpdateChecker::State::Kind::idle);
    EXPECT_FALSE(checker.isAutomaticCheckEnabled());
    EXPECT_TRUE(server.requests().isEmpty());

    configure();
    // The section was built before configure, so it has to react to the checker's change; reading
    // the configuration once in its constructor would leave the controls off.
    EXPECT_TRUE(section.checkNowButton()->isEnabled());
    EXPECT_TRUE(section.automaticCheckToggle()->isEnabled());
    EXPECT_FALSE(section.unconfiguredLabel()->isVisible());
}

TEST_F(UpdateSettingsSectionTest, TheToggleFollowsAndSetsAutomaticChecking) {
    configure();
    UpdateSettingsSection section(checker);
    section.show();
    EXPECT_EQ(section.automaticCheckToggle()->text(), "Check for updates automatically");
    EXPECT_FALSE(section.automaticCheckToggle()->isChecked());
    QTest::mouseClick(section.automaticCheckToggle(), Qt::LeftButton);
    EXPECT_TRUE(checker.isAutomaticCheckEnabled());
    // The click reaches the store as well as the checker.
    EXPECT_EQ(store->value(UpdateChecker::Key::enabled), QVariant(true));
    // The other direction: the value changes in the checker without a click, and the box has to
    // follow.
    checker.setAutomaticCheckEnabled(false);
    EXPECT_FALSE(section.automaticCheckToggle()->isChecked());
    EXPECT_TRUE(section.footerLabel()->text().startsWith("When on, the app asks 127.0.0.1 once a day"));
}

TEST_F(UpdateSettingsSectionTest, ShowsTheCheckWhileItRunsAndThenItsOutcome) {
    configure();
    UpdateSettingsSection section(checker);
    section.show();
    // A feed without releases has nothing newer than build 100, so the row will name the running
    // version, 1.0 (100).
    serveFeed(feedJson({}));
    QTest::mouseClick(section.checkNowButton(), Qt::LeftButton);
    // Read straight after the click, before the event loop runs: the section already shows the
    // check, and only the button is locked, not the switch.
    EXPECT_FALSE(section.checkNowButton()->isEnabled());
    EXPECT_TRUE(section.automaticCheckToggle()->isEnabled());
    EXPECT_EQ(section.resultRow()->shownText(), "Checking…");
    EXPECT_NE(section.resultRow()->findChild<QProgressBar*>(), nullptr);
    // The button comes back when the check ends, so waiting for it is waiting for the outcome,
    // good or bad.
    ASSERT_TRUE(testsupport::waitFor([&] { return section.checkNowButton()->isEnabled(); }));
    EXPECT_EQ(section.resultRow()->shownText(), "1.0 (100) is the latest version.");
    // The expected text comes from the same function, so this tests which moment is shown. The
    // wording has its own test at the end.
    EXPECT_EQ(section.lastCheckedLabel()->text(), UpdateSettingsSection::lastCheckedText(*clock.now));

    // A failure keeps the last successful check's time.
    server.setHandler([](const testsupport::HttpsTestServer::Request&) {
        return testsupport::HttpsTestServer::Response{503, {}, {}, true};
    });
    QTest::mouseClick(section.checkNowButton(), Qt::LeftButton);
    ASSERT_TRUE(testsupport::waitFor([&] { return section.checkNowButton()->isEnabled(); }));
    EXPECT_EQ(section.resultRow()->shownText(), "The server answered 503.");
    EXPECT_EQ(section.lastCheckedLabel()->text(), UpdateSettingsSection::lastCheckedText(*clock.now));
}

TEST_F(UpdateSettingsSectionTest, AnOfferShowsItsDownloadNotesAndDigest) {
    configure();
    UpdateSettingsSection section(checker);
    section.show();
    // Begins with a comma because it is spliced into the release object behind its other keys. The
    // notes stand on the test server, since a host that is not allowed would get no link.
    const QByteArray notesHere =
        R"(,"notes":")" + server.url("/notes").toEncoded() + R"(","sha256":")" + kDigest + R"(")";
    checkWith(feedJson({releaseJson(102, "2.31", "https://github.com/k.tar.gz", notesHere)}));
    AvailableReleaseRow* row = section.resultRow()->releaseRow();
    ASSERT_NE(row, nullptr);
    EXPECT_EQ(row->messageLabel()->text(), QStringLiteral("Version \u20681.102\u2069 is available."));
    EXPECT_TRUE(row->downloadButton()->isEnabled());
    ASSERT_NE(row->notesLink(), nullptr);
    EXPECT_EQ(row->notesLink()->text(), "Release Notes");
    QTest::mouseClick(row->notesLink(), Qt::LeftButton);
    EXPECT_EQ(opened, QList<QUrl>{server.url("/notes")});
    ASSERT_NE(row->digestLabel(), nullptr);
    EXPECT_EQ(row->digestLabel()->text(), "SHA-256: " + kDigest);
    EXPECT_TRUE(row->digestLabel()->textInteractionFlags() & Qt::TextSelectableByMouse);

    // A skipped release is still offered here.
    checker.skip(*checker.availableRelease());
    // Fetched again after the skip, as after each check below: the row belongs to one outcome, and
    // a pointer from an earlier one must not be relied on.
    row = section.resultRow()->releaseRow();
    ASSERT_NE(row, nullptr);
    EXPECT_TRUE(row->downloadButton()->isEnabled());

    // Notes on a refused host: no link, while the download stays allowed; no digest, no line.
    checkWith(feedJson({releaseJson(103, "2.31", "https://github.com/k.tar.gz",
                                    R"(,"notes":"https://notes.example.org/103")")}));
    row = section.resultRow()->releaseRow();
    ASSERT_NE(row, nullptr);
    // Notes and download are judged separately, and a refused notes address gives a null link, not
    // a disabled one.
    EXPECT_EQ(row->notesLink(), nullptr);
    EXPECT_EQ(row->digestLabel(), nullptr);
    EXPECT_TRUE(row->downloadButton()->isEnabled());
    checkWith(feedJson({releaseJson(104, "2.31", "https://github.com/k.tar.gz")}));
    // A release without notes gives the same null as a refused address, so a caller has to test
    // the link before using it.
    EXPECT_EQ(section.resultRow()->releaseRow()->notesLink(), nullptr);
}

TEST_F(UpdateSettingsSectionTest, AnUnsupportedReleaseNamesBothVersions) {
    configure();
    UpdateSettingsSection section(checker);
    // A minimum that can be read is shown in short form: 2.40.0 becomes 2.40, and 3 stays 3. "2.x"
    // cannot be read, so it counts as unsupported and appears as the feed wrote it. The system's
    // 2.36.0 is shortened in the same way.
    const struct {
        const char* minimum;
        const char* expected;
    } cases[] = {
        {"2.40.0", "Version \u20681.102\u2069 needs glibc \u20682.40\u2069. This computer runs glibc 2.36."},
        {"3", "Version \u20681.102\u2069 needs glibc \u20683\u2069. This computer runs glibc 2.36."},
        {"2.x", "Version \u20681.102\u2069 needs glibc \u20682.x\u2069. This computer runs glibc 2.36."},
    };
    for (const auto& c : cases) {
        checkWith(feedJson({releaseJson(102, c.minimum, "https://github.com/k.tar.gz")}));
        EXPECT_EQ(section.resultRow()->shownText(), c.expected) << c.minimum;
    }
}

// A hostile feed cannot push the page's controls off its edge: a digest that is no SHA-256
// makes the feed unreadable, and the feed's other texts (version, minimum, notes address) show
// on one line each, shortened to the page.
TEST_F(UpdateSettingsSectionTest, FeedTextsNeverWidenThePage) {
    configure();
    QWidget page;
    auto* column = new QVBoxLayout(&page);
    auto* section = new UpdateSettingsSection(checker, &page);
    column->addWidget(section);
    // 600 is a starting size, not a limit. A child that asked for more would raise the window's
    // minimum and with it the width, which is what expectKeepsWithin measures.
    page.resize(600, 400);
    page.show();
    // Three runs of 1200 characters, each ended by an escaped line break that turns real when the
    // JSON is decoded.
    const QByteArray lines = (QByteArray("text").repeated(300) + "\\n").repeated(3);
    // 3000 letters without a space leave word wrapping no place to break. The address is on the
    // feed's own host, so the link is shown and not refused.
    const QByteArray notes = server.url("/notes/" + QString(3000, QLatin1Char('n'))).toEncoded();

    checkWith(feedJson(
        {releaseJson(102, "2.31", "https://github.com/k.tar.gz", R"(,"sha256":")" + lines + R"(")")}));
    EXPECT_EQ(checker.state().kind, UpdateChecker::State::Kind::failed);
    // The bad digest fails the whole feed, so the release gets no row although its version,
    // minimum and address are in order.
    EXPECT_EQ(section->resultRow()->releaseRow(), nullptr);
    expectKeepsWithin(&page, 600);

    // This time the digest is valid, so the feed decodes and the long version and notes address do
    // reach the page.
    QByteArray hostile = releaseJson(102, "2.31", "https://github.com/k.tar.gz",
                                     R"(,"notes":")" + notes + R"(","sha256":")" + kDigest + R"(")");
    hostile.replace(R"("version":"1.102")", R"("version":")" + lines + R"(")");
    checkWith(feedJson({hostile}));
    AvailableReleaseRow* row = section->resultRow()->releaseRow();
    ASSERT_NE(row, nullptr);
    expectKeepsWithin(&page, 600);
    EXPECT_TRUE(section->checkNowButton()->isVisible());
    EXPECT_LE(rightEdgeIn(&page, section->checkNowButton()), 600);
    ASSERT_NE(row->notesLink(), nullptr);
    // The address alone has over 3000 characters, so the tooltip has to be shortened too.
    EXPECT_LT(row->notesLink()->toolTip().size(), 200);

    // The minimum is 9 followed by the long text, which 2.36 does not meet. The sentence about the
    // unsupported release then carries two long texts at once, version and minimum.
    QByteArray unsupported = releaseJson(102, "9" + lines, "https://github.com/k.tar.gz");
    unsupported.replace(R"("version":"1.102")", R"("version":")" + lines + R"(")");
    checkWith(feedJson({unsupported}));
    EXPECT_EQ(checker.state().outcome.kind, UpdateOutcome::Kind::availableButUnsupported);
    expectKeepsWithin(&page, 600);
}

// Passes the current moment in, so the result does not depend on the day of the run. With noon on
// the 16th as now, the 16th gives "Today", the 15th "Yesterday", and the 1st its own date.
TEST(UpdateSettingsSectionFormatTest, LastCheckedUsesRelativeDays) {
    const QDateTime now = QDateTime(QDate(2026, 12, 16), QTime(12, 0)).toLocalTime();
    EXPECT_EQ(UpdateSettingsSection::lastCheckedText(std::nullopt, now), "Never");
    // Formatted with the machine's locale, like the date in the last case, so the test holds under
    // 12-hour and 24-hour settings.
    const QString time = QLocale().toString(QTime(9, 30), QLocale::ShortFormat);
    EXPECT_EQ(UpdateSettingsSection::lastCheckedText(QDateTime(QDate(2026, 12, 16), QTime(9, 30)), now),
              "Today, " + time);
    // Days are counted by the calendar, not in spans of 24 hours: 9:30 on the 15th is 26.5 hours
    // before now and is still "Yesterday".
    EXPECT_EQ(UpdateSettingsSection::lastCheckedText(QDateTime(QDate(2026, 12, 15), QTime(9, 30)), now),
              "Yesterday, " + time);
    EXPECT_EQ(UpdateSettingsSection::lastCheckedText(QDateTime(QDate(2026, 12, 1), QTime(9, 30)), now),
              QLocale().toString(QDate(2026, 12, 1), QLocale::ShortFormat) + ", " + time);
}
