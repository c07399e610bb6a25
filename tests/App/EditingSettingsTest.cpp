/*
 * Drives the settings tab for the editor font with real key and mouse events and checks three
 * places against each other: the widgets, the AppSettings object behind them, and the stored JSON.
 * A change in the view has to reach the settings and the sample label, and a change made directly
 * on the settings has to show in a view that is already open.
 */
#include "Kestrum/App/EditingSettingsView.h"
#include "Kestrum/Model/AppSettings.h"
#include "tests/App/SettingsViewsSupport.h"
#include "tests/support/SettingsTestSupport.h"

#include <gtest/gtest.h>

#include <QComboBox>
#include <QFontDatabase>
#include <QFontInfo>
#include <QLabel>
#include <QPushButton>
#include <QSignalSpy>
#include <QSpinBox>

#include <memory>

using namespace settingstest;

namespace {

struct EditingFixture : testing::Test {
    // gtest builds a new fixture for each test. The views are locals of the test bodies, so they
    // are gone before the settings they refer to.
    std::unique_ptr<AppSettings> settings = std::make_unique<AppSettings>(freshStore());
};

} // namespace

TEST_F(EditingFixture, AFamilyAndASizeChangeTheSampleAndRestoreDefaultsUndoesThem) {
    const QStringList families = AppSettings::monospacedFontFamilies();
    if (families.isEmpty())
        GTEST_SKIP() << "no monospaced font installed";
    EditingSettingsView tab(*settings);
    tab.show();
    EXPECT_EQ(tab.fontPicker()->currentText(), "System Monospaced");
    // The extra entry is "System Monospaced" at index 0, which shifts the families by one: with
    // three families, families[2] sits at index 3.
    EXPECT_EQ(tab.fontPicker()->count(), families.size() + 1);
    const int standard = int(AppSettings::systemFontSize());
    EXPECT_EQ(tab.sizeStepper()->value(), standard);
    EXPECT_EQ(tab.sizeStepper()->text(), QString::number(standard) + " pt");
    EXPECT_EQ(tab.sample()->text(), R"({ "users": [ { "id": 1, "active": true } ] })");

    const QString family = families.last();
    pick(tab.fontPicker(), int(families.size()));
    EXPECT_EQ(settings->fontName(), family);
    EXPECT_EQ(tab.sample()->font().family(), family);
    // Attached after the family was picked, so it counts the size step alone.
    QSignalSpy fontChanges(settings.get(), &AppSettings::fontGenerationChanged);
    QTest::keyClick(tab.sizeStepper(), Qt::Key_Up);
    EXPECT_EQ(settings->fontSize(), standard + 1);
    EXPECT_EQ(tab.sample()->font().pointSizeF(), standard + 1);
    EXPECT_EQ(fontChanges.size(), 1);

    QTest::mouseClick(tab.restoreDefaultsButton(), Qt::LeftButton);
    // An empty name stands for the system's monospaced font.
    EXPECT_EQ(settings->fontName(), QString());
    EXPECT_EQ(settings->fontSize(), AppSettings::systemFontSize());
    EXPECT_EQ(tab.fontPicker()->currentText(), "System Monospaced");
    EXPECT_EQ(tab.sizeStepper()->value(), standard);
    EXPECT_EQ(tab.sample()->font(), settings->editorFont());
}

TEST_F(EditingFixture, RestoreDefaultsAnnouncesTheFontEvenWhenNothingChanged) {
    EditingSettingsView tab(*settings);
    QSignalSpy fontChanges(settings.get(), &AppSettings::fontGenerationChanged);
    tab.restoreDefaults();
    EXPECT_EQ(fontChanges.size(), 2);
    EXPECT_EQ(storedJson().value("editorFontSize").toDouble(), AppSettings::systemFontSize());
}

TEST_F(EditingFixture, TheStepperStaysWithinNineToTwentyFourPoints) {
    EditingSettingsView tab(*settings);
    for (const auto& [start, key, expected] :
         {std::tuple{24, Qt::Key_Up, 24}, std::tuple{9, Qt::Key_Down, 9}}) {
        // Set through the settings while the view is open, so the stepper has to follow before the
        // key is pressed.
        settings->setFontSize(start);
        QTest::keyClick(tab.sizeStepper(), key);
        EXPECT_EQ(tab.sizeStepper()->value(), expected);
        EXPECT_EQ(settings->fontSize(), expected);
    }
    // A fractional size shows truncated, and stepping goes on from the shown size.
    settings->setFontSize(13.5);
    EXPECT_EQ(tab.sizeStepper()->text(), "13 pt");
    // Showing 13 must not write 13 back over the stored 13.5.
    EXPECT_EQ(settings->fontSize(), 13.5);
}

TEST_F(EditingFixture, AStoredFamilyThatIsNotInstalledMatchesNoChoice) {
    settings->setFontName("No Such Mono Family");
    EditingSettingsView tab(*settings);
    tab.show();
    // -1 is a combo box with nothing selected.
    EXPECT_EQ(tab.fontPicker()->currentIndex(), -1);
    EXPECT_EQ(tab.sample()->font().family(), QFontDatabase::systemFont(QFontDatabase::FixedFont).family());
    // The sample falls back to the system's fixed font, but opening the tab leaves the stored
    // choice alone.
    EXPECT_EQ(settings->fontName(), "No Such Mono Family");
}
