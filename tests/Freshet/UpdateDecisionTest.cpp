/*
 * Runs UpdateDecision::decide over a table of feeds, with the running build held at 100 and the
 * system at 14.5.0. The helper release builds the feed entries, and show flattens an outcome to
 * its kind plus, unless it is up to date, the chosen version. A row can therefore state its
 * expectation as one string, such as "available 102".
 */
#include "Freshet/UpdateDecision.h"
#include "tests/support/TestSupport.h"

#include <gtest/gtest.h>

namespace {

// Without a version the build number stands in, so release(102, "14.0") shows as 102. Rows with
// equal builds pass "a" and "b" to tell the two apart.
Release release(qint64 build, const QString& minimum, const QString& version = {}) {
    Release r;
    r.version = version.isEmpty() ? QString::number(build) : version;
    r.build = build;
    r.minimumSystemVersion = minimum;
    r.date = "2025-01-01";
    r.url = QUrl("https://example.org/" + QString::number(build));
    return r;
}

std::string show(const UpdateOutcome& outcome) {
    static const char* names[] = {"upToDate", "available", "availableButUnsupported", "skipped"};
    // Indexed by the enumerator's value: the names must stand in the order in which Kind declares
    // them.
    std::string text = names[int(outcome.kind)];
    if (outcome.kind != UpdateOutcome::Kind::upToDate)
        text += " " + outcome.release.version.toStdString();
    return text;
}

} // namespace

TEST(UpdateDecisionTest, ChoosesTheReleaseForTheBuildAndSystem) {
    const SystemVersion system(14, 5, 0);
    // On 14.5.0 build 103 needs too much, so 102 is the highest build that runs; the reversed copy
    // shows that feed order does not matter here.
    const QList<Release> offered = {release(103, "15.0"), release(102, "14.0"), release(101, "14.0")};
    QList<Release> reversed = offered;
    std::reverse(reversed.begin(), reversed.end());
    const struct {
        const char* name;
        QList<Release> releases;
        std::optional<qint64> skipped;
        std::string expected;
    } cases[] = {
        {"empty feed", {}, std::nullopt, "upToDate"},
        {"nothing newer", {release(100, "1"), release(99, "1")}, std::nullopt, "upToDate"},
        {"newest supported", offered, std::nullopt, "available 102"},
        {"any feed order", reversed, std::nullopt, "available 102"},
        {"the offer skipped", offered, 102, "skipped 102"},
        {"an older one skipped", offered, 101, "available 102"},
        {"lowest minimum, higher build",
         {release(103, "16"), release(102, "15.1"), release(101, "15.1")},
         102,
         "availableButUnsupported 102"},
        {"lowest minimum beats newer",
         {release(103, "15"), release(102, "14.6")},
         std::nullopt,
         "availableButUnsupported 102"},
        {"no minimum readable",
         {release(103, ""), release(102, "x")},
         std::nullopt,
         "availableButUnsupported 103"},
        {"a readable minimum wins",
         {release(103, ""), release(102, "15")},
         std::nullopt,
         "availableButUnsupported 102"},
        {"equal builds: first in feed",
         {release(102, "14", "a"), release(102, "14", "b")},
         std::nullopt,
         "available a"},
        {"minimum equal to the system", {release(101, "14.5")}, std::nullopt, "available 101"},
        {"minimum just above", {release(101, "14.5.1")}, std::nullopt, "availableButUnsupported 101"},
        {"the running build is not newer", {release(100, "1")}, std::nullopt, "upToDate"},
    };
    for (const auto& c : cases) {
        UpdateFeed feed;
        feed.app = "Kestrum";
        feed.releases = c.releases;
        // With 100 as the running build, only a release above 100 can give anything but upToDate.
        EXPECT_EQ(show(UpdateDecision::decide(feed, 100, system, c.skipped)), c.expected) << c.name;
    }
}
