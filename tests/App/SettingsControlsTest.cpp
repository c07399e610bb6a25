// Every control of the three settings tabs writes the preference it names, and a window built
// afresh over the stored preferences shows the value again.
#include "Freshet/UpdateChecker.h"
#include "Kestrum/App/EditingSettingsView.h"
#include "Kestrum/App/GeneralSettingsView.h"
#include "Kestrum/App/ThemesSettingsView.h"
#include "Kestrum/Model/AppSettings.h"
#include "Kestrum/Model/ColorSchemeStore.h"
#include "Kestrum/Model/ThemeLibrary.h"
#include "tests/App/SettingsViewsSupport.h"
#include "tests/support/SettingsTestSupport.h"
#include "tests/support/TestSupport.h"

#include <gtest/gtest.h>

#include <QAbstractButton>
#include <QCheckBox>
#include <QJsonValue>
#include <QListWidget>
#include <QRadioButton>
#include <QSpinBox>

#include <functional>
#include <memory>

using namespace settingstest;

namespace {

// The three tabs over settings, schemes and a library read afresh from the preference store.
struct Tabs {
    // The members are built in this order and destroyed in reverse: the views hold references to
    // the settings, library, schemes and checker above them, so those must come first and outlive
    // them.
    std::unique_ptr<AppSettings> settings = std::make_unique<AppSettings>(freshStore());
    ThemeLibrary library;
    ColorSchemeStore schemes{freshStore(), library};
    UpdateChecker checker;
    GeneralSettingsView general{*settings, checker};
    EditingSettingsView editing{*settings};
    ThemesSettingsView themes{library, schemes};

    // The views are shown because a widget counts as visible only once its window is, and the
    // theme mode case asks for that. The casts give the list one element type.
    Tabs() {
        for (QWidget* view : {static_cast<QWidget*>(&general), static_cast<QWidget*>(&editing),
                              static_cast<QWidget*>(&themes)})
            view->show();
    }
};

// One control's round trip: change works the control in a first set of tabs, stored is the value
// the preference file must then hold under key, and shows looks at a second set built from that
// file.
struct ControlCase {
    const char* control;
    QString key;
    QVariant stored;
    std::function<void(Tabs&)> change;
    std::function<bool(Tabs&)> shows;
};

// Gives -1 for a missing text. pick would then press Up until its guard runs out and stay on the
// first item, so the case fails on the stored value.
int indexOf(QComboBox* picker, const QString& text) {
    return picker->findText(text);
}

} // namespace

TEST(SettingsControlsTest, EveryControlWritesItsSettingAndReadsItBack) {
    // Empty when no monospaced font is installed. That is looked at after the table, so the other
    // controls are tested in either case.
    const QString family = AppSettings::monospacedFontFamilies().value(0);
    // One press of Up has to arrive here, starting from the system size: 10.5 is cut to 10 and
    // gives 11.
    const int size = int(AppSettings::systemFontSize()) + 1;
    // The cases run in order over one store. The light and dark pickers are in view because the
    // theme mode case before them has stored perAppearance, and the list case goes back to single
    // mode by itself.
    const QList<ControlCase> cases = {
        {"Theme", "theme", "Dark", [](Tabs& t) { t.general.themeButtons().at(2)->click(); },
         [](Tabs& t) { return t.general.themeButtons().at(2)->isChecked(); }},
        {"Auto-run filter", "autoRun", false, [](Tabs& t) { t.general.autoRunToggle()->click(); },
         [](Tabs& t) { return !t.general.autoRunToggle()->isChecked(); }},
        {"Engine", "jqEngine", "cli-apple", [](Tabs& t) { pick(t.general.enginePicker(), 1); },
         [](Tabs& t) { return t.general.enginePicker()->currentText() == "System jq"; }},
        {"Arrow key navigation", "arrowKeyHistory", true,
         [](Tabs& t) { t.general.arrowKeyHistoryToggle()->click(); },
         [](Tabs& t) { return t.general.arrowKeyHistoryToggle()->isChecked(); }},
        {"Max history entries", "historyLimit", 42,
         [](Tabs& t) { typeAndCommit(t.general.historyLimitField(), "42"); },
         [](Tabs& t) { return t.general.historyLimitField()->text() == "42"; }},
        {"Array sample depth", "arraySampleSize", 7,
         [](Tabs& t) { typeAndCommit(t.general.arraySampleSizeField(), "7"); },
         [](Tabs& t) { return t.general.arraySampleSizeField()->text() == "7"; }},
        {"Force-open shortcut", "forceOpenShortcut", "ctrlPeriod",
         [](Tabs& t) { pick(t.general.forceOpenShortcutPicker(), 2); },
         [](Tabs& t) { return t.general.forceOpenShortcutPicker()->currentText() == "Ctrl+."; }},
        {"Tab path completion", "enableAutocomplete", false,
         [](Tabs& t) { t.general.autocompleteToggle()->click(); },
         [](Tabs& t) { return !t.general.autocompleteToggle()->isChecked(); }},
        {"Font size", "editorFontSize", size,
         [](Tabs& t) { QTest::keyClick(t.editing.sizeStepper(), Qt::Key_Up); },
         [size](Tabs& t) { return t.editing.sizeStepper()->value() == size; }},
        {"Theme mode", "themeMode", "perAppearance",
         [](Tabs& t) { t.themes.perAppearanceModeButton()->click(); },
         [](Tabs& t) {
             return t.themes.perAppearanceModeButton()->isChecked() &&
                    t.themes.appearancePickers()->isVisible();
         }},
        {"Light scheme", "themeLight", "Kestrum Light",
         [](Tabs& t) { pick(t.themes.lightPicker(), indexOf(t.themes.lightPicker(), "Kestrum Light")); },
         [](Tabs& t) { return t.themes.lightPicker()->currentText() == "Kestrum Light"; }},
        {"Dark scheme", "themeDark", "Kestrum Dark",
         [](Tabs& t) { pick(t.themes.darkPicker(), indexOf(t.themes.darkPicker(), "Kestrum Dark")); },
         [](Tabs& t) { return t.themes.darkPicker()->currentText() == "Kestrum Dark"; }},
        {"Single scheme (list)", "themeSingle", "Kestrum Slate",
         [](Tabs& t) {
             t.themes.singleModeButton()->click();
             // The row is looked up by name, so the case does not depend on the order of the list.
             // The scheme has to be in it, as the first match is used.
             t.themes.schemeList()->setCurrentRow(t.themes.schemeList()->row(
                 t.themes.schemeList()->findItems("Kestrum Slate", Qt::MatchExactly)[0]));
         },
         [](Tabs& t) { return t.themes.selection() == QStringLiteral("Kestrum Slate"); }},
    };
    for (const ControlCase& c : cases) {
        SCOPED_TRACE(c.control);
        {
            // The block ends the first set of tabs before the store is read, so the second set can
            // get the value from nowhere but the store.
            Tabs tabs;
            c.change(tabs);
        }
        // A number from JSON may come back in another numeric type than the int in the case.
        // QVariant compares numbers by value, so 42 still matches.
        EXPECT_EQ(storedJson().value(c.key).toVariant(), c.stored) << c.key.toStdString();
        Tabs rebuilt;
        EXPECT_TRUE(c.shows(rebuilt));
    }

    if (family.isEmpty())
        GTEST_SKIP() << "no monospaced font installed";
    {
        Tabs tabs;
        // The first family of the list stands at index 1, after the picker's own first item.
        pick(tabs.editing.fontPicker(), 1);
    }
    EXPECT_EQ(storedJson().value("editorFontName").toString(), family);
    Tabs rebuilt;
    EXPECT_EQ(rebuilt.editing.fontPicker()->currentText(), family);
}
