/*
 * Checks the General settings tab against the settings object and the JSON store behind it:
 * controls show what is stored, and user input is clamped, stored and shown again. A fixture holds
 * the settings and builds the tab on them, so values that a tab must start with are set before
 * makeView(). The later tests replace the jq executable that the tab asks for its version with
 * small shell scripts. Showing the tab starts that probe, and a signal reports its end, whether or
 * not a version came back.
 */
#include "Cinder/CLIEngine.h"
#include "Freshet/UpdateChecker.h"
#include "FreshetUI/UpdateSettingsSection.h"
#include "Kestrum/App/GeneralSettingsView.h"
#include "Kestrum/Model/AppSettings.h"
#include "Kestrum/Model/SystemAppearance.h"
#include "tests/App/SettingsViewsSupport.h"
#include "tests/support/SettingsTestSupport.h"
#include "tests/support/TestSupport.h"

#include <gtest/gtest.h>

#include <QAbstractButton>
#include <QCheckBox>
#include <QElapsedTimer>
#include <QFile>
#include <QLabel>
#include <QSignalSpy>

#include <memory>

using namespace settingstest;

namespace {

const QString kBuiltInCaption =
    "Runs jq 1.8.2 inside the app — no subprocess, exact version pinned. Stop "
    "(Ctrl+.) can't interrupt a single long computation, only a stream of results.";

// Members are destroyed in reverse order, so the view goes before the settings and the checker it
// was built on.
struct GeneralFixture : testing::Test {
    UpdateChecker checker;
    std::unique_ptr<AppSettings> settings = std::make_unique<AppSettings>(freshStore());
    std::unique_ptr<GeneralSettingsView> view;

    GeneralSettingsView& makeView() {
        // The new view replaces the fixture's last one, so a reference from an earlier call is
        // dead after this.
        view = std::make_unique<GeneralSettingsView>(*settings, checker);
        return *view;
    }
    // A fake jq: a shell script with `body`.
    static QString fakeJQ(const QString& name, const QByteArray& body) {
        const QString path = testsupport::writeScratchFile(name, "#!/bin/sh\n" + body + "\n");
        // The script is started as a program of its own, which needs the execute bit; the
        // interpreter needs to read it.
        QFile::setPermissions(path, QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner);
        return path;
    }
    // The probe path is set through a static method and outlives the view. Resetting it here,
    // which also happens after a failed assertion, keeps one test's script out of the next.
    ~GeneralFixture() override { GeneralSettingsView::setVersionProbePath(QString()); }
};

} // namespace

TEST_F(GeneralFixture, WithNothingStoredTheTabShowsTheDefaults) {
    GeneralSettingsView& tab = makeView();
    // Index 0 is System, 1 is Light and 2 is Dark, as the theme test below relies on.
    EXPECT_TRUE(tab.themeButtons().at(0)->isChecked());
    EXPECT_EQ(tab.themeButtons().at(0)->text(), "System");
    EXPECT_TRUE(tab.autoRunToggle()->isChecked());
    EXPECT_EQ(tab.enginePicker()->currentText(), "Built-in jq 1.8.2");
    EXPECT_EQ(tab.enginePicker()->itemText(1), "System jq");
    EXPECT_EQ(tab.engineCaption()->text(), kBuiltInCaption);
    EXPECT_FALSE(tab.arrowKeyHistoryToggle()->isChecked());
    EXPECT_EQ(tab.historyLimitField()->text(), "10");
    EXPECT_TRUE(tab.autocompleteToggle()->isChecked());
    EXPECT_EQ(tab.arraySampleSizeField()->text(), "1");
    EXPECT_EQ(tab.forceOpenShortcutPicker()->currentText(), "Ctrl+Space (default)");
    EXPECT_EQ(tab.enginePicker()->accessibleName(), "jq engine");
    EXPECT_EQ(tab.arrowKeyHistoryToggle()->accessibleName(), "Arrow key history navigation");
    // The update section is the tab's last section.
    ASSERT_NE(tab.updateSection(), nullptr);
    EXPECT_TRUE(tab.isAncestorOf(tab.updateSection()));
}

TEST(GeneralSettingsIntegerTest, CommittedTextIsReadAsAnIntegerAndClamped) {
    // The locale is fixed because it decides how commas read: in US English "1,000" is 1000, which
    // is then clamped to 100. Numbers too long for 64 bits still clamp by their sign, to 100 or 1,
    // while text that is no whole number gives no value at all.
    const QLocale english(QLocale::English, QLocale::UnitedStates);
    const struct {
        const char* text;
        std::optional<qint64> value;
    } cases[] = {
        {"0", 1},
        {"1", 1},
        {"-5", 1},
        {"42", 42},
        {" 7 ", 7},
        {"100", 100},
        {"101", 100},
        {"250", 100},
        {"1,000", 100},
        {"99999999999999999999999", 100},
        {"-99999999999999999999999", 1},
        {"", std::nullopt},
        {"abc", std::nullopt},
        {"1.5", std::nullopt},
        {"12abc", std::nullopt},
    };
    for (const auto& c : cases)
        EXPECT_EQ(GeneralSettingsView::committedInteger(c.text, english), c.value) << c.text;
}

TEST_F(GeneralFixture, IntegerFieldsStoreTheClampedValueAndShowIt) {
    GeneralSettingsView& tab = makeView();
    tab.show();
    tab.activateWindow();
    // Typing and the commit on leaving a field depend on keyboard focus, which needs an active
    // window.
    ASSERT_TRUE(QTest::qWaitForWindowActive(&tab));
    for (QLineEdit* field : {tab.historyLimitField(), tab.arraySampleSizeField()}) {
        // 0 is below the lowest value, so it is raised to 1 and the field is rewritten to match.
        typeAndCommit(field, "0");
        EXPECT_EQ(field->text(), "1");
        // Typing 0 again: the stored value does not change, and the field still shows it.
        typeAndCommit(field, "0");
        EXPECT_EQ(field->text(), "1");
        // 250 is cut to the upper bound of 100, which is also the value that the bad texts below
        // must bring back.
        typeAndCommit(field, "250");
        EXPECT_EQ(field->text(), "100");
        // Text that is no number restores the stored value.
        for (const char* text : {"", "abc"}) {
            typeAndCommit(field, text);
            EXPECT_EQ(field->text(), "100") << text;
        }
    }
    EXPECT_EQ(settings->historyLimit(), 100);
    EXPECT_EQ(settings->arraySampleSize(), 100);
    EXPECT_EQ(storedJson().value("historyLimit").toInteger(), 100);

    // Leaving the field commits it too.
    tab.historyLimitField()->setFocus();
    // With the whole text selected, the typed 0 replaces "100" instead of being added to it.
    tab.historyLimitField()->selectAll();
    QTest::keyClicks(tab.historyLimitField(), "0");
    // Moving the focus is the commit here, with no Return pressed: 0 becomes 1 in both the
    // settings and the field.
    tab.autoRunToggle()->setFocus();
    EXPECT_EQ(settings->historyLimit(), 1);
    EXPECT_EQ(tab.historyLimitField()->text(), "1");
}

TEST_F(GeneralFixture, TabPathCompletionOffDisablesItsDependentsAndKeepsTheirValues) {
    // Neither value is a default, so the check at the end can tell kept values from reset ones.
    settings->setArraySampleSize(5);
    settings->setForceOpenShortcutRaw("ctrlI");
    GeneralSettingsView& tab = makeView();
    // Completion is on by default, so the first click turns it off and the second turns it on
    // again.
    tab.autocompleteToggle()->click();
    EXPECT_FALSE(settings->enableAutocomplete());
    EXPECT_FALSE(tab.arraySampleSizeField()->isEnabled());
    EXPECT_FALSE(tab.forceOpenShortcutPicker()->isEnabled());
    tab.autocompleteToggle()->click();
    EXPECT_TRUE(tab.arraySampleSizeField()->isEnabled());
    EXPECT_TRUE(tab.forceOpenShortcutPicker()->isEnabled());
    EXPECT_EQ(tab.arraySampleSizeField()->text(), "5");
    EXPECT_EQ(tab.forceOpenShortcutPicker()->currentText(), "Ctrl+I");
}

TEST_F(GeneralFixture, StoredTextsOfNoKnownValueShowTheFirstCaseAndStayStored) {
    seedStore({{"theme", "Purple"}, {"jqEngine", "cli-foo"}, {"forceOpenShortcut", "F5"}});
    // The settings are built again after seeding, because the fixture's own were made before these
    // texts were stored.
    settings = std::make_unique<AppSettings>(freshStore());
    GeneralSettingsView& tab = makeView();
    EXPECT_TRUE(tab.themeButtons().at(0)->isChecked());
    EXPECT_EQ(tab.enginePicker()->currentIndex(), 0);
    EXPECT_EQ(tab.engineCaption()->text(), kBuiltInCaption);
    EXPECT_EQ(tab.forceOpenShortcutPicker()->currentIndex(), 0);
    // Showing a fallback must not write it back: the tab has been built by now, and the unknown
    // texts are still in the store.
    EXPECT_EQ(storedJson().value("jqEngine").toString(), "cli-foo");
    EXPECT_EQ(storedJson().value("forceOpenShortcut").toString(), "F5");

    // Only the user's pick replaces the text, even a pick of the case already shown.
    pick(tab.forceOpenShortcutPicker(), 1);
    // The picker already stood at index 0 for the unknown "F5". Going to 1 and back makes this a
    // real change, and it stores the text of the first case.
    pick(tab.forceOpenShortcutPicker(), 0);
    EXPECT_EQ(storedJson().value("forceOpenShortcut").toString(), "ctrlSpace");

    // An older engine text reads as the system jq.
    seedStore({{"jqEngine", "cli-homebrew"}});
    settings = std::make_unique<AppSettings>(freshStore());
    EXPECT_EQ(makeView().enginePicker()->currentText(), "System jq");
}

TEST_F(GeneralFixture, ThemeSegmentsSwitchTheApplicationsAppearance) {
    GeneralSettingsView& tab = makeView();
    tab.themeButtons().at(2)->click();
    EXPECT_EQ(settings->themeRaw(), "Dark");
    EXPECT_TRUE(SystemAppearance::isDark());
    tab.themeButtons().at(1)->click();
    EXPECT_EQ(settings->themeRaw(), "Light");
    EXPECT_FALSE(SystemAppearance::isDark());
}

TEST_F(GeneralFixture, TheSystemEngineCaptionNamesTheProbedVersion) {
    if (!QFile::exists(CLIEngine::appleJQPath()))
        GTEST_SKIP() << "no jq at " << CLIEngine::appleJQPath().toStdString();
    // The same probe is run directly first, so the expected caption follows whichever jq this
    // machine has.
    const std::optional<QString> version = CLIEngine::probeJQVersion(CLIEngine::appleJQPath(), 3);
    ASSERT_TRUE(version.has_value());
    settings->setEngineChoiceRaw("cli-apple");
    GeneralSettingsView& tab = makeView();
    // Before the tab is shown no probe has run, so the caption is the general one without a
    // version.
    EXPECT_EQ(tab.engineCaption()->text(), "Runs the system jq at /usr/bin/jq as a subprocess.");
    // The spy must exist before show(), which starts the probe, or the signal could be missed.
    QSignalSpy probed(&tab, &GeneralSettingsView::appleVersionProbed);
    tab.show();
    ASSERT_TRUE(probed.wait(10000));
    EXPECT_EQ(tab.appleVersion(), *version);
    EXPECT_EQ(tab.engineCaption()->text(), "Runs " + *version + " at /usr/bin/jq as a subprocess.");

    // The version is not asked again while the tab stays; the built-in engine hides it.
    tab.hide();
    tab.show();
    // show() starts a probe at once when one is due, so checking right after it is enough to see
    // that none began.
    EXPECT_FALSE(tab.isProbing());
    pick(tab.enginePicker(), 0);
    EXPECT_EQ(tab.engineCaption()->text(), kBuiltInCaption);
}

TEST_F(GeneralFixture, AJQThatHangsIsEndedAfterTheTimeOutWhileTheTabStaysResponsive) {
    // The script sleeps for 30 seconds and the wait below lasts at most 15, so a signal in time
    // can only come from the tab giving up.
    GeneralSettingsView::setVersionProbePath(fakeJQ("hanging-jq", "sleep 30"));
    settings->setEngineChoiceRaw("cli-apple");
    GeneralSettingsView& tab = makeView();
    QSignalSpy probed(&tab, &GeneralSettingsView::appleVersionProbed);
    QElapsedTimer clock;
    clock.start();
    tab.show();
    ASSERT_TRUE(tab.isProbing());

    // The window answers the user while the probe waits.
    QTest::mouseClick(tab.autoRunToggle(), Qt::LeftButton);
    // Auto-run is on by default, so one handled click turns it off.
    EXPECT_FALSE(settings->autoRun());
    EXPECT_TRUE(tab.isProbing());
    EXPECT_TRUE(probed.isEmpty());

    ASSERT_TRUE(probed.wait(15000));
    // The lower bound shows that the probe was given time to answer and was not dropped at once.
    // The clock starts before show(), so it covers the whole probe.
    EXPECT_GE(clock.elapsed(), 2500);
    EXPECT_EQ(tab.appleVersion(), QString());
    EXPECT_EQ(tab.engineCaption()->text(), "Runs the system jq at /usr/bin/jq as a subprocess.");
}

TEST_F(GeneralFixture, AnExecutableThatGivesNoVersionLeavesTheCaptionsPlaceholder) {
    // The two cases fail for different reasons: the first prints a plausible version but exits
    // with 3, the second exits with 0 but its text does not name jq.
    const struct {
        const char* name;
        QByteArray body;
    } cases[] = {
        {"failing", "echo jq-1.7; exit 3"},
        {"not-jq", "echo awk 5.1"},
    };
    settings->setEngineChoiceRaw("cli-apple");
    for (const auto& c : cases) {
        // The path is set before each view is made and shown, so that the probe runs this case's
        // script.
        GeneralSettingsView::setVersionProbePath(fakeJQ(c.name, c.body));
        GeneralSettingsView& tab = makeView();
        QSignalSpy probed(&tab, &GeneralSettingsView::appleVersionProbed);
        tab.show();
        ASSERT_TRUE(probed.wait(10000)) << c.name;
        EXPECT_EQ(tab.engineCaption()->text(), "Runs the system jq at /usr/bin/jq as a subprocess.")
            << c.name;
    }
    // A missing executable, likewise.
    GeneralSettingsView::setVersionProbePath(testsupport::scratchDir() + "/no-such-jq");
    GeneralSettingsView& tab = makeView();
    QSignalSpy probed(&tab, &GeneralSettingsView::appleVersionProbed);
    tab.show();
    // The signal comes even when the program cannot be started, so the wait ends and the version
    // stays empty.
    ASSERT_TRUE(probed.wait(10000));
    EXPECT_EQ(tab.appleVersion(), QString());

    // An answer in the expected form is shown.
    GeneralSettingsView::setVersionProbePath(fakeJQ("answering", "echo jq-9.9.9"));
    GeneralSettingsView& answering = makeView();
    QSignalSpy answered(&answering, &GeneralSettingsView::appleVersionProbed);
    answering.show();
    ASSERT_TRUE(answered.wait(10000));
    // The caption names /usr/bin/jq although the script ran from elsewhere: only the version part
    // comes from the probe.
    EXPECT_EQ(answering.engineCaption()->text(), "Runs jq-9.9.9 at /usr/bin/jq as a subprocess.");
}
