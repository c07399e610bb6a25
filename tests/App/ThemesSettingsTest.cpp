/*
 * Drives the colour scheme settings tab with real clicks, panels, alerts and files, then compares
 * what the tab shows with what the store and the themes folder hold. An import, a removal or a
 * list click starts at the tab and ends in the library or the store, and the tests read both ends.
 * Answers to a modal window are queued before the action that raises it, because the action may
 * not return until the window is dealt with. Imports and theme reads finish in the background, so
 * their results are waited for. The last test needs no tab and checks the preview's sample text
 * and its colouring.
 */
#include "Kestrum/App/ThemePreview.h"
#include "Kestrum/App/ThemesSettingsView.h"
#include "Kestrum/Model/BuiltInColors.h"
#include "Kestrum/Model/ColorSchemeStore.h"
#include "Kestrum/Model/ThemeLibrary.h"
#include "tests/App/AppTestSupport.h"
#include "tests/App/SettingsViewsSupport.h"
#include "tests/support/SettingsTestSupport.h"
#include "tests/support/TestSupport.h"
#include "tests/support/ThemeTestSupport.h"

#include <gtest/gtest.h>

#include <QDir>
#include <QFile>
#include <QFileDialog>
#include <QListWidget>
#include <QPushButton>
#include <QRadioButton>
#include <QSignalSpy>
#include <QTemporaryDir>

#include <sys/stat.h>

using namespace settingstest;

namespace {

// The first colour is the background, which the panel test looks for in the preview to tell that
// this file was read.
const QByteArray kOcean =
    themeFile("Ocean", "#001122", "#ddeeff", {{"string", "#00ff00"}, {"constant.numeric", "#ff8800"}});

// The order of the members matters: the store is built on the library and the tab on both, and
// destruction runs the other way, so the tab goes before what it was given.
struct ThemesFixture : testing::Test {
    QTemporaryDir folder; // where the user keeps theme files to import
    ThemeLibrary library;
    ColorSchemeStore store{freshStore(), library};
    ThemesSettingsView tab{library, store};

    ThemesFixture() {
        tab.show();
        // An ASSERT macro returns from its function, which a constructor cannot do, so a window
        // that never shows is recorded as a failure and the test body still runs.
        EXPECT_TRUE(QTest::qWaitForWindowExposed(&tab));
    }
    // Returns the path only after the local QFile has been destroyed and so closed, which puts the
    // bytes on disk before an import reads them. A second call with the same name replaces the
    // contents.
    QString file(const QString& name, const QByteArray& bytes) {
        const QString path = QDir(folder.path()).filePath(name);
        QFile out(path);
        out.open(QIODevice::WriteOnly);
        out.write(bytes);
        return path;
    }
    QStringList listed() const {
        QStringList names;
        for (int row = 0; row < tab.schemeList()->count(); ++row)
            names.append(tab.schemeList()->item(row)->text());
        return names;
    }
    // Imports `path` through the tab and waits until the import has ended.
    void import(const QString& path) {
        // The spy is connected before the import starts, so a signal that comes early is still
        // counted. Refused files end with this signal too; tests of refusals wait for the alert
        // separately.
        QSignalSpy finished(&tab, &ThemesSettingsView::importFinished);
        tab.importSchemeFile(path);
        EXPECT_TRUE(testsupport::waitFor([&] { return !finished.isEmpty(); }));
    }
    // Needs exactly one row with this text. A failed ASSERT leaves only this helper, not the
    // calling test, which then goes on without the click.
    void click(const QString& name) {
        const QList<QListWidgetItem*> found = tab.schemeList()->findItems(name, Qt::MatchExactly);
        ASSERT_EQ(found.size(), 1) << name.toStdString();
        // The item's rectangle is in viewport coordinates, so the click has to go to the viewport
        // and not to the list widget around it.
        const QRect place = tab.schemeList()->visualItemRect(found.constFirst());
        QTest::mouseClick(tab.schemeList()->viewport(), Qt::LeftButton, {}, place.center());
    }
};

// Picks `path` in the open panel that comes up.
apptest::ModalAnswerer::Answer choose(const QString& path) {
    // The path is captured by value because the answer runs long after this function has returned.
    return [path](QWidget* modal) {
        auto* panel = qobject_cast<QFileDialog*>(modal);
        if (!panel)
            return;
        apptest::acceptPanelWith(panel, path);
    };
}

} // namespace

TEST_F(ThemesFixture, ImportingThroughThePanelListsTheSchemeAndAppliesItInSingleMode) {
    const QString path = file("Ocean.tmTheme", kOcean);
    QStringList filters;
    // Reads the filters while the panel is still open, then hands the same panel to the ordinary
    // answer, which accepts it.
    apptest::ModalAnswerer answerer({[&](QWidget* modal) {
        if (auto* panel = qobject_cast<QFileDialog*>(modal))
            filters = panel->nameFilters();
        choose(path)(modal);
    }});
    // Set up before the click, since accepting the panel within that click already starts the
    // import.
    QSignalSpy finished(&tab, &ThemesSettingsView::importFinished);
    QTest::mouseClick(tab.addButton(), Qt::LeftButton);
    // Checked without a wait: the panel must have come and gone by the time the click returns.
    EXPECT_TRUE(answerer.allAnswered());
    EXPECT_EQ(filters.value(0), "Colour Schemes (*.tmTheme *.xml *.plist)");
    ASSERT_TRUE(testsupport::waitFor([&] { return !finished.isEmpty(); }));

    EXPECT_TRUE(listed().contains("Ocean"));
    EXPECT_EQ(tab.selection(), QStringLiteral("Ocean"));
    EXPECT_EQ(store.singleName(), "Ocean");
    // The imported file is read for the preview and the store in the background.
    EXPECT_TRUE(testsupport::waitFor(
        [&] { return tab.preview()->previewedTheme().background == QColor("#001122"); }));
    // The theme is tested for presence first, as the wait polls from the start and the background
    // read may not have delivered one yet.
    EXPECT_TRUE(testsupport::waitFor([&] { return store.theme() && store.theme()->name == "Ocean"; }));
    EXPECT_EQ(tab.schemeList()->selectedItems().value(0)->text(), "Ocean");
    EXPECT_TRUE(tab.removeButton()->isEnabled());
}

// A taken name gets a number. The first import is "Ocean", the second "Ocean 2", a file named like
// the built-in Default becomes "Default 2", and Reef, taken only by a file on disk, becomes "Reef
// 2".
TEST_F(ThemesFixture, ImportNeverReplacesASchemeOrAFileOfTheLibrary) {
    const QString ocean = file("Ocean.tmTheme", kOcean);
    import(ocean);
    import(ocean);
    import(file("Default.tmTheme", kOcean));
    // A file that reached the themes folder since the list was read keeps its bytes.
    const QString byHand = QDir(library.userThemesDirectory()).filePath("Reef.tmTheme");
    // The library is not reloaded after this copy, so its list does not know Reef and only a look
    // at the folder itself can reveal the clash.
    QFile::copy(ocean, byHand);
    // The owner may write the file, so permissions cannot be what keeps its bytes.
    QFile::setPermissions(byHand, QFile::ReadOwner | QFile::WriteOwner);
    import(file("Reef.tmTheme", themeFile("Reef", "#ffffff", "#000000")));

    for (const char* name : {"Ocean", "Ocean 2", "Default 2", "Reef 2"})
        EXPECT_TRUE(listed().contains(name)) << name;
    QFile kept(byHand);
    ASSERT_TRUE(kept.open(QIODevice::ReadOnly));
    // The file on disk holds Ocean's colours while the imported Reef is black and white, so an
    // overwrite would show up here.
    EXPECT_EQ(kept.readAll(), kOcean);
    EXPECT_EQ(tab.selection(), QStringLiteral("Reef 2"));
}

TEST_F(ThemesFixture, AFileThatIsNoSchemeShowsTheAlertAndChangesNothing) {
    const QStringList before = listed();
    const QString singleBefore = store.singleName();
    QString text, informative;
    apptest::ModalAnswerer answerer({apptest::clickButton("OK", &text, &informative)});
    // A property list or XML file under another extension is fine when it holds a scheme.
    import(file("notes.plist", "<plist><dict><key>a</key><string>b</string></dict></plist>"));
    EXPECT_TRUE(answerer.waitUntilAllAnswered());
    EXPECT_EQ(text, "Couldn’t import colour scheme");
    EXPECT_EQ(informative, "“notes.plist” isn’t a readable .tmTheme file.");
    // Both the list and the store's choice are compared with their values from before the import,
    // so a half-finished import would fail one of them.
    EXPECT_EQ(listed(), before);
    EXPECT_EQ(store.singleName(), singleBefore);

    import(file("ocean.xml", kOcean));
    // The listed name follows the file name, lower case here, although the scheme was built with
    // the name "Ocean". The library's copy ends in .tmTheme whatever the extension of the source.
    EXPECT_TRUE(listed().contains("ocean"));
    EXPECT_TRUE(QFile::exists(QDir(library.userThemesDirectory()).filePath("ocean.tmTheme")));
}

TEST_F(ThemesFixture, AFileLargerThanTheLimitIsRefusedWithTheReason) {
    const QStringList before = listed();
    QString informative;
    apptest::ModalAnswerer answerer({apptest::clickButton("OK", nullptr, &informative)});
    import(file("Huge.tmTheme", themeOfAtLeast(ThemeLibrary::kFileLimit)));
    ASSERT_TRUE(answerer.waitUntilAllAnswered());
    // Size has a message of its own, apart from the one for unreadable files. It spells out 4 MB,
    // so a new value of kFileLimit means looking at this text too.
    EXPECT_EQ(informative, "“Huge.tmTheme” is larger than 4 MB, far more than a colour scheme holds.");
    EXPECT_EQ(listed(), before);
}

// Opening a FIFO that has no writer blocks, and /dev/zero never comes to an end, so reading either
// on the main thread would hang the tab.
TEST_F(ThemesFixture, ASpecialFileIsRefusedWithTheAlertWhileTheTabStaysResponsive) {
    const QString fifo = QDir(folder.path()).filePath("Pipe.tmTheme");
    ASSERT_EQ(::mkfifo(QFile::encodeName(fifo).constData(), 0600), 0);
    const QString zero = QDir(folder.path()).filePath("Zero.tmTheme");
    ASSERT_TRUE(QFile::link("/dev/zero", zero));
    const QStringList before = listed();
    for (const QString& path : {fifo, zero}) {
        SCOPED_TRACE(path.toStdString());
        QString informative;
        apptest::ModalAnswerer answerer({apptest::clickButton("OK", nullptr, &informative)});
        // A new spy for each pass, so the check that nothing has finished concerns this import and
        // not the one before.
        QSignalSpy finished(&tab, &ThemesSettingsView::importFinished);
        tab.importSchemeFile(path);
        // The call returns before the file is looked at.
        EXPECT_TRUE(finished.isEmpty());
        EXPECT_TRUE(informative.isEmpty());
        ASSERT_TRUE(testsupport::waitFor([&] { return !finished.isEmpty(); }));
        ASSERT_TRUE(answerer.waitUntilAllAnswered());
        // The alert names the link, "Zero.tmTheme", and not the device it points to.
        EXPECT_EQ(informative,
                  QStringLiteral("“%1” isn’t a readable .tmTheme file.").arg(QFileInfo(path).fileName()));
        EXPECT_EQ(listed(), before);
    }
}

TEST_F(ThemesFixture, RemoveAsksFirstAndThenDeletesTheImportedScheme) {
    import(file("Ocean.tmTheme", kOcean));
    const QString copy = QDir(library.userThemesDirectory()).filePath("Ocean.tmTheme");
    ASSERT_TRUE(QFile::exists(copy));

    QString question;
    // Cancel comes first, on the same scheme that is removed afterwards, to show that asking alone
    // deletes neither the row nor the file.
    apptest::ModalAnswerer cancel({apptest::clickButton("Cancel", &question)});
    QTest::mouseClick(tab.removeButton(), Qt::LeftButton);
    EXPECT_TRUE(cancel.waitUntilAllAnswered());
    EXPECT_EQ(question, "Remove “Ocean”?");
    EXPECT_TRUE(listed().contains("Ocean"));
    EXPECT_TRUE(QFile::exists(copy));

    apptest::ModalAnswerer confirm({apptest::clickButton("Remove")});
    QTest::mouseClick(tab.removeButton(), Qt::LeftButton);
    EXPECT_TRUE(confirm.waitUntilAllAnswered());
    EXPECT_FALSE(listed().contains("Ocean"));
    EXPECT_FALSE(QFile::exists(copy));
    // Default takes the place of the removed scheme in both the list and the store; being built
    // in, it leaves the button disabled.
    EXPECT_EQ(tab.selection(), QStringLiteral("Default"));
    EXPECT_EQ(store.singleName(), "Default");
    EXPECT_FALSE(tab.removeButton()->isEnabled());
}

TEST_F(ThemesFixture, RemovingTheLightSchemeResetsOnlyTheChoicesThatNamedIt) {
    import(file("Ocean.tmTheme", kOcean));
    QTest::mouseClick(tab.perAppearanceModeButton(), Qt::LeftButton);
    store.setLightName("Ocean");
    store.setDarkName("Kestrum Dark");
    // Selects the row to be removed explicitly, since the names above were set on the store and
    // not through the list.
    tab.setSelection(QStringLiteral("Ocean"));
    apptest::ModalAnswerer confirm({apptest::clickButton("Remove")});
    tab.removeSelectedScheme();
    ASSERT_TRUE(confirm.waitUntilAllAnswered());
    EXPECT_EQ(store.lightName(), "Default");
    EXPECT_EQ(store.darkName(), "Kestrum Dark");
    EXPECT_EQ(tab.selection(), QStringLiteral("Default"));
    EXPECT_EQ(tab.lightPicker()->currentText(), "Default");
}

TEST_F(ThemesFixture, OnlyImportedSchemesCanBeRemoved) {
    for (const char* name : {"Default", "Kestrum Dark", "Kestrum Light", "Kestrum Slate"}) {
        click(name);
        EXPECT_EQ(tab.selection(), QString(name));
        EXPECT_FALSE(tab.canRemoveSelection()) << name;
        EXPECT_FALSE(tab.removeButton()->isEnabled()) << name;
    }
    // No answer is queued because no question is expected: the selection is still Kestrum Slate,
    // the last name clicked in the loop.
    apptest::ModalAnswerer none({});
    tab.removeSelectedScheme();
    EXPECT_TRUE(listed().contains("Kestrum Slate"));
}

TEST_F(ThemesFixture, AListClickAppliesInSingleModeAndOnlyPreviewsWithSeparateSchemes) {
    QSignalSpy generations(&store, &ColorSchemeStore::generationChanged);
    click("Kestrum Slate");
    EXPECT_EQ(store.singleName(), "Kestrum Slate");
    EXPECT_EQ(store.theme(), library.themeNamed("Kestrum Slate"));
    EXPECT_FALSE(generations.isEmpty());

    QTest::mouseClick(tab.perAppearanceModeButton(), Qt::LeftButton);
    EXPECT_EQ(store.mode(), ThemeMode::perAppearance);
    EXPECT_TRUE(tab.appearancePickers()->isVisible());
    // The scheme of the current (light) appearance is highlighted.
    EXPECT_EQ(tab.selection(), store.activeSchemeName());
    // Kept to show that the coming click on Kestrum Dark changes the preview but not the light
    // choice.
    const QString light = store.lightName();
    click("Kestrum Dark");
    EXPECT_EQ(tab.preview()->previewedTheme(), *library.themeNamed("Kestrum Dark"));
    EXPECT_EQ(store.lightName(), light);
    EXPECT_EQ(store.singleName(), "Kestrum Slate");

    QTest::mouseClick(tab.singleModeButton(), Qt::LeftButton);
    EXPECT_FALSE(tab.appearancePickers()->isVisible());
    // Back in single mode the selection is the store's single name, Kestrum Slate, and not Kestrum
    // Dark, the row clicked last.
    EXPECT_EQ(tab.selection(), QStringLiteral("Kestrum Slate"));
}

TEST_F(ThemesFixture, ThePreviewFallsBackToTheBuiltInColours) {
    tab.setSelection(QStringLiteral("Default"));
    EXPECT_EQ(tab.preview()->previewedTheme(), builtinDefaultTheme());
    // A name without a row is accepted as the selection; it highlights nothing and previews the
    // same colours as Default.
    tab.setSelection(QStringLiteral("Not Listed"));
    EXPECT_EQ(tab.preview()->previewedTheme(), builtinDefaultTheme());
    EXPECT_TRUE(tab.schemeList()->selectedItems().isEmpty());
}

// A file in the themes folder that is no readable scheme is listed; chosen, it shows the Default
// colours and an alert says why, also when it is chosen again after its file was read.
TEST_F(ThemesFixture, ChoosingAnUnreadableSchemeOfTheFolderSaysSo) {
    QDir().mkpath(library.userThemesDirectory());
    QFile broken(QDir(library.userThemesDirectory()).filePath("Broken.tmTheme"));
    ASSERT_TRUE(broken.open(QIODevice::WriteOnly));
    broken.write("not a property list");
    // Closed before the reload so that the bytes have left QFile's buffer when the library looks
    // at the folder.
    broken.close();
    library.reloadThemes();
    ASSERT_TRUE(listed().contains("Broken"));

    for (int attempt = 0; attempt < 2; ++attempt) {
        SCOPED_TRACE(attempt);
        QString text, informative;
        apptest::ModalAnswerer answerer({apptest::clickButton("OK", &text, &informative)});
        click("Broken");
        EXPECT_TRUE(answerer.waitUntilAllAnswered());
        EXPECT_EQ(text, "Couldn’t read colour scheme");
        EXPECT_EQ(informative,
                  "“Broken.tmTheme” isn’t a readable .tmTheme file. The Default colours are shown instead.");
        EXPECT_EQ(tab.preview()->previewedTheme(), builtinDefaultTheme());
        // Moves the selection away, so that the next pass chooses Broken anew and does not click a
        // row already selected.
        click("Default");
    }
}

TEST(ThemePreviewTest, TheSampleIsSixNumberedLinesColouredByTheHighlighter) {
    const QString sample = ThemePreview::sampleText();
    // The sizes agree: the six lines hold 1 + 12 + 79 + 76 + 3 + 1 = 172 characters, and five line
    // breaks make 177. Bytes and characters being equal in number, the sample is plain ASCII.
    EXPECT_EQ(sample.toUtf8().size(), 177);
    QList<int> lengths;
    for (const QString& line : sample.split('\n'))
        lengths.append(int(line.size()));
    EXPECT_EQ(lengths, (QList<int>{1, 12, 79, 76, 3, 1}));

    // All the colours differ, so text painted in the wrong role cannot match by chance.
    TMTheme theme{"T",
                  QColor("#101010"),
                  QColor("#eeeeee"),
                  QColor("#ff0000"),
                  QColor("#00ff00"),
                  QColor("#0000ff"),
                  QColor("#ffff00"),
                  QColor("#00ffff")};
    const QList<PreviewLine> lines = ThemePreview::highlightedLines(theme);
    ASSERT_EQ(lines.size(), 6);
    // Lines count from 0. The text must be a whole fragment, quotes included; without a match the
    // result is an invalid QColor, which equals none of the theme's colours.
    auto colorOf = [&](int line, const QString& text) {
        for (const PreviewFragment& fragment : lines[line])
            if (fragment.text == text)
                return fragment.color;
        return QColor();
    };
    EXPECT_EQ(colorOf(1, "\"users\""), theme.key);
    EXPECT_EQ(colorOf(2, "\"admin\""), theme.string);
    EXPECT_EQ(colorOf(2, "98"), theme.number);
    EXPECT_EQ(colorOf(2, "true"), theme.keyword);
    EXPECT_EQ(colorOf(3, "false"), theme.keyword);
    EXPECT_EQ(colorOf(5, "}"), theme.punctuation);
    // Joined again, the fragments must give each line exactly, so colouring neither drops nor
    // repeats spaces or uncoloured text.
    for (int n = 0; n < lines.size(); ++n) {
        QString joined;
        for (const PreviewFragment& fragment : lines[n])
            joined += fragment.text;
        EXPECT_EQ(joined, sample.split('\n')[n]);
    }
}
