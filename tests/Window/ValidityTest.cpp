/*
 * Drives the validity check step by step and looks at what it leaves in the window model and the
 * badge. Input goes into the model, scheduleValidityCheck() leaves work with a manual scheduler,
 * fire() moves that work to a list of background jobs, and running a job delivers its result.
 * Since a test decides when each step happens, it can change the input or the mode in between and
 * see that a late result is dropped. The later tests cover raw-mode line counts, bursts of
 * triggers and the banner texts.
 */
#include "Kestrum/Language/SchemaTree.h"
#include "Kestrum/Model/AppSettings.h"
#include "Kestrum/Model/Utf8Size.h"
#include "Kestrum/Model/WindowModel.h"
#include "Kestrum/Platform/PreferenceStore.h"
#include "Kestrum/Window/ValidityBadge.h"
#include "Kestrum/Window/ValidityCheck.h"
#include "tests/support/ManualScheduler.h"
#include "tests/support/TestSupport.h"

#include <gtest/gtest.h>

#include <QCoreApplication>
#include <QTest>

namespace {

// Wires checker and badge to the same model and settings, with a scheduler and a job list in place
// of timers and threads, so no test here has to wait on the clock.
struct Fixture {
    Fixture()
        : settings(std::make_unique<QSettings>(testsupport::scratchDir() + "/prefs.json",
                                               PreferenceStore::jsonFormat()),
                   8LL << 30),
          checker(model, settings), badge(model, settings) {
        checker.setScheduler(&scheduler);
        // Background work waits in a list until the test runs it.
        checker.setBackground([this](std::function<void()> work) { background.push_back(std::move(work)); });
    }
    // Takes the job off the list before running it, so a job that queues another cannot disturb
    // the entry in use. Processing events afterwards delivers what the job posted to the main
    // thread, so its result has landed on return.
    void runBackground(size_t index = 0) {
        auto work = std::move(background.at(index));
        background.erase(background.begin() + qsizetype(index));
        work();
        QCoreApplication::processEvents();
    }
    // Sets the input and lets its check land.
    void check(const QByteArray& text) {
        model.setJsonInputUtf8(text);
        checker.scheduleValidityCheck();
        scheduler.fire();
        while (!background.empty())
            runBackground();
    }

    // Members are destroyed in reverse order, so badge and checker go before the model, settings,
    // scheduler and job list they use. Keep those two last.
    WindowModel model;
    AppSettings settings;
    ManualScheduler scheduler;
    std::vector<std::function<void()>> background;
    ValidityChecker checker;
    ValidityBadge badge;
};

} // namespace

TEST(ValidityTest, BadgeShowsTheCheckedInput) {
    struct Case {
        QByteArray text;
        QString shown;
        QString symbol;
        QStringList pathIndex;
    };
    // Blank lines and CRLF endings add no documents, and the paths of all JSON Lines documents end
    // up in one index. A broken line, as in the last row, makes the whole input invalid and leaves
    // no paths, not even `.a` from its good first line.
    const Case cases[] = {
        {"[1,2,3]", "Array · 3 items", "checkmark.circle.fill", {".[]"}},
        {R"({"a":1})", "Object · 1 key", "checkmark.circle.fill", {".a"}},
        {"[]", "Array · 0 items", "checkmark.circle.fill", {}},
        {"42", "Valid JSON", "checkmark.circle.fill", {}},
        {"", "No JSON loaded", "", {}},
        {"{\"a\":1}\n{\"b\":2}", "JSON Lines · 2 docs", "checkmark.circle.fill", {".a", ".b"}},
        {"{\"a\":1}\n\n{\"b\":2}", "JSON Lines · 2 docs", "checkmark.circle.fill", {".a", ".b"}},
        {"{\"a\":1}\r\n{\"b\":2}\r\n", "JSON Lines · 2 docs", "checkmark.circle.fill", {".a", ".b"}},
        {"{\"a\":1}\n{\"b\":", "Invalid JSON", "xmark.circle.fill", {}},
    };
    // One fixture serves all rows, so a row must also replace what the one before it left: `[]`
    // follows an object and has to clear `.a`.
    Fixture f;
    EXPECT_EQ(f.badge.text(), "Checking…");
    for (const Case& c : cases) {
        SCOPED_TRACE(c.text.toStdString());
        f.check(c.text);
        EXPECT_EQ(f.badge.text(), c.shown);
        EXPECT_EQ(f.badge.symbolName(), c.symbol);
        EXPECT_EQ(f.model.pathIndex(), c.pathIndex);
        EXPECT_FALSE(f.badge.isBannerShown());
    }
    EXPECT_TRUE(f.scheduler.pending().empty());
}

TEST(ValidityTest, OneDocumentOfJSONLinesReadsAsOne) {
    Fixture f;
    // The blank line adds no second document, so the badge describes the object itself.
    f.check("{\"a\":1}\n\n");
    EXPECT_EQ(f.badge.text(), "Object · 1 key");
    f.check("1\n2\n3\n4\n5\n6\n7\n8\n9\n10\n11\n12");
    EXPECT_EQ(f.model.jsonValidity(), JSONValidity::ndjson(12));
    EXPECT_EQ(f.badge.text(), "JSON Lines · 12 docs");
}

TEST(ValidityTest, InputModesShowTheirBadgeAndEmptyTheIndex) {
    Fixture f;
    // Fills the index first, so that finding it empty below shows that leaving the JSON mode
    // cleared it.
    f.check(R"({"a":1})");
    ASSERT_EQ(f.model.pathIndex(), QStringList({".a"}));

    struct Case {
        InputMode mode;
        QByteArray text;
        QString shown;
        QString symbol;
    };
    // A raw line count is the number of line feeds plus one for an unfinished last line: `a\nb`
    // has one feed and an open line, so 2; `a\n` has one feed and nothing after it, so 1; the
    // empty text has neither, so 0.
    const Case cases[] = {
        {InputMode::raw, "a\nb", "Raw input · 2 lines", "text.alignleft"},
        {InputMode::raw, "a", "Raw input · 1 line", "text.alignleft"},
        {InputMode::raw, "a\n", "Raw input · 1 line", "text.alignleft"},
        {InputMode::raw, "a\n\n", "Raw input · 2 lines", "text.alignleft"},
        {InputMode::raw, "\n", "Raw input · 1 line", "text.alignleft"},
        {InputMode::raw, "", "Raw input · 0 lines", "text.alignleft"},
        {InputMode::slurp, "[1]", "Slurp mode · validity not checked", "tray.full"},
        {InputMode::nullInput, "[1]", "Null input · filter starts from null", "minus.circle"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.text.toStdString());
        f.model.setInputMode(c.mode);
        f.model.setJsonInputUtf8(c.text);
        f.checker.scheduleValidityCheck();
        // These modes start no check, so badge and index must be right without firing the
        // scheduler.
        EXPECT_FALSE(f.checker.hasPendingCheck());
        EXPECT_EQ(f.badge.text(), c.shown);
        EXPECT_EQ(f.badge.symbolName(), c.symbol);
        EXPECT_TRUE(f.model.pathIndex().isEmpty());
    }
    // Back in the JSON mode the old validity shows until the new check lands.
    f.model.setInputMode(InputMode::json);
    f.checker.scheduleValidityCheck();
    // The text is still `[1]` from the last row, while the validity shown is that of `{"a":1}`
    // from the first check.
    EXPECT_EQ(f.badge.text(), "Object · 1 key");
    f.scheduler.fire();
    f.runBackground();
    EXPECT_EQ(f.badge.text(), "Array · 1 item");
}

// A check that lands after the mode left JSON must not fill the index of a mode without one.
TEST(ValidityTest, CheckLandingAfterAModeChangeIsDropped) {
    for (InputMode mode : {InputMode::slurp, InputMode::raw, InputMode::nullInput}) {
        Fixture f;
        f.model.setJsonInputUtf8(R"({"a":1})");
        f.checker.scheduleValidityCheck();
        f.scheduler.fire();
        // The job has already left the scheduler here, so cancelling a timer could not stop it;
        // the result itself has to be turned away.
        ASSERT_EQ(f.background.size(), 1u);
        f.model.setInputMode(mode);
        f.checker.scheduleValidityCheck();
        f.runBackground();
        EXPECT_TRUE(f.model.pathIndex().isEmpty());
        EXPECT_EQ(f.model.jsonValidity(), JSONValidity::unknown());
    }
}

TEST(ValidityTest, CheckOfAnEditedInputIsDropped) {
    Fixture f;
    f.model.setJsonInputUtf8(R"({"old":1})");
    f.checker.scheduleValidityCheck();
    f.scheduler.fire();
    f.model.setJsonInputUtf8(R"({"new":[1]})");
    f.checker.scheduleValidityCheck();
    f.runBackground(); // the old check lands late
    EXPECT_EQ(f.model.jsonValidity(), JSONValidity::unknown());
    EXPECT_TRUE(f.model.pathIndex().isEmpty());
    // Only now does the job for the new text enter the list, so the run above was the old one.
    f.scheduler.fire();
    f.runBackground();
    EXPECT_EQ(f.model.jsonValidity(), JSONValidity::valid("Object · 1 key"));
    EXPECT_EQ(f.model.pathIndex(), QStringList({".new", ".new[]"}));

    // The same text given again is still the examined text.
    f.model.setJsonInputUtf8(R"({"same":1})");
    f.checker.scheduleValidityCheck();
    f.scheduler.fire();
    f.model.setJsonInputUtf8(R"({"same":1})");
    // No second check was scheduled for this text, so `.same` can only come from the job started
    // before the text was set again.
    f.runBackground();
    EXPECT_EQ(f.model.pathIndex(), QStringList({".same"}));
}

// A check that lands after a keystroke in the input pane leaves the pane's text unread: the
// keystroke's own check reads it.
TEST(ValidityTest, CheckLandingAfterAKeystrokeLeavesThePaneUnread) {
    Fixture f;
    f.model.setJsonInputUtf8(R"({"old":1})");
    f.checker.scheduleValidityCheck();
    f.scheduler.fire();
    int reads = 0;
    // The pane hands over a size, 9 bytes for `{"new":1}`, and a function that fetches the text on
    // demand; the counter shows each fetch.
    f.model.setJsonInputFromPane(9, [&reads] {
        ++reads;
        return QByteArray(R"({"new":1})");
    });
    f.checker.scheduleValidityCheck();
    f.runBackground(); // the old check lands late
    EXPECT_TRUE(f.model.isJsonInputUnread());
    EXPECT_EQ(reads, 0);
    EXPECT_EQ(f.model.jsonValidity(), JSONValidity::unknown());
    f.scheduler.fire();
    f.runBackground();
    EXPECT_EQ(reads, 1);
    EXPECT_EQ(f.model.pathIndex(), QStringList({".new"}));
}

// A window's checks read with the reader it keeps, so a check after an edit reuses its buffers;
// the schema tree comes built with the index, so the main thread only stores both.
TEST(ValidityTest, ChecksReuseTheWindowsReaderAndBringTheSchemaTreeBuilt) {
    Fixture f;
    f.check(R"({"a":{"b":1}})");
    f.check(R"({"c":[1]})");
    // Both checks are counted in one workspace, so the second did not get a fresh one.
    EXPECT_EQ(f.checker.workspace()->checksRead, 2u);
    EXPECT_EQ(f.model.pathIndex(), QStringList({".c", ".c[]"}));
    ASSERT_TRUE(f.model.schemaTree());
    EXPECT_EQ(*f.model.schemaTree(), buildSchemaTree(f.model.pathIndex()));
    // An index set without a tree drops the one of the old index.
    f.model.setPathIndex({".d"});
    EXPECT_FALSE(f.model.schemaTree());
}

// The raw-mode badge counts the pane's lines from what the pane tells with its text, without
// reading the text.
TEST(ValidityTest, RawInputLinesComeWithThePanesText) {
    Fixture f;
    f.model.setInputMode(InputMode::raw);
    int reads = 0;
    // The last two arguments are the line feeds in the text and whether it ends with one. Here 2
    // feeds and an open last line make 3 lines; below, 2 feeds with nothing after them make 2.
    f.model.setJsonInputFromPane(
        5, [&reads] { return ++reads, QByteArray("a\nb\nc"); }, 2, false);
    EXPECT_EQ(f.badge.text(), "Raw input · 3 lines");
    // A last line feed ends the last line: jq reads no empty line after it.
    f.model.setJsonInputFromPane(
        4, [&reads] { return ++reads, QByteArray("a\nb\n"); }, 2, true);
    EXPECT_EQ(f.badge.text(), "Raw input · 2 lines");
    EXPECT_EQ(reads, 0);
    f.model.setJsonInputUtf8("x\ny\n");
    EXPECT_EQ(f.model.jsonInputNewlineCount(), 2);
}

TEST(ValidityTest, BurstOfTriggersChecksOnce) {
    Fixture f;
    for (int i = 0; i < 5; ++i) {
        f.model.setJsonInputUtf8("[" + QByteArray::number(i) + "]");
        f.checker.scheduleValidityCheck();
    }
    // Five different texts were scheduled before this one fire(), and they must end in a single
    // job.
    f.scheduler.fire();
    EXPECT_EQ(f.background.size(), 1u);
}

TEST(ValidityTest, BannerTexts) {
    // Megabytes are decimal with one digit after the point, so one byte over 20,000,000 still
    // reads 20.0.
    EXPECT_EQ(largeFileBannerLabel(20'000'001), "Large file mode (20.0 MB)");
    EXPECT_EQ(largeFileBannerLabel(30'000'000), "Large file mode (30.0 MB)");
    const QString enableAll =
        "Highlighting and the JSON validity check are disabled because the input is large. "
        "Click to enable them anyway — may impact responsiveness.";
    const QString withAutoRun =
        "Highlighting, JSON validity check, and auto-run are disabled because the input "
        "is large. Click to enable them anyway — may impact responsiveness.";
    // Auto-run is named only when the size, the second argument, exceeds the limit in the third:
    // 30,000,000 is within it, 30,000,001 is not. A true first argument leaves auto-run out even
    // above the limit.
    EXPECT_EQ(largeFileBannerHelp(false, 30'000'000, 30'000'000), enableAll);
    EXPECT_EQ(largeFileBannerHelp(false, 30'000'001, 30'000'000), withAutoRun);
    EXPECT_EQ(largeFileBannerHelp(true, 30'000'001, 30'000'000), enableAll);
}

TEST(ValidityTest, CountNewlines) {
    EXPECT_EQ(countNewlines(""), 0);
    // Only line feeds count, so `\r\n` is one line end and the total is 3.
    EXPECT_EQ(countNewlines("a\nb\r\n\n"), 3);
}
