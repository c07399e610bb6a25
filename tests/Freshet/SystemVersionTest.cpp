/*
 * Checks reading, ordering and printing of system versions, the replaceable source of the current
 * version, and how an app's build text becomes a number. Parsing is strict and yields nothing for
 * malformed text, while an unusable build falls back to 0. Replacing the current version affects
 * the whole process, so a test that does it has to put the default back.
 */
#include "Freshet/SystemVersion.h"
#include "Freshet/AppInfo.h"
#include "tests/support/TestSupport.h"

#include <gtest/gtest.h>

namespace {

// Prints the three numbers beside the description, so a failure tells a missing version from one
// with wrong parts.
std::string show(const std::optional<SystemVersion>& v) {
    return v ? v->description().toStdString() + " [" + std::to_string(v->major) + "." +
                   std::to_string(v->minor) + "." + std::to_string(v->patch) + "]"
             : std::string("none");
}

} // namespace

TEST(SystemVersionTest, ReadsVersionsFromText) {
    // One to three numbers are read and absent ones become 0. Space around the text is dropped,
    // but not inside it. A leading sign passes, so "-0.1" reads as 0.1, yet "14.-1" fails. The
    // last two rows sit on either side of the signed 64-bit limit: one more than the maximum gives
    // nothing instead of wrapping.
    const struct {
        const char* text;
        std::optional<SystemVersion> expected;
    } cases[] = {
        {" 14.2\n", SystemVersion(14, 2, 0)},
        {"14", SystemVersion(14, 0, 0)},
        {"14.2.1", SystemVersion(14, 2, 1)},
        {"+14.1", SystemVersion(14, 1, 0)},
        {"-0.1", SystemVersion(0, 1, 0)},
        {"2.36", SystemVersion(2, 36, 0)},
        {"", std::nullopt},
        {"   ", std::nullopt},
        {"14.", std::nullopt},
        {".5", std::nullopt},
        {"14..1", std::nullopt},
        {"14.2.1.0", std::nullopt},
        {"a.b", std::nullopt},
        {"14.x", std::nullopt},
        {"14.-1", std::nullopt},
        {"14 .1", std::nullopt},
        {"++14", std::nullopt},
        {"9223372036854775807", SystemVersion(9223372036854775807LL, 0, 0)},
        {"9223372036854775808", std::nullopt},
    };
    for (const auto& c : cases)
        EXPECT_EQ(show(SystemVersion::parsing(QString::fromUtf8(c.text))), show(c.expected)) << c.text;
}

TEST(SystemVersionTest, ComparesAndPrints) {
    EXPECT_EQ(SystemVersion::parsing(u"14"), SystemVersion::parsing(u"14.0"));
    EXPECT_EQ(SystemVersion::parsing(u"14.0"), SystemVersion::parsing(u"14.0.0"));
    EXPECT_LT(SystemVersion(14, 0, 0), SystemVersion(14, 0, 1));
    EXPECT_LT(SystemVersion(14, 0, 1), SystemVersion(14, 1, 0));
    EXPECT_LT(SystemVersion(14, 0, 9), SystemVersion(14, 1, 0));
    EXPECT_LT(SystemVersion(14, 1, 0), SystemVersion(15, 0, 0));
    EXPECT_EQ(SystemVersion(26, 0, 0).description(), "26");
    EXPECT_EQ(SystemVersion(26, 1, 0).description(), "26.1");
    // A zero minor is left out only when the patch is zero too; otherwise "26.1" could mean either
    // 26.1.0 or 26.0.1.
    EXPECT_EQ(SystemVersion(26, 0, 1).description(), "26.0.1");
    EXPECT_EQ(SystemVersion(0, 0, 0).description(), "0");
    for (const SystemVersion& v : {SystemVersion(1, 0, 3), SystemVersion(7, 2, 0), SystemVersion(0, 0, 0)})
        EXPECT_EQ(SystemVersion::parsing(v.description()), v);
}

TEST(SystemVersionTest, TheCurrentVersionIsTheCLibrarysUnlessReplaced) {
    const SystemVersion libc = SystemVersion::current();
    EXPECT_GE(libc.major, 2);
    SystemVersion::setCurrentProvider([] { return SystemVersion(9, 8, 7); });
    EXPECT_EQ(SystemVersion::current(), SystemVersion(9, 8, 7));
    // An empty function brings back the C library's version.
    SystemVersion::setCurrentProvider({});
    EXPECT_EQ(SystemVersion::current(), libc);
}

TEST(AppInfoTest, ReadsTheBuildAsAWholeNumber) {
    // The whole text must be an integer, so "1.0" and " 4" give 0, as does a number too large for
    // 64 bits. A negative number is kept.
    const struct {
        const char* build;
        qint64 expected;
    } cases[] = {
        {"42", 42}, {"1.0", 0}, {"", 0}, {"1.2.3", 0}, {" 4", 0}, {"-3", -3}, {"99999999999999999999", 0}};
    for (const auto& c : cases)
        EXPECT_EQ(AppInfo::fromBuildValues("Kestrum", "2.1", QString::fromUtf8(c.build)).build, c.expected)
            << c.build;
    EXPECT_EQ(AppInfo::fromBuildValues("Kestrum", QString(), "0").version, "0");
    EXPECT_EQ(AppInfo::fromBuildValues("Kestrum", QString(), "0").versionAndBuild(), "0 (0)");
    EXPECT_EQ((AppInfo{"Kestrum", "2.1", 57}).versionAndBuild(), "2.1 (57)");
}
