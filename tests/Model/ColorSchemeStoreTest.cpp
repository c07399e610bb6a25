/*
 * Checks how the store picks a colour scheme by name from a ThemeLibrary, keeps the choice in the
 * preference store and tells others of a change. The fixture sets the light palette and loads a
 * library of two schemes; a test then makes a store, changes a name, the mode or the palette, and
 * compares theme(), the generation and the signals. The generation counts each time the scheme is
 * resolved, while themeChanged comes only when the result differs. The palette belongs to the
 * whole application, so tests that make it dark set it light again.
 */
#include "Kestrum/Model/ColorSchemeStore.h"
#include "Kestrum/Model/AppSettings.h"
#include "Kestrum/Model/BuiltInColors.h"
#include "Kestrum/Model/SystemAppearance.h"
#include "Kestrum/Model/ThemeLibrary.h"
#include "tests/support/SettingsTestSupport.h"
#include "tests/support/TestSupport.h"
#include "tests/support/ThemeTestSupport.h"

#include <gtest/gtest.h>

#include <QApplication>
#include <QDir>
#include <QFile>
#include <QSignalSpy>

namespace {

// A library of two user schemes, "Dawn" (light) and "Night" (dark), and no resource schemes.
class ColorSchemeStoreTest : public testing::Test {
protected:
    void SetUp() override {
        // The palette decides which scheme applies in the mode per appearance, so each test starts
        // from the light one whatever ran before.
        QApplication::setPalette(SystemAppearance::lightPalette());
        const QString user = testsupport::scratchDir() + "/user";
        QDir().mkpath(user);
        write(user + "/Dawn.tmTheme", themeFile("Dawn", "#fafafa", "#111111"));
        write(user + "/Night.tmTheme", themeFile("Night", "#111111", "#fafafa"));
        // An empty folder of its own keeps bundled schemes out, so that a name other than Dawn or
        // Night finds nothing.
        const QString resources = testsupport::scratchDir() + "/no-resources";
        QDir().mkpath(resources);
        library = std::make_unique<ThemeLibrary>(resources, user);
        // The schemes have to be loaded before a test makes its store; otherwise theme() would
        // still be empty at first, as the tests with a fresh library show.
        loadUserThemes(*library);
    }

    static void write(const QString& path, const QByteArray& bytes) {
        QFile file(path);
        // An ASSERT leaves only the function it stands in, so after a failure here SetUp() still
        // goes on, with the test marked as failed.
        ASSERT_TRUE(file.open(QIODevice::WriteOnly));
        file.write(bytes);
    }

    // Works like a restart: the choices come from the preference store, while the library stays
    // the fixture's loaded one, so a scheme is found at once.
    std::unique_ptr<ColorSchemeStore> reloadedStore() {
        return std::make_unique<ColorSchemeStore>(freshStore(), *library);
    }

    std::unique_ptr<ThemeLibrary> library;
};

} // namespace

TEST_F(ColorSchemeStoreTest, AnEmptyStoreUsesTheBuiltInColours) {
    auto store = reloadedStore();
    EXPECT_EQ(store->mode(), ThemeMode::single);
    EXPECT_EQ(store->singleName(), "Default");
    EXPECT_EQ(store->lightName(), "Default");
    EXPECT_EQ(store->darkName(), "Default");
    EXPECT_FALSE(store->theme());
    // Resolving at construction does not count; the generation rises only with what happens
    // afterwards.
    EXPECT_EQ(store->generation(), 0);
}

TEST_F(ColorSchemeStoreTest, ASchemeStillBeingReadAppliesOnceRead) {
    seedStore({{"themeSingle", "Night"}});
    // This library has not read its files yet, unlike the fixture's, so the chosen name cannot be
    // found when the store is made.
    ThemeLibrary fresh(testsupport::scratchDir() + "/no-resources", testsupport::scratchDir() + "/user");
    ColorSchemeStore store(freshStore(), fresh);
    QSignalSpy themeChanged(&store, &ColorSchemeStore::themeChanged);
    EXPECT_FALSE(store.theme());
    EXPECT_EQ(store.generation(), 0);
    // Reading finishes later, so the test has to wait; when it does, the store resolves by itself,
    // once, with one raise and one signal.
    ASSERT_TRUE(testsupport::waitFor([&] { return store.theme().has_value(); }));
    EXPECT_EQ(store.theme()->name, "Night");
    EXPECT_EQ(store.generation(), 1);
    EXPECT_EQ(themeChanged.size(), 1);
}

TEST_F(ColorSchemeStoreTest, TheSchemeOfTheOtherAppearanceIsReadAheadOfTheSwitch) {
    seedStore({{"themeMode", "perAppearance"}, {"themeLight", "Dawn"}, {"themeDark", "Night"}});
    ThemeLibrary fresh(testsupport::scratchDir() + "/no-resources", testsupport::scratchDir() + "/user");
    ColorSchemeStore store(freshStore(), fresh);
    // Waits for the library and not for the theme: Dawn may be there before Night has been read,
    // and the switch below needs both.
    ASSERT_TRUE(testsupport::waitFor([&] { return !fresh.isLoading(); }));
    EXPECT_EQ(store.theme()->name, "Dawn");
    QApplication::setPalette(SystemAppearance::darkPalette());
    // Nothing waits between the change of palette and this line, so Night must have been read
    // although the light scheme was in use.
    EXPECT_EQ(store.theme()->name, "Night") << "at hand at once";
    QApplication::setPalette(SystemAppearance::lightPalette());
}

TEST_F(ColorSchemeStoreTest, OnlyTheExactModeTextSelectsPerAppearance) {
    // The stored mode is compared exactly. Texts that differ only in case count as unknown, and
    // those give the single mode without an error.
    for (const char* raw : {"PerAppearance", "perappearance", "single", "other"}) {
        SCOPED_TRACE(raw);
        seedStore({{"themeMode", raw}});
        EXPECT_EQ(reloadedStore()->mode(), ThemeMode::single);
    }
    seedStore({{"themeMode", "perAppearance"}, {"themeLight", "Dawn"}});
    EXPECT_EQ(reloadedStore()->mode(), ThemeMode::perAppearance);
    EXPECT_EQ(reloadedStore()->theme()->name, "Dawn");
}

TEST_F(ColorSchemeStoreTest, TheChoiceSurvivesARestart) {
    {
        auto store = reloadedStore();
        store->setMode(ThemeMode::perAppearance);
        store->setLightName("Dawn");
        store->setDarkName("Night");
        // The single name is set too although this mode does not use it, to show that the names
        // are kept independently of the mode.
        store->setSingleName("Night");
    }
    const QJsonObject json = storedJson();
    EXPECT_EQ(json.value("themeMode").toString(), "perAppearance");
    EXPECT_EQ(json.value("themeSingle").toString(), "Night");
    auto store = reloadedStore();
    EXPECT_EQ(store->mode(), ThemeMode::perAppearance);
    EXPECT_EQ(store->lightName(), "Dawn");
    EXPECT_EQ(store->darkName(), "Night");
    EXPECT_EQ(store->theme()->name, "Dawn");
    // Reading back the choice is no change, so the four assignments of the former store leave no
    // trace in this count.
    EXPECT_EQ(store->generation(), 0);
}

TEST_F(ColorSchemeStoreTest, ADarkSwitchOfTheSystemResolvesTheDarkScheme) {
    auto store = reloadedStore();
    store->setMode(ThemeMode::perAppearance);
    store->setLightName("Dawn");
    store->setDarkName("Night");
    ASSERT_EQ(store->theme()->name, "Dawn");
    // Noted after the setup, because the mode and the two names have each raised it already.
    const qint64 generation = store->generation();
    QSignalSpy themeChanged(store.get(), &ColorSchemeStore::themeChanged);

    QApplication::setPalette(SystemAppearance::darkPalette());
    EXPECT_TRUE(ColorSchemeStore::isDarkAppearance());
    EXPECT_EQ(store->activeSchemeName(), "Night");
    EXPECT_EQ(store->theme()->name, "Night");
    // One change of palette must resolve once. Two raises would make everything that follows the
    // generation do its work twice.
    EXPECT_EQ(store->generation(), generation + 1);
    EXPECT_EQ(themeChanged.count(), 1);

    QApplication::setPalette(SystemAppearance::lightPalette());
    EXPECT_EQ(store->theme()->name, "Dawn");
    EXPECT_EQ(store->generation(), generation + 2);
}

TEST_F(ColorSchemeStoreTest, EveryAssignmentWritesResolvesAndRaisesTheGeneration) {
    auto store = reloadedStore();
    store->setSingleName("Dawn");
    EXPECT_EQ(store->generation(), 1);
    // The spies start after the first assignment, so they see only what the repeated one and the
    // later calls cause.
    QSignalSpy themeChanged(store.get(), &ColorSchemeStore::themeChanged);
    QSignalSpy nameChanged(store.get(), &ColorSchemeStore::singleNameChanged);

    store->setSingleName("Dawn");
    // The same name again is still written and resolved, hence 2, but neither the name nor the
    // scheme differs, so both signals stay silent.
    EXPECT_EQ(store->generation(), 2);
    EXPECT_EQ(themeChanged.count(), 0);
    EXPECT_EQ(nameChanged.count(), 0);
    const QJsonObject json = storedJson();
    // Only the single name was assigned, yet all four keys are in the file: the choice is written
    // as a whole.
    for (const char* key : {"themeMode", "themeSingle", "themeLight", "themeDark"})
        EXPECT_TRUE(json.contains(key)) << key;

    store->refreshTheme();
    EXPECT_EQ(store->generation(), 3);
    store->setSingleName("Gone");
    EXPECT_FALSE(store->theme()) << "a name without a scheme gives the built-in colours";
    // The name stays as chosen although no scheme has it; only the result falls back.
    EXPECT_EQ(store->singleName(), "Gone");
    // The one signal is from "Gone", which took the scheme from Dawn to none. Assigning Dawn again
    // and refreshing gave the same scheme and sent nothing.
    EXPECT_EQ(themeChanged.count(), 1);
}

TEST_F(ColorSchemeStoreTest, RemovingAChosenSchemeTurnsItsChoicesBackToDefault) {
    auto store = reloadedStore();
    store->setMode(ThemeMode::perAppearance);
    store->setLightName("Dawn");
    store->setDarkName("Night");
    store->setSingleName("Dawn");

    const auto dawn = std::find_if(library->entries().cbegin(), library->entries().cend(),
                                   [](const ThemeLibrary::Entry& entry) { return entry.name == "Dawn"; });
    ASSERT_NE(dawn, library->entries().cend());
    // Removing from the library alone does not change the store, so the call of
    // replaceRemovedScheme() has to follow.
    library->removeTheme(*dawn);
    EXPECT_EQ(store->theme()->name, "Dawn") << "the store keeps its scheme until it resolves again";
    store->replaceRemovedScheme("Dawn");

    // Both names that were Dawn go back, the unused single one as well, while Night is left alone.
    EXPECT_EQ(store->singleName(), "Default");
    EXPECT_EQ(store->lightName(), "Default");
    EXPECT_EQ(store->darkName(), "Night");
    EXPECT_FALSE(store->theme());
    // A store made anew also reads Default, so the replacement was written and not only held in
    // memory.
    EXPECT_EQ(reloadedStore()->lightName(), "Default");
}

TEST_F(ColorSchemeStoreTest, ThePaletteTakesTheSchemeOrTheBuiltInColours) {
    AppSettings settings(freshStore());
    auto store = reloadedStore();
    HighlightPalette palette = currentPalette(settings, *store);
    // Without a scheme the foreground comes from the application palette, and the four token
    // colours from the built-in functions.
    EXPECT_EQ(palette.foreground, QApplication::palette().color(QPalette::Text));
    EXPECT_EQ(palette.key, defaultKeyColor());
    EXPECT_EQ(palette.string, defaultStringColor());
    EXPECT_EQ(palette.number, defaultNumberColor());
    EXPECT_EQ(palette.keyword, defaultKeywordColor());
    EXPECT_EQ(palette.font, settings.editorFont());

    store->setSingleName("Night");
    // The palette is a value taken at one moment; after a change of scheme it has to be asked for
    // again.
    palette = currentPalette(settings, *store);
    EXPECT_EQ(palette.foreground, store->theme()->foreground);
    EXPECT_EQ(palette.key, store->theme()->key);
}

TEST_F(ColorSchemeStoreTest, TheBuiltInDefaultSchemeIsFixedWhenMade) {
    QApplication::setPalette(SystemAppearance::darkPalette());
    // The theme holds the colours of the moment it was made. After the switch to light a new one
    // differs, while this one keeps its dark background.
    const TMTheme dark = builtinDefaultTheme();
    EXPECT_EQ(dark.name, "Default");
    EXPECT_LT(dark.background.lightness(), 128);
    EXPECT_EQ(dark.key, QColor::fromRgbF(0.2f, 0.55f, 0.9f));
    QApplication::setPalette(SystemAppearance::lightPalette());
    EXPECT_NE(builtinDefaultTheme().background, dark.background);
    EXPECT_LT(dark.background.lightness(), 128);
}
