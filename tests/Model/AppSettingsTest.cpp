/*
 * Checks how settings are read from the JSON preference store, written to it and announced. The
 * usual path is seedStore() to lay down stored values, a new AppSettings that reads them, then the
 * getters, with storedJson() showing what the file holds afterwards. Stored values are interpreted
 * on reading: wrong types give the default, font sizes are clamped and old engine names are
 * mapped, while assignment takes a font size as it is. The test of the appearance also touches the
 * application palette and the shared ColorSchemeStore, which outlast one test, so it compares with
 * a generation noted beforehand.
 */
#include "Kestrum/Model/AppSettings.h"
#include "Kestrum/Model/ColorSchemeStore.h"
#include "Kestrum/Model/SystemAppearance.h"
#include "tests/support/SettingsTestSupport.h"

#include <gtest/gtest.h>

#include <QApplication>
#include <QFontDatabase>
#include <QKeyEvent>
#include <QSignalSpy>
#include <QStyle>

#include <algorithm>

namespace {

// The LL suffix makes the product 64 bits wide from the start, so that multiples such as 32 * kGiB
// do not overflow an int.
constexpr qint64 kGiB = 1024LL * 1024 * 1024;

// Stands for the next launch: a second AppSettings that has to find its values in the store. The
// memory matters only to tests that look at liveRunLimit().
AppSettings reloaded(qint64 memory = 0) {
    return AppSettings(freshStore(), memory);
}

} // namespace

TEST(AppSettings, AnEmptyStoreGivesTheDefaults) {
    AppSettings settings(freshStore());
    EXPECT_TRUE(settings.autoRun());
    EXPECT_FALSE(settings.arrowKeyHistory());
    EXPECT_EQ(settings.historyLimit(), 10);
    EXPECT_EQ(settings.themeRaw(), "System");
    EXPECT_TRUE(settings.enableAutocomplete());
    EXPECT_EQ(settings.arraySampleSize(), 1);
    EXPECT_EQ(settings.forceOpenShortcutRaw(), "ctrlSpace");
    EXPECT_EQ(settings.engineChoiceRaw(), "libjq");
    EXPECT_EQ(settings.fontName(), "");
    // The default size follows the system font but is held between 9 and 24, so a system size of 8
    // would give 9 here.
    EXPECT_EQ(settings.fontSize(), std::clamp(AppSettings::systemFontSize(), 9.0, 24.0));
    EXPECT_EQ(settings.fontGeneration(), 0);
    EXPECT_TRUE(storedJson().isEmpty()) << "reading writes nothing back";
}

TEST(AppSettings, AssignedValuesComeBackFromDiskWithTheirTypes) {
    {
        // The inner scope ends this object before the values are read back, so nothing below can
        // come from its memory.
        AppSettings settings(freshStore());
        settings.setAutoRun(false);
        settings.setArrowKeyHistory(true);
        settings.setHistoryLimit(25);
        settings.setArraySampleSize(3);
        settings.setThemeRaw("Dark");
        settings.setEngineChoiceRaw("cli-apple");
        settings.setFontName("Monospace");
        settings.setFontSize(14.5);
    }
    const QJsonObject json = storedJson();
    // The JSON types are checked as well as the values, because a setting stored as text would
    // read as its default at the next launch.
    EXPECT_TRUE(json.value("autoRun").isBool());
    EXPECT_TRUE(json.value("historyLimit").isDouble());

    const AppSettings settings = reloaded();
    EXPECT_FALSE(settings.autoRun());
    EXPECT_TRUE(settings.arrowKeyHistory());
    EXPECT_EQ(settings.historyLimit(), 25);
    EXPECT_EQ(settings.arraySampleSize(), 3);
    EXPECT_EQ(settings.themeRaw(), "Dark");
    EXPECT_EQ(settings.engineChoiceRaw(), "cli-apple");
    EXPECT_EQ(settings.fontName(), "Monospace");
    EXPECT_EQ(settings.fontSize(), 14.5);
    // The generation counts assignments made in this object and is not stored, so it starts at 0
    // although the font was assigned twice before.
    EXPECT_EQ(settings.fontGeneration(), 0);
}

TEST(AppSettings, AValueOfTheWrongTypeGivesTheDefault) {
    // Each stored value looks convertible, such as the text "25" for a number or 1 for a switch.
    // None is converted: the limit reads as 10, not 25, and arrowKeyHistory stays false despite
    // the 1.
    seedStore({{"autoRun", "no"},
               {"arrowKeyHistory", qint64(1)},
               {"enableAutocomplete", "false"},
               {"historyLimit", "25"},
               {"arraySampleSize", true},
               {"editorFontName", QVariantList{1, 2}}});
    const AppSettings settings = reloaded();
    EXPECT_TRUE(settings.autoRun());
    EXPECT_FALSE(settings.arrowKeyHistory());
    EXPECT_TRUE(settings.enableAutocomplete());
    EXPECT_EQ(settings.historyLimit(), 10);
    EXPECT_EQ(settings.arraySampleSize(), 1);
    EXPECT_EQ(settings.fontName(), "");
}

TEST(AppSettings, TheFontSizeIsClampedWhenRead) {
    const double systemSize = std::clamp(AppSettings::systemFontSize(), 9.0, 24.0);
    const struct {
        QVariant stored;
        // A number, whole or not, is clamped to 9 to 24, so 30.0 gives 24 and 5.0 gives 9. A value
        // that is no number gives the system size, itself clamped, rather than one of the bounds.
        double expected;
    } cases[] = {
        {30.0, 24}, {5.0, 9}, {12.5, 12.5}, {qint64(12), 12}, {"large", systemSize}, {false, systemSize},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.stored.toString().toStdString());
        // The store is seeded anew for each case, and reloaded() then makes a new object, since
        // the clamping happens on reading.
        seedStore({{"editorFontSize", c.stored}});
        EXPECT_EQ(reloaded().fontSize(), c.expected);
    }
}

TEST(AppSettings, LegacyEnginesReadAsTheSystemJQAndTheStoreKeepsTheirText) {
    for (const char* legacy : {"cli", "cli-homebrew", "cli-custom"}) {
        SCOPED_TRACE(legacy);
        seedStore({{"jqEngine", legacy}});
        // With 32 GiB the in-process engine would get 100,000,000, so the 20,000,000 below shows
        // that the old name really selects the command line engine.
        const AppSettings settings = reloaded(32 * kGiB);
        EXPECT_EQ(settings.engineChoiceRaw(), "cli-apple");
        EXPECT_EQ(settings.liveRunLimit(), 20'000'000);
        // The mapping happens in the getter only; the file still holds the old text after the
        // read.
        EXPECT_EQ(storedJson().value("jqEngine").toString(), legacy);
    }
    seedStore({{"jqEngine", "something-new"}});
    const AppSettings settings = reloaded(32 * kGiB);
    // An unknown name is not mapped but handed back as stored, and its limit is that of the
    // in-process engine: 100,000,000 for 32 GiB.
    EXPECT_EQ(settings.engineChoiceRaw(), "something-new");
    EXPECT_EQ(settings.liveRunLimit(), 100'000'000);
}

TEST(AppSettings, LegacyKeysAreRemovedAtCreation) {
    const QStringList legacy{"jqCustomBookmark", "jqCustomVersion", "jqHomebrewBookmark", "jqHomebrewVersion",
                             "history"};
    QVariantMap values;
    for (const QString& key : legacy)
        values.insert(key, QByteArray("old"));
    // A current setting stands among the old keys to show that the removal leaves it alone.
    values.insert("autoRun", false);
    seedStore(values);
    { AppSettings settings(freshStore()); }
    const QJsonObject json = storedJson();
    for (const QString& key : legacy)
        EXPECT_FALSE(json.contains(key)) << key.toStdString();
    // The fallback of true makes this fail when the key is missing or no longer a bool, so false
    // here means the stored value survived.
    EXPECT_FALSE(json.value("autoRun").toBool(true));
}

TEST(AppSettings, TheInProcessLimitFollowsTheMachinesMemory) {
    // The step lies just above 16 GiB: exactly 16 GiB still gives 50,000,000 and one byte more
    // gives 100,000,000.
    const struct {
        qint64 memory;
        qint64 limit;
    } cases[] = {{8 * kGiB, 50'000'000},
                 {16 * kGiB, 50'000'000},
                 {16 * kGiB + 1, 100'000'000},
                 {32 * kGiB, 100'000'000}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.memory);
        AppSettings settings(freshStore(), c.memory);
        EXPECT_EQ(settings.liveRunLimit(), c.limit);
        settings.setEngineChoiceRaw("cli-apple");
        EXPECT_EQ(settings.liveRunLimit(), 20'000'000) << "the engine is read anew every time";
        // Assigned back because the setting goes to the store, where it could otherwise reach the
        // object of the next case.
        settings.setEngineChoiceRaw("libjq");
    }
    EXPECT_GT(AppSettings::physicalMemory(), 0);
}

TEST(AppSettings, AssigningTheSameValueWritesButAnnouncesOnlyTheFontGeneration) {
    AppSettings settings(freshStore());
    QSignalSpy autoRunChanged(&settings, &AppSettings::autoRunChanged);
    QSignalSpy sizeChanged(&settings, &AppSettings::fontSizeChanged);
    QSignalSpy generationChanged(&settings, &AppSettings::fontGenerationChanged);

    // The store is empty and true is the default, so this assigns the value already in force and
    // no signal may come.
    settings.setAutoRun(true);
    EXPECT_EQ(autoRunChanged.count(), 0);
    // The size is unchanged and fontSizeChanged stays silent, yet the generation goes from 0 to 1.
    // Whoever watches the generation must expect a raise without a visible change.
    settings.setFontSize(settings.fontSize());
    EXPECT_EQ(sizeChanged.count(), 0);
    EXPECT_EQ(settings.fontGeneration(), 1);
    settings.setFontName("");
    EXPECT_EQ(settings.fontGeneration(), 2);
    EXPECT_EQ(generationChanged.count(), 2);
    settings.setAutoRun(false);
    EXPECT_EQ(autoRunChanged.count(), 1);

    settings.setFontSize(40);
    // The object in memory and the file both keep 40; only a later read brings it down to 24, as
    // the next line shows.
    EXPECT_EQ(settings.fontSize(), 40) << "assignment does not clamp";
    EXPECT_EQ(reloaded().fontSize(), 24);
    const QJsonObject json = storedJson();
    // The empty name equals the default and was still written, so the key is present in the file.
    EXPECT_TRUE(json.contains("editorFontName"));
    EXPECT_FALSE(json.value("autoRun").toBool(true));
}

TEST(AppSettings, AnUnknownFontNameGivesTheSystemMonospacedFont) {
    AppSettings settings(freshStore());
    // A family that does not exist must not be left to the font matching of Qt, which could pick a
    // proportional font; the size that was asked for is kept all the same.
    settings.setFontName("No Such Font Family 12345");
    settings.setFontSize(15);
    const QFont font = settings.editorFont();
    EXPECT_EQ(font.family(), QFontDatabase::systemFont(QFontDatabase::FixedFont).family());
    EXPECT_EQ(font.pointSizeF(), 15);

    const QStringList families = AppSettings::monospacedFontFamilies();
    EXPECT_TRUE(std::is_sorted(families.begin(), families.end()));
    // A machine may have no fixed pitch family at all, and first() on an empty list is not
    // allowed.
    if (families.isEmpty())
        return;
    settings.setFontName(families.first());
    EXPECT_EQ(settings.editorFont().family(), families.first());
    EXPECT_TRUE(QFontDatabase::isFixedPitch(families.first()));
}

TEST(AppSettings, ChordsMatchOnlyTheControlKeyAlone) {
    // The optional is dereferenced unchecked, so each chord in the table must be a known raw
    // value. That includes "off", which is a case of its own and matches no key.
    const auto shortcut = [](const char* raw) { return *ForceOpenShortcut::fromRaw(raw); };
    // The modifiers must equal Control exactly. One more of them, even the keypad flag that Qt
    // adds for keys of the number block, makes the chord fail.
    const struct {
        const char* chord;
        int key;
        Qt::KeyboardModifiers modifiers;
        bool matches;
    } cases[] = {
        {"ctrlSpace", Qt::Key_Space, Qt::ControlModifier, true},
        {"ctrlSpace", Qt::Key_Space, Qt::ControlModifier | Qt::ShiftModifier, false},
        {"ctrlSpace", Qt::Key_Space, Qt::ControlModifier | Qt::AltModifier, false},
        {"ctrlSpace", Qt::Key_Space, Qt::MetaModifier, false},
        {"ctrlSpace", Qt::Key_Space, Qt::NoModifier, false},
        {"ctrlSpace", Qt::Key_I, Qt::ControlModifier, false},
        {"ctrlI", Qt::Key_I, Qt::ControlModifier, true},
        {"ctrlPeriod", Qt::Key_Period, Qt::ControlModifier, true},
        {"ctrlPeriod", Qt::Key_Period, Qt::ControlModifier | Qt::KeypadModifier, false},
        {"off", Qt::Key_Space, Qt::ControlModifier, false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(std::string(c.chord) + " key " + std::to_string(c.key));
        const QKeyEvent event(QEvent::KeyPress, c.key, c.modifiers);
        EXPECT_EQ(shortcut(c.chord).matchesEvent(event), c.matches);
    }
}

TEST(AppSettings, RawValuesMatchExactly) {
    // Every case must come back from its own raw text, so a case added with a text that fromRaw()
    // does not know fails here.
    for (const ForceOpenShortcut& chord : ForceOpenShortcut::allCases())
        EXPECT_EQ(ForceOpenShortcut::fromRaw(chord.rawValue()), chord);
    // Matching is case sensitive, and the old engine name below is no raw value: its mapping
    // belongs to the settings and not to EngineSelection.
    EXPECT_FALSE(ForceOpenShortcut::fromRaw("CtrlSpace"));
    EXPECT_EQ(EngineSelection::fromRaw("cli-apple"), EngineSelection{EngineSelection::appleJQ});
    EXPECT_FALSE(EngineSelection::fromRaw("cli-homebrew"));
    EXPECT_EQ(AppTheme::fromRaw("Dark"), AppTheme{AppTheme::dark});
    EXPECT_FALSE(AppTheme::fromRaw("dark"));
    EXPECT_EQ(updateFeedURL().scheme(), "https");
}

TEST(AppSettings, ApplyingTheAppearanceSetsThePaletteAndResolvesTheSchemeAgain) {
    AppSettings settings(freshStore());
    ColorSchemeStore& schemes = ColorSchemeStore::shared();
    // The store is shared by the whole process, so only the difference from this number means
    // anything.
    const qint64 before = schemes.generation();

    settings.setThemeRaw("Dark");
    EXPECT_FALSE(ColorSchemeStore::isDarkAppearance()) << "assigning alone changes nothing";
    settings.applyAppearance();
    EXPECT_TRUE(ColorSchemeStore::isDarkAppearance());
    // Applying raises the generation by exactly one, so the change of palette and the resolving of
    // the scheme must not each count.
    EXPECT_EQ(schemes.generation(), before + 1);

    settings.setThemeRaw("Light");
    settings.applyAppearance();
    EXPECT_FALSE(ColorSchemeStore::isDarkAppearance());

    settings.setThemeRaw("Dark");
    settings.applyAppearance();
    // The lower case text is not a theme that AppTheme::fromRaw() accepts, but applying it still
    // resolves the scheme.
    settings.setThemeRaw("dark");
    settings.applyAppearance();
    // There were four calls of applyAppearance(), two with "Dark", one with "Light" and one with
    // "dark", hence four raises.
    EXPECT_EQ(schemes.generation(), before + 4);
}

// Fault: values of a type their settings cannot have read as the defaults and then left the file
// without a word ("history": 7 at the launch's removal, the others at the next change). They are
// kept aside with a copy of the file before they leave it, and the user is told which and where.
TEST(AppSettings, ValuesOfTheWrongTypeAreKeptAsideAndTold) {
    // Four values have a type their settings cannot have; the theme and the sample size are well
    // formed and must come through untouched.
    seedStore({{"autoRun", "no"},
               {"historyLimit", "25"},
               {"editorFontSize", QVariantList{12}},
               {"history", qint64(7)},
               {"theme", "Dark"},
               {"arraySampleSize", qint64(3)}});
    QFile seeded(PreferenceStore::filePath());
    ASSERT_TRUE(seeded.open(QIODevice::ReadOnly));
    const QByteArray before = seeded.readAll();
    // Takes away whatever an earlier test may have left to tell, so that the problem taken below
    // belongs to this reload.
    PreferenceStore::takeReadProblem();
    {
        const AppSettings settings = reloaded();
        EXPECT_TRUE(settings.autoRun());
        EXPECT_EQ(settings.historyLimit(), 10);
        EXPECT_EQ(settings.themeRaw(), "Dark");
        EXPECT_EQ(settings.arraySampleSize(), 3);
    }
    const QDir folder = QFileInfo(PreferenceStore::filePath()).dir();
    // The end of the copy's name varies, so it is found by pattern, and the count shows that four
    // bad values made one copy between them.
    const QStringList aside = folder.entryList({"Kestrum.json.unreadable-*"}, QDir::Files);
    ASSERT_EQ(aside.size(), 1);
    QFile kept(folder.filePath(aside.first()));
    ASSERT_TRUE(kept.open(QIODevice::ReadOnly));
    // The copy is the whole file byte for byte, good values included, and not only the values that
    // were refused.
    EXPECT_EQ(kept.readAll(), before);

    const std::optional<QString> problem = PreferenceStore::takeReadProblem();
    ASSERT_TRUE(problem);
    // The whole text is compared, so the order of the keys and the full path of the copy are part
    // of what is checked.
    EXPECT_EQ(*problem,
              "“Kestrum.json” held settings of a type they cannot have (autoRun, historyLimit, "
              "editorFontSize, history): they read as their defaults. What the file held is kept in “" +
                  kept.fileName() + "”.");
    const QJsonObject json = storedJson();
    for (const char* key : {"autoRun", "historyLimit", "editorFontSize", "history"})
        EXPECT_FALSE(json.contains(key)) << key;
    EXPECT_EQ(json.value("theme").toString(), "Dark");

    // Nothing is left to tell at the next launch; an old history of texts leaves without a word.
    seedStore({{"history", QStringList{".a", ".b"}}});
    { const AppSettings settings = reloaded(); }
    EXPECT_EQ(PreferenceStore::takeReadProblem(), std::nullopt);
    // Still the one copy from the first half: a history that is a list of texts is removed without
    // keeping the file aside.
    EXPECT_EQ(folder.entryList({"Kestrum.json.unreadable-*"}, QDir::Files).size(), 1);
    EXPECT_FALSE(storedJson().contains("history"));
}
