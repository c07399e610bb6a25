/*
 * Drives the settings window as a user does, by clicking toolbar buttons and sending keys, and
 * checks the tab, size, place and stored values that follow. The fixture holds a new AppDelegate
 * for each test, and its helpers reach the one settings window through it, making the window on
 * first use. AppSettings and UpdateChecker are shared by the whole process, so what a test sets
 * there outlives its fixture. Most tests wait until the window is exposed or active before they
 * measure or type, since frame sizes and key focus depend on the platform's answer.
 */
#include "Freshet/UpdateChecker.h"
#include "FreshetUI/UpdateSettingsSection.h"
#include "Kestrum/App/AppDelegate.h"
#include "Kestrum/App/EditingSettingsView.h"
#include "Kestrum/App/GeneralSettingsView.h"
#include "Kestrum/App/MainMenu.h"
#include "Kestrum/App/SettingsRoot.h"
#include "Kestrum/App/SettingsWindowController.h"
#include "Kestrum/App/ThemesSettingsView.h"
#include "Kestrum/Model/AppSettings.h"
#include "tests/Freshet/FreshetTestSupport.h"
#include "tests/support/TestSupport.h"

#include <gtest/gtest.h>

#include <QAbstractItemView>
#include <QAction>
#include <QApplication>
#include <QComboBox>
#include <QImage>
#include <QLabel>
#include <QLineEdit>
#include <QMenu>
#include <QPointer>
#include <QPushButton>
#include <QScreen>
#include <QSpinBox>
#include <QTest>
#include <QToolBar>
#include <QToolButton>
#include <QWindow>

namespace {

struct SettingsWindowFixture : testing::Test {
    AppDelegate delegate;

    // As in the program: closing a window never ends the event loop by itself.
    SettingsWindowFixture() { QApplication::setQuitOnLastWindowClosed(false); }

    // Makes and shows the window if there is none yet, so window(), clickTab() and heightFor() can
    // do so too. A test of whether the window exists has to ask the delegate directly.
    SettingsWindowController& controller() {
        if (!delegate.settingsWindowController())
            delegate.showSettings();
        return *delegate.settingsWindowController();
    }
    QWidget& window() { return *controller().window(); }
    // Clicks the button itself rather than setting the tab, so the toolbar's own wiring is tested.
    // The ASSERT leaves just this helper; the calling test goes on after a failure.
    void clickTab(SettingsTab tab) {
        QWidget* button = controller().toolbar()->widgetForAction(controller().toolbarItem(tab));
        ASSERT_NE(button, nullptr);
        QTest::mouseClick(button, Qt::LeftButton);
    }
    // The height the window should have: toolbar plus tab content, cut so that the frame still
    // fits the screen. With a toolbar of 50, a frame of 30 and 800 available, content of 330 gives
    // 380, while 910 would give 960 and is cut to 770. The frame counts only once the platform has
    // reported it, so ask after the window is exposed.
    int heightFor(SettingsTab tab) {
        const int wanted = controller().toolbar()->sizeHint().height() + settingsContentHeight(tab);
        const int decoration = window().frameGeometry().height() - window().height();
        return std::min(wanted, window().screen()->availableGeometry().height() - decoration);
    }
};

} // namespace

TEST(SettingsTabTest, RawValuesAndLabels) {
    const QList<SettingsTab> tabs = allSettingsTabs();
    ASSERT_EQ(tabs, (QList<SettingsTab>{SettingsTab::general, SettingsTab::editing, SettingsTab::themes}));
    EXPECT_EQ(SettingsWindowController::settingsToolbarIdentifiers(),
              (QStringList{"general", "editing", "themes"}));
    // Each name must lead back to its tab, as the toolbar uses these strings as identifiers.
    for (SettingsTab tab : tabs)
        EXPECT_EQ(settingsTabFromRaw(rawValue(tab)), tab);
    // Names are matched exactly, so a capital letter is enough to make one unknown.
    for (const char* other : {"", "General", "advanced"})
        EXPECT_EQ(settingsTabFromRaw(other), std::nullopt) << other;
    EXPECT_EQ(settingsTabLabel(SettingsTab::themes), "Themes");
}

TEST(SettingsTabTest, SelectionNotifiesOnlyOnAChange) {
    SettingsSelection selection;
    int changes = 0;
    QObject::connect(&selection, &SettingsSelection::tabChanged, [&] { ++changes; });
    // General is the initial tab, so setting it is no change and sends no signal. Of the two calls
    // for Themes below, only the first counts.
    selection.setTab(SettingsTab::general);
    EXPECT_EQ(changes, 0);
    selection.setTab(SettingsTab::themes);
    selection.setTab(SettingsTab::themes);
    EXPECT_EQ(changes, 1);
    EXPECT_EQ(selection.tab(), SettingsTab::themes);
}

TEST_F(SettingsWindowFixture, FirstShowingIsGeneralCentredAndClampedToTheScreen) {
    delegate.showSettings();
    // Until the window is exposed its frame may be missing from frameGeometry, and the checks on
    // height and centre would measure the wrong rectangle.
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&window()));
    EXPECT_EQ(window().windowTitle(), "Settings");
    EXPECT_EQ(controller().selection().tab(), SettingsTab::general);
    EXPECT_TRUE(controller().toolbarItem(SettingsTab::general)->isChecked());
    EXPECT_NE(controller().root()->generalView(), nullptr);
    EXPECT_EQ(window().width(), kSettingsContentWidth);
    // The offscreen screen is lower than the General tab: the window is exactly as high.
    const QRect available = window().screen()->availableGeometry();
    // On a taller screen the General tab would fit as it is and the cut to the screen would go
    // untested, so the test stops here.
    ASSERT_LT(available.height(), controller().toolbar()->sizeHint().height() + 910);
    EXPECT_EQ(window().height(), heightFor(SettingsTab::general));
    EXPECT_EQ(window().frameGeometry().height(), available.height());
    EXPECT_EQ(window().frameGeometry().center(), available.center());
    // Not resizable by the user.
    EXPECT_EQ(window().minimumSize(), window().maximumSize());
}

// A desktop frames a new window only after it has been asked to put it somewhere: the place and
// height asked for before that must already leave room for the frame, which the desktop draws
// as it does around the program's other windows.
TEST(SettingsWindowPlacement, TheFirstPlaceLeavesRoomForTheFrameBeforeTheDesktopHasDrawnIt) {
    QWidget document;
    document.resize(400, 300);
    document.show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&document));
    // An ordinary window of the program, already shown, tells how wide a frame the platform draws.
    // The settings window below has none yet.
    const QMargins frame = document.windowHandle()->frameMargins();
    // With no frame the checks below would pass even if no room had been left for one.
    ASSERT_FALSE(frame.isNull()) << "the platform frames the program's windows";

    SettingsWindowController controller;
    QWidget* window = controller.window();
    // The place must be settled before the first showing, so the window is measured while still
    // hidden.
    ASSERT_FALSE(window->isVisible());
    const QRect available = window->screen()->availableGeometry();
    ASSERT_LT(available.height(), controller.toolbar()->sizeHint().height() + 910);
    // Where the frame is asked to stand (a window not yet framed has its frame's corner as its
    // place), with the frame around the window's size.
    const QRect framed(window->pos(), window->size().grownBy(frame));
    EXPECT_TRUE(available.contains(framed)) << framed.y() << " " << framed.height();
    // The window's height plus the frame's top and bottom fills the screen: with 800 available and
    // 30 of frame, the window itself is 770.
    EXPECT_EQ(framed.height(), available.height());
    EXPECT_EQ(framed.center(), available.center());

    controller.showWindow();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(window));
    EXPECT_TRUE(available.contains(window->frameGeometry()));
}

TEST_F(SettingsWindowFixture, ClickingATabSelectsItAndResizesKeepingTheTopEdge) {
    delegate.showSettings();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&window()));
    // Away from the centred place, so a window that is centred again on a tab change would be
    // noticed.
    window().move(40, 30);
    const int top = window().geometry().top();

    clickTab(SettingsTab::editing);
    EXPECT_TRUE(controller().toolbarItem(SettingsTab::editing)->isChecked());
    EXPECT_FALSE(controller().toolbarItem(SettingsTab::general)->isChecked());
    EXPECT_EQ(controller().selection().tab(), SettingsTab::editing);
    EXPECT_NE(controller().root()->editingView(), nullptr);
    EXPECT_EQ(window().height(), heightFor(SettingsTab::editing));
    // Editing needs 330 under the toolbar, written out here so that the test does not lean on
    // settingsContentHeight alone. It also shows that the screen does not cut this tab.
    EXPECT_EQ(window().height(), controller().toolbar()->sizeHint().height() + 330);
    EXPECT_EQ(window().geometry().top(), top);

    clickTab(SettingsTab::themes);
    EXPECT_EQ(window().height(), controller().toolbar()->sizeHint().height() + 560);
    EXPECT_EQ(window().geometry().top(), top);
    EXPECT_NE(controller().root()->themesView(), nullptr);
}

TEST_F(SettingsWindowFixture, TheWindowWithItsFrameFitsTheAvailableScreen) {
    delegate.showSettings();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&window()));
    const QRect available = window().screen()->availableGeometry();
    for (SettingsTab tab : allSettingsTabs()) {
        SCOPED_TRACE(rawValue(tab).toStdString());
        clickTab(tab);
        EXPECT_LE(window().frameGeometry().height(), available.height());
        // Checks the place as well as the height: a window that grows downwards from a kept top
        // edge could pass the height check and still run off the screen.
        EXPECT_TRUE(available.contains(window().frameGeometry()));
    }
}

TEST_F(SettingsWindowFixture, TheGeneralTabSpreadsItsSectionsOverItsHeight) {
    delegate.showSettings();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&window()));
    GeneralSettingsView* general = controller().root()->generalView();
    ASSERT_NE(general, nullptr);
    // Taller than the form needs: the update section, the last, ends near the bottom of the tab,
    // with no band of empty window under it.
    ASSERT_GT(general->height(), general->minimumSizeHint().height() + 40);
    QWidget* last = general->findChild<UpdateSettingsSection*>();
    ASSERT_NE(last, nullptr);
    // The section may sit inside other widgets, so its lower edge is mapped into the tab's
    // coordinates.
    const int bottom = last->mapTo(general, QPoint(0, last->height())).y();
    EXPECT_LE(general->height() - bottom, 40);
}

TEST_F(SettingsWindowFixture, EditingControlsStayInsideTheWindowAtEverySize) {
    for (double size : {9.0, 16.0, 24.0}) {
        SCOPED_TRACE(size);
        // Set before the tab is opened, so the controls are laid out with this size from the
        // start.
        AppSettings::shared().setFontSize(size);
        delegate.showSettings();
        ASSERT_TRUE(QTest::qWaitForWindowExposed(&window()));
        clickTab(SettingsTab::editing);
        EditingSettingsView* tab = controller().root()->editingView();
        ASSERT_NE(tab, nullptr);
        // Layout requests are posted events. Until they are delivered the controls may still have
        // their old geometry.
        QCoreApplication::sendPostedEvents();
        QTest::qWait(0);
        EXPECT_LE(tab->width(), kSettingsContentWidth);
        EXPECT_EQ(tab->sample()->font().pointSizeF(), size);
        const QRect inside = window().rect();
        for (QWidget* control : std::initializer_list<QWidget*>{
                 tab->fontPicker(), tab->sizeStepper(), tab->sample(), tab->restoreDefaultsButton()}) {
            SCOPED_TRACE(control->metaObject()->className());
            // Each control is placed in its parent's coordinates, so it is mapped to the window
            // before the two rectangles are compared.
            const QRect shown(control->mapTo(&window(), QPoint(0, 0)), control->size());
            EXPECT_TRUE(inside.contains(shown))
                << shown.x() << "," << shown.y() << " " << shown.width() << "x" << shown.height();
        }
        // Leaves Editing, so the click in the next round is a real change of tab.
        clickTab(SettingsTab::general);
    }
}

TEST_F(SettingsWindowFixture, ClickingTheSelectedTabKeepsItsViewState) {
    delegate.showSettings();
    clickTab(SettingsTab::themes);
    ThemesSettingsView* themes = controller().root()->themesView();
    ASSERT_NE(themes, nullptr);
    themes->setSelection(QStringLiteral("Kestrum Slate"));
    window().resize(kSettingsContentWidth, 200);

    // A click on the tab already selected must not rebuild the view, or the chosen scheme would be
    // lost with it.
    clickTab(SettingsTab::themes);
    EXPECT_EQ(controller().root()->themesView(), themes);
    EXPECT_EQ(themes->selection(), QStringLiteral("Kestrum Slate"));
    // The size is applied again.
    EXPECT_EQ(window().height(), heightFor(SettingsTab::themes));

    // Coming back from another tab makes the view anew.
    const QPointer<ThemesSettingsView> kept = themes;
    clickTab(SettingsTab::general);
    clickTab(SettingsTab::themes);
    // QPointer turns null when its object is deleted. Comparing addresses would prove nothing, as
    // the new view may be given the old one's memory.
    EXPECT_TRUE(kept.isNull());
    EXPECT_NE(controller().root()->themesView(), nullptr);
}

TEST_F(SettingsWindowFixture, ClosingHidesAndSettingsShowsTheSameWindowOnTheSameTabAndPlace) {
    delegate.showSettings();
    SettingsWindowController* first = &controller();
    clickTab(SettingsTab::themes);
    window().move(60, 50);
    // Read back rather than taken as 60, 50, since the platform may put the window elsewhere than
    // asked.
    const QPoint place = window().pos();
    window().close();
    EXPECT_FALSE(window().isVisible());

    delegate.showSettings();
    // Closing hides the window without destroying the controller, which is why its tab and place
    // are still there.
    EXPECT_EQ(delegate.settingsWindowController(), first);
    EXPECT_TRUE(window().isVisible());
    EXPECT_EQ(controller().selection().tab(), SettingsTab::themes);
    EXPECT_TRUE(controller().toolbarItem(SettingsTab::themes)->isChecked());
    EXPECT_EQ(window().pos(), place);
}

// Escape closes the window from wherever the focus is in it, as the desktop's other settings
// windows do; an open list of the window takes its Escape first and the window stays.
TEST_F(SettingsWindowFixture, EscapeClosesTheWindowUnlessAnOpenListTakesIt) {
    delegate.showSettings();
    window().activateWindow();
    // Focus goes to a widget only in an active window, so the test waits before it sets it.
    ASSERT_TRUE(QTest::qWaitForWindowActive(&window()));
    QLineEdit* field = controller().root()->generalView()->historyLimitField();
    field->setFocus();
    QTest::keyClick(field, Qt::Key_Escape);
    EXPECT_FALSE(window().isVisible());

    delegate.showSettings();
    ASSERT_TRUE(QTest::qWaitForWindowActive(&window()));
    clickTab(SettingsTab::editing);
    QComboBox* picker = controller().root()->editingView()->fontPicker();
    picker->setFocus();
    picker->showPopup();
    QWidget* list = picker->view();
    // The open list is a window of its own, apart from the settings window, and gets the first
    // Escape.
    ASSERT_TRUE(QTest::qWaitForWindowExposed(list->window()));
    QTest::keyClick(list, Qt::Key_Escape);
    // The list may take a moment to hide, so this polls instead of checking once.
    EXPECT_TRUE(testsupport::waitFor([&] { return !list->isVisible(); }));
    EXPECT_TRUE(window().isVisible());
    EXPECT_EQ(controller().selection().tab(), SettingsTab::editing);

    // With the list gone, the same key on the same picker now reaches the window and closes it.
    QTest::keyClick(picker, Qt::Key_Escape);
    EXPECT_FALSE(window().isVisible());
    // Shown again, it is the same window on the same tab.
    delegate.showSettings();
    EXPECT_TRUE(window().isVisible());
    EXPECT_EQ(controller().selection().tab(), SettingsTab::editing);
}

// After the font size is edited, Escape closes the window wherever the keys went next: the size
// stepper itself, the sample or Restore Defaults (by Tab, or by a click on it).
TEST_F(SettingsWindowFixture, EscapeClosesTheWindowAfterTheFontSizeIsEdited) {
    // tabs is how often Tab is pressed after the typing, and clickRestore presses the button with
    // the mouse instead. Both decide which widget has the focus when Escape comes.
    struct Case {
        const char* name;
        int tabs;
        bool clickRestore;
    };
    const Case cases[] = {
        {"the stepper", 0, false},
        {"the sample", 1, false},
        {"Restore Defaults by Tab", 2, false},
        {"Restore Defaults clicked", 0, true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        delegate.showSettings();
        window().activateWindow();
        ASSERT_TRUE(QTest::qWaitForWindowActive(&window()));
        clickTab(SettingsTab::editing);
        EditingSettingsView* view = controller().root()->editingView();
        QSpinBox* stepper = view->sizeStepper();
        stepper->setFocus();
        stepper->selectAll();
        // Three above the present size, so the typed text is a real edit: 13 becomes 16. Return is
        // not pressed, and the edit is still open when the next key comes.
        QTest::keyClicks(stepper, QString::number(int(AppSettings::shared().fontSize()) + 3));
        // Each press goes to the widget that has the focus at that moment, as the one before may
        // have moved it.
        for (int i = 0; i < c.tabs; ++i)
            QTest::keyClick(QApplication::focusWidget(), Qt::Key_Tab);
        if (c.clickRestore)
            QTest::mouseClick(view->restoreDefaultsButton(), Qt::LeftButton);
        // Escape is sent to wherever the focus has landed, not to a widget named in the case, and
        // a failure prints its class.
        QWidget* focused = QApplication::focusWidget();
        ASSERT_NE(focused, nullptr);
        QTest::keyClick(focused, Qt::Key_Escape);
        EXPECT_FALSE(window().isVisible()) << focused->metaObject()->className();
    }
}

TEST_F(SettingsWindowFixture, ANumberBeingTypedIsCommittedWhenTheUserSwitchesTabs) {
    delegate.showSettings();
    window().activateWindow();
    ASSERT_TRUE(QTest::qWaitForWindowActive(&window()));
    QLineEdit* field = controller().root()->generalView()->historyLimitField();
    field->setFocus();
    field->selectAll();
    QTest::keyClicks(field, "0");
    clickTab(SettingsTab::editing);
    // The 0 was typed without Return, so leaving the tab has to commit it. It is below the
    // smallest limit and is raised to 1.
    EXPECT_EQ(AppSettings::shared().historyLimit(), 1);
}

TEST_F(SettingsWindowFixture, AnUnknownIdentifierSelectsGeneralAndMakesNoToolbarItem) {
    // Starts on Editing, so that falling back to General is a change that can be seen.
    controller().selectSettingsTab(SettingsTab::editing);
    controller().selectTab(QStringLiteral("advanced"));
    EXPECT_EQ(controller().selection().tab(), SettingsTab::general);
    EXPECT_TRUE(controller().toolbarItem(SettingsTab::general)->isChecked());
    EXPECT_EQ(controller().makeToolbarItem(QStringLiteral("advanced")), nullptr);
    EXPECT_EQ(controller().toolbar()->actions().size(), 3);
}

TEST_F(SettingsWindowFixture, TheSettingsItemEndsTheEditMenuAndReusesTheWindow) {
    MainMenu menu(delegate);
    QAction* item = menu.action(QStringLiteral("Settings…"));
    ASSERT_NE(item, nullptr);
    EXPECT_EQ(item->shortcut(), QKeySequence(Qt::CTRL | Qt::Key_Comma));
    QMenu* edit = nullptr;
    // The title holds the ampersand that marks the menu's access key, so it is part of the
    // comparison.
    for (QMenu* candidate : menu.menus())
        if (candidate->title() == "&Edit")
            edit = candidate;
    ASSERT_NE(edit, nullptr);
    EXPECT_EQ(edit->actions().constLast(), item);

    // Asked of the delegate, because the fixture's controller() would make the window. Building
    // the menu alone must not make one.
    EXPECT_EQ(delegate.settingsWindowController(), nullptr);
    item->trigger();
    SettingsWindowController* made = delegate.settingsWindowController();
    ASSERT_NE(made, nullptr);
    EXPECT_TRUE(made->window()->isVisible());
    item->trigger();
    EXPECT_EQ(delegate.settingsWindowController(), made);
}

TEST_F(SettingsWindowFixture, CheckForUpdatesBringsTheGeneralTabForward) {
    // The check runs against a local server that answers each request with status 200 and the same
    // feed, so no outside network is needed.
    testsupport::HttpsTestServer server;
    ASSERT_TRUE(server.start());
    server.setHandler([](const testsupport::HttpsTestServer::Request&) {
        return testsupport::HttpsTestServer::Response{200, {}, freshettest::feedJson({}), true};
    });
    // Done before the menu is built and its item is used, since the item works on this shared
    // checker and must be enabled below.
    UpdateChecker::shared().configure(server.url("/feed.json"), AppInfo{"Kestrum", "1.0", 100},
                                      freshettest::newStore(),
                                      std::make_shared<NetworkFeedTransport>(server.clientConfiguration()),
                                      [] { return QDateTime::currentDateTimeUtc(); });
    MainMenu menu(delegate);
    delegate.showSettings();
    clickTab(SettingsTab::themes);
    window().move(20, 10);
    const int top = window().geometry().top();
    // Closed while on Themes, so the menu item has to show the window again, change its tab and
    // size, and keep the top edge.
    window().close();

    QAction* check = menu.action(QStringLiteral("Check for Updates…"));
    ASSERT_TRUE(check->isEnabled());
    check->trigger();
    EXPECT_TRUE(window().isVisible());
    EXPECT_EQ(controller().selection().tab(), SettingsTab::general);
    EXPECT_TRUE(controller().toolbarItem(SettingsTab::general)->isChecked());
    ASSERT_NE(controller().root()->generalView(), nullptr);
    EXPECT_EQ(window().height(), heightFor(SettingsTab::general));
    EXPECT_EQ(window().geometry().top(), top);
    // The check's outcome shows in the tab's update section.
    ASSERT_TRUE(testsupport::waitFor([] { return UpdateChecker::shared().lastCheck().has_value(); }, 20000));
}

namespace {

// A message handler is a plain function pointer and can carry no state, so the messages are
// gathered in this static list.
QStringList& capturedWarnings() {
    static QStringList messages;
    return messages;
}

// Keeps warnings and worse, and drops debug and info messages. Nothing is passed on to the
// previous handler, so the test prints the list itself when it fails.
void captureWarnings(QtMsgType type, const QMessageLogContext&, const QString& message) {
    // The offscreen platform notes what it cannot do for any window; that is not ours.
    if (message.startsWith(QLatin1String("This plugin does not support")))
        return;
    if (type != QtDebugMsg && type != QtInfoMsg)
        capturedWarnings().append(message);
}

} // namespace

TEST_F(SettingsWindowFixture, EveryTabBuildsAndDrawsWithoutWarnings) {
    // Installed before the window is made, so warnings from building it are caught as well.
    const QtMessageHandler previous = qInstallMessageHandler(captureWarnings);
    delegate.showSettings();
    // EXPECT rather than ASSERT, because returning here would leave the capturing handler
    // installed for later tests.
    EXPECT_TRUE(QTest::qWaitForWindowExposed(&window()));
    for (SettingsTab tab : {SettingsTab::general, SettingsTab::editing, SettingsTab::themes}) {
        clickTab(tab);
        // Lets pending layout and paint events run before the picture is taken.
        QCoreApplication::processEvents();
        const QImage shot = window().grab().toImage();
        // The picture is in device pixels: at a ratio of 2 a window 300 high gives 600 rows.
        EXPECT_EQ(shot.size(), window().size() * window().devicePixelRatio()) << rawValue(tab).toStdString();
        // Something is drawn besides the background.
        const QColor corner = shot.pixelColor(shot.width() - 2, shot.height() - 2);
        bool drawn = false;
        // Samples every fourth pixel both ways and stops at the first that differs from the one
        // near the bottom right corner, taken as background. A tab of one flat colour has no such
        // pixel and fails.
        for (int y = 0; y < shot.height() && !drawn; y += 4)
            for (int x = 0; x < shot.width() && !drawn; x += 4)
                drawn = shot.pixelColor(x, y) != corner;
        EXPECT_TRUE(drawn) << rawValue(tab).toStdString();
    }
    // Put back before the result is checked, so later messages take their usual way again.
    qInstallMessageHandler(previous);
    EXPECT_TRUE(capturedWarnings().isEmpty()) << capturedWarnings().join('\n').toStdString();
}
