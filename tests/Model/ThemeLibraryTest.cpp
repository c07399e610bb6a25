/*
 * Runs a ThemeLibrary on folders made in the scratch area and checks which schemes it lists, and
 * how import, removal and reload change the list and the files on disk. The constructor takes a
 * resources folder and a user folder; many cases leave the first one empty so that only the user's
 * files appear beside Default. User schemes are read in the background, and themeNamed gives none
 * until that is done, so cases that need their colours go through loadedTheme first. Files put
 * into the folder by hand are not noticed at once, only when the library next refreshes its list.
 */
#include "Kestrum/Model/ThemeLibrary.h"
#include "tests/support/TestSupport.h"
#include "tests/support/ThemeTestSupport.h"

#include <gtest/gtest.h>

#include <sys/stat.h>

#include <QDir>
#include <QFile>
#include <QSignalSpy>

namespace {

using Kind = ThemeLibrary::Entry::Kind;

// Only the foreground varies, so one colour tells a test which version of a file was read.
QByteArray scheme(const QString& foreground = QStringLiteral("#eeeeee")) {
    return themeFile(QStringLiteral("Scheme"), QStringLiteral("#101010"), foreground);
}

// A folder of the scratch area with the given files.
QString folderWith(const QString& name, const QMap<QString, QByteArray>& files) {
    const QString path = testsupport::scratchDir() + QLatin1Char('/') + name;
    // Parents are made too, so a name such as "res/Themes" works, and a folder that is already
    // there is kept. Tests rely on this when they call the helper again to add or overwrite a
    // file.
    QDir().mkpath(path);
    for (auto it = files.cbegin(); it != files.cend(); ++it) {
        QFile file(path + QLatin1Char('/') + it.key());
        // A short write counts as a failure too. ADD_FAILURE records it and goes on, because a
        // function that returns a value cannot use ASSERT.
        if (!file.open(QIODevice::WriteOnly) || file.write(it.value()) != it.value().size())
            ADD_FAILURE() << "could not write " << it.key().toStdString();
    }
    return path;
}

// The folder exists but holds nothing, so no bundled scheme joins the list.
QString emptyResources() {
    return folderWith(QStringLiteral("no-resources"), {});
}

QStringList names(const ThemeLibrary& library) {
    QStringList result;
    for (const ThemeLibrary::Entry& entry : library.entries())
        result.append(entry.name);
    return result;
}

// Gives null when no entry has the name. The pointer leads to an element of the entry list, so use
// it before a call that changes that list.
const ThemeLibrary::Entry* entryNamed(const ThemeLibrary& library, const QString& name) {
    for (const ThemeLibrary::Entry& entry : library.entries()) {
        if (entry.name == name)
            return &entry;
    }
    return nullptr;
}

} // namespace

TEST(ThemeLibrary, WithNoSchemeFilesOnlyDefaultIsListed) {
    // A user folder that does not exist simply counts as empty. Default is an entry with no file
    // behind it, so looking it up gives none, just as an unknown name does.
    ThemeLibrary library(emptyResources(), testsupport::scratchDir() + "/missing");
    ASSERT_EQ(library.entries().size(), 1);
    EXPECT_EQ(library.entries().first(), (ThemeLibrary::Entry{"Default", Kind::builtin, QString()}));
    EXPECT_FALSE(library.themeNamed("Default"));
    EXPECT_FALSE(library.themeNamed("Nothing"));
}

TEST(ThemeLibrary, TheApplicationsOwnSchemesAreFoundAndRead) {
    // Without arguments the library uses the application's own resources and the real user folder.
    // The exact list below therefore also needs that user folder to hold no further schemes.
    ThemeLibrary library;
    EXPECT_EQ(library.userThemesDirectory(), ThemeLibrary::defaultUserThemesDirectory());
    EXPECT_TRUE(library.userThemesDirectory().endsWith("/Kestrum/Themes"));
    const QStringList expected{"Default", "Kestrum Dark", "Kestrum Light", "Kestrum Slate"};
    EXPECT_EQ(names(library), expected);
    // Default comes first and has no theme to read, so mid(1) leaves it out.
    for (const QString& name : expected.mid(1)) {
        SCOPED_TRACE(name.toStdString());
        EXPECT_EQ(entryNamed(library, name)->kind, Kind::bundled);
        // A bundled scheme is there at the first call, with no wait as for the user's schemes.
        const std::optional<TMTheme> theme = library.themeNamed(name);
        ASSERT_TRUE(theme);
        EXPECT_EQ(theme->name, name);
    }
    // Lightness runs from 0 to 255, so 128 splits the dark half from the light one.
    EXPECT_LT(library.themeNamed("Kestrum Dark")->background.lightness(), 128);
    EXPECT_GT(library.themeNamed("Kestrum Light")->background.lightness(), 128);
}

TEST(ThemeLibrary, ResourcesAtTheTopLevelServeWhenThemesHoldsNone) {
    // There is no Themes folder inside, so the scheme lying directly in the root is used. The text
    // file beside it shows that the suffix still decides.
    const QString root = folderWith("top-level", {{"Top.tmTheme", scheme()}, {"Other.txt", "x"}});
    ThemeLibrary library(root, testsupport::scratchDir() + "/missing");
    EXPECT_EQ(names(library), (QStringList{"Default", "Top"}));
}

TEST(ThemeLibrary, UserSchemesAreListedInNaturalOrderUnderTheirFileNames) {
    const QString resources = folderWith("res/Themes", {{"Bundled.tmTheme", scheme()}});
    // Case is ignored both in the order and in the suffix, and digits compare as numbers, so a9
    // comes before a10. The user's Default and Bundled add no entries because those names are
    // taken. Bundled and user schemes are sorted together, which puts Bundled right after b.
    const QString user = folderWith("user", {{"b.tmTheme", scheme()},
                                             {"A.tmTheme", scheme()},
                                             {"a10.tmTheme", scheme()},
                                             {"a9.TMTHEME", scheme()},
                                             {"notes.txt", "x"},
                                             {"Default.tmTheme", scheme()},
                                             {"Bundled.tmTheme", scheme()}});
    ThemeLibrary library(testsupport::scratchDir() + "/res", user);
    EXPECT_EQ(names(library), (QStringList{"Default", "A", "a9", "a10", "b", "Bundled"}));
    EXPECT_EQ(entryNamed(library, "Bundled")->kind, Kind::bundled);
    EXPECT_EQ(entryNamed(library, "a9")->kind, Kind::user);
    EXPECT_EQ(entryNamed(library, "a9")->path, user + "/a9.TMTHEME");
}

TEST(ThemeLibrary, ImportChoosesAFreeNameAndNeverReplacesAFile) {
    const QString user = testsupport::scratchDir() + "/user";
    ThemeLibrary library(emptyResources(), user);
    QSignalSpy changed(&library, &ThemeLibrary::entriesChanged);

    const QString defaultFile = testsupport::writeScratchFile("Default.tmTheme", scheme());
    // The name comes from the file, and Default belongs to the built-in entry even though no such
    // file exists in the user folder, so the first free name is "Default 2".
    EXPECT_EQ(importedTheme(library, defaultFile), "Default 2");

    const QString ocean = testsupport::writeScratchFile("Ocean.tmTheme", scheme("#000001"));
    EXPECT_EQ(importedTheme(library, ocean), "Ocean");
    EXPECT_EQ(importedTheme(library, ocean), "Ocean 2");
    EXPECT_EQ(importedTheme(library, ocean), "Ocean 3");
    // One signal for each of the four imports so far.
    EXPECT_EQ(changed.count(), 4);

    // A file copied in by hand is not listed until the next reload, but it is not replaced.
    const QByteArray handCopied = scheme("#123123");
    folderWith("user", {{"Reef.tmTheme", handCopied}});
    const QString reef = testsupport::writeScratchFile("Reef.tmTheme", scheme("#000002"));
    EXPECT_EQ(importedTheme(library, reef), "Reef 2");
    // The two Reef schemes differ in their foreground, so an overwrite would show in the bytes.
    QFile kept(user + "/Reef.tmTheme");
    ASSERT_TRUE(kept.open(QIODevice::ReadOnly));
    EXPECT_EQ(kept.readAll(), handCopied);

    QFile copy(user + "/Ocean 2.tmTheme");
    ASSERT_TRUE(copy.open(QIODevice::ReadOnly));
    EXPECT_EQ(copy.readAll(), scheme("#000001")) << "the bytes are copied unchanged";
    // Reef is listed by now although reloadThemes was never called: the import after it refreshed
    // the list from the folder.
    EXPECT_EQ(names(library),
              (QStringList{"Default", "Default 2", "Ocean", "Ocean 2", "Ocean 3", "Reef", "Reef 2"}));
}

TEST(ThemeLibrary, ImportRefusesFilesThatAreNoScheme) {
    const QString user = testsupport::scratchDir() + "/user";
    ThemeLibrary library(emptyResources(), user);
    // This is well-formed XML without settings, so it is the content that gets it refused.
    const QString noSettings = testsupport::writeScratchFile(
        "Plain.tmTheme", "<plist><dict><key>name</key><string>x</string></dict></plist>");
    EXPECT_FALSE(importedTheme(library, noSettings));
    EXPECT_FALSE(importedTheme(library, testsupport::scratchDir() + "/absent.tmTheme"));
    // Neither a FIFO nor a device is read.
    const QString fifo = testsupport::scratchDir() + "/Fifo.tmTheme";
    // Opening a FIFO for reading normally blocks until a writer comes, and /dev/zero has no end,
    // so a plain read of either could hang the import.
    ASSERT_EQ(::mkfifo(QFile::encodeName(fifo).constData(), 0600), 0);
    EXPECT_FALSE(importedTheme(library, fifo));
    EXPECT_FALSE(importedTheme(library, QStringLiteral("/dev/zero")));
    // A refused import leaves neither a copy in the folder nor an entry beside Default.
    EXPECT_TRUE(QDir(user).entryList(QDir::Files).isEmpty());
    EXPECT_EQ(library.entries().size(), 1);
}

// A scheme is tens of KB; a file past the limit is refused at import with that reason, and one
// copied into the folder by hand is never read.
TEST(ThemeLibrary, ASchemeFileLargerThanTheLimitIsNeitherImportedNorRead) {
    const QString user = testsupport::scratchDir() + "/user";
    ThemeLibrary library(emptyResources(), user);
    QByteArray large = themeOfAtLeast(ThemeLibrary::kFileLimit);
    ASSERT_GT(large.size(), ThemeLibrary::kFileLimit);
    const ThemeLibrary::ImportResult refused =
        importResult(library, testsupport::writeScratchFile("Large.tmTheme", large));
    EXPECT_FALSE(refused.name);
    EXPECT_TRUE(refused.tooLarge);
    EXPECT_TRUE(QDir(user).entryList(QDir::Files).isEmpty());
    // The flag keeps the two kinds of refusal apart: this file is tiny but no scheme.
    EXPECT_FALSE(importResult(library, testsupport::writeScratchFile("Plain.tmTheme", "{}")).tooLarge);

    // Up to the limit, a scheme of any number of rules is taken.
    const QByteArray atLimit = themeOfAtLeast(ThemeLibrary::kFileLimit - 2000);
    // The helper may go over the size it is asked for, so the test asks for 2000 bytes less than
    // the limit and makes sure here that the result still fits.
    ASSERT_LE(atLimit.size(), ThemeLibrary::kFileLimit);
    const ThemeLibrary::ImportResult taken =
        importResult(library, testsupport::writeScratchFile("Wide.tmTheme", atLimit));
    ASSERT_EQ(taken.name, "Wide");
    EXPECT_FALSE(taken.tooLarge);
    EXPECT_EQ(loadedTheme(library, "Wide")->string, QColor(0, 255, 0));

    QFile byHand(user + "/Large.tmTheme");
    ASSERT_TRUE(byHand.open(QIODevice::WriteOnly));
    ASSERT_EQ(byHand.write(large), large.size());
    // Closing writes out what QFile still buffers, so the library finds the full size on disk.
    byHand.close();
    large.clear();
    library.reloadThemes();
    // The file gets its entry without regard to its size; only the lookup turns it down.
    ASSERT_TRUE(entryNamed(library, "Large"));
    EXPECT_FALSE(loadedTheme(library, "Large"));
}

TEST(ThemeLibrary, OnlyImportedSchemesCanBeRemoved) {
    const QString resources = folderWith("res/Themes", {{"Bundled.tmTheme", scheme()}});
    const QString user = folderWith("user", {{"Mine.tmTheme", scheme("#222222")}});
    ThemeLibrary library(testsupport::scratchDir() + "/res", user);
    // Mine is loaded before it is removed, so the last lookup of this test shows that removal also
    // drops a theme that was already read.
    ASSERT_TRUE(loadedTheme(library, "Mine"));

    // Entry 0 is Default. Removing it or a bundled scheme changes neither the list nor the disk.
    library.removeTheme(library.entries().at(0));
    library.removeTheme(*entryNamed(library, "Bundled"));
    EXPECT_EQ(names(library), (QStringList{"Default", "Bundled", "Mine"}));
    EXPECT_TRUE(QFile::exists(resources + "/Bundled.tmTheme"));

    library.removeTheme(*entryNamed(library, "Mine"));
    EXPECT_EQ(names(library), (QStringList{"Default", "Bundled"}));
    EXPECT_FALSE(QFile::exists(user + "/Mine.tmTheme"));
    EXPECT_FALSE(library.themeNamed("Mine"));
}

TEST(ThemeLibrary, ALookedUpSchemeKeepsItsColoursUntilRemoved) {
    const QString user = folderWith("user", {{"Mine.tmTheme", scheme("#222222")}});
    ThemeLibrary library(emptyResources(), user);
    ASSERT_EQ(loadedTheme(library, "Mine")->foreground, QColor(0x22, 0x22, 0x22));
    // The file now says #333333, but the lookup answers with the theme it has already read.
    folderWith("user", {{"Mine.tmTheme", scheme("#333333")}});
    EXPECT_EQ(library.themeNamed("Mine")->foreground, QColor(0x22, 0x22, 0x22));

    // Entries are made without parsing the files, so a broken one is listed after the reload and
    // fails only when it is looked up.
    folderWith("user", {{"Broken.tmTheme", "not a theme"}});
    library.reloadThemes();
    EXPECT_TRUE(entryNamed(library, "Broken"));
    EXPECT_FALSE(loadedTheme(library, "Broken"));
}

TEST(ThemeLibrary, AUserSchemeIsReadInTheBackgroundAndASpecialFileGivesNone) {
    const QString user = folderWith("user", {{"Mine.tmTheme", scheme("#222222")}});
    const QString fifo = user + "/Pipe.tmTheme";
    ASSERT_EQ(::mkfifo(QFile::encodeName(fifo).constData(), 0600), 0);
    // The link has a proper scheme name while its target is a device, so the name alone cannot
    // tell that it must not be read.
    ASSERT_TRUE(QFile::link("/dev/zero", user + "/Zero.tmTheme"));
    ThemeLibrary library(emptyResources(), user);
    // The spy is attached before the first lookup starts a read, so the signal cannot be missed.
    QSignalSpy loaded(&library, &ThemeLibrary::themeLoaded);

    // None at first: the file is read off the main thread, and only once however often asked.
    EXPECT_FALSE(library.themeNamed("Mine"));
    EXPECT_FALSE(library.themeNamed("Mine"));
    EXPECT_TRUE(library.isLoading());
    ASSERT_TRUE(testsupport::waitFor([&] { return !library.isLoading(); }));
    EXPECT_EQ(loaded.size(), 1);
    EXPECT_EQ(loaded.constFirst().constFirst().toString(), "Mine");
    EXPECT_EQ(library.themeNamed("Mine")->foreground, QColor(0x22, 0x22, 0x22));

    for (const QString name : {"Pipe", "Zero"}) {
        SCOPED_TRACE(name.toStdString());
        // The first lookup settles that the file is unusable, and the next one has to answer from
        // that result: if it started another read, isLoading would be true.
        EXPECT_FALSE(loadedTheme(library, name));
        EXPECT_FALSE(library.themeNamed(name));
        EXPECT_FALSE(library.isLoading()) << "an unusable file is not read again";
    }
}
