/*
 * Tests palettes, floating tool windows whose open state and frame live in the preference store,
 * and the fitting of stored frames to the screen. A palette starts from its stored flag, makes its
 * panel when first needed and writes flag and frame back as the panel is shown, moved or closed.
 * Tests of one palette build it from testConfig() and check the store through seed() and stored().
 * Tests of giving way use the application's shared palettes and close them at the end. The last
 * fixture needs a real window manager, which an outer test starts for it.
 */
#include "Kestrum/Panels/FloatingPalette.h"
#include "GroundworkUI/Alert.h"
#include "Kestrum/Panels/DetachablePopover.h"
#include "Kestrum/Panels/FilePanel.h"
#include "Kestrum/Platform/PreferenceStore.h"
#include "Kestrum/Platform/WindowFrames.h"
#include "tests/support/TestSupport.h"

#include <gtest/gtest.h>

#include <QApplication>
#include <QGuiApplication>
#include <QLabel>
#include <QMessageBox>
#include <QPushButton>
#include <QScreen>
#include <QSignalSpy>
#include <QTest>
#include <QTimer>
#include <QWindow>

#include <functional>
#include <memory>

namespace {

const QString kKey = QStringLiteral("testPaletteVisible");
// The frame is stored under "NSWindow Frame " followed by the frame name from testConfig(), so the
// two texts must change together.
const QString kFrameKey = QStringLiteral("NSWindow Frame TestPalette");

// Opens the store anew and syncs before reading, so a test sees what was written and not the
// palette's own view of it.
QVariant stored(const QString& key) {
    auto store = PreferenceStore::open();
    store->sync();
    return store->value(key);
}

void seed(const QString& key, const QVariant& value) {
    auto store = PreferenceStore::open();
    store->setValue(key, value);
    // Synced so that the value is there for whoever opens the store next.
    store->sync();
}

// The fields follow the order of Config: title, flag key, frame name, default size, minimum size,
// whether it becomes key when shown, and the builder of the content. The default of 400 by 300 is
// above the minimum of 320 by 280 both ways, so a test can tell which of the two was used.
FloatingPalette::Config testConfig(bool keyOnShow = true) {
    return {QStringLiteral("Test Palette"),
            kKey,
            QStringLiteral("TestPalette"),
            QSize(400, 300),
            QSize(320, 280),
            keyOnShow,
            [](FloatingPalette&) -> QWidget* { return new QLabel(QStringLiteral("content")); }};
}

// A document window that is active, as the key window would be.
std::unique_ptr<QWidget> activeDocumentWindow() {
    auto window = std::make_unique<QWidget>();
    window->resize(300, 200);
    window->show();
    window->activateWindow();
    // EXPECT and not ASSERT: an ASSERT returns without a value, which a function with a result
    // cannot do.
    EXPECT_TRUE(QTest::qWaitForWindowActive(window.get()));
    return window;
}

} // namespace

TEST(FloatingPalette, TheFourPalettesInOrderWithTheirSettings) {
    struct Expected {
        const char* title;
        const char* key;
        const char* frameName;
        QSize defaultSize;
        QSize minSize;
        bool keyOnShow;
    };
    // In the order of all(), since the loop compares by index.
    const Expected expected[] = {
        {"Schema Tree", "schemaPaletteVisible", "SchemaPalette", {260, 480}, {180, 200}, false},
        {"jq Command", "commandPanelVisible", "CommandPanel", {588, 265}, {588, 220}, true},
        {"Snippets", "snippetsPaletteVisible", "SnippetsPalette", {400, 460}, {320, 280}, true},
        {"jq Options", "optionsPanelVisible", "OptionsPanel", {452, 560}, {452, 420}, true},
    };
    const QList<FloatingPalette*> all = FloatingPalette::all();
    ASSERT_EQ(all.size(), 4);
    EXPECT_EQ(all.at(0), &FloatingPalette::schemaPalette());
    EXPECT_EQ(all.at(3), &FloatingPalette::optionsPanel());
    for (int i = 0; i < 4; ++i) {
        SCOPED_TRACE(expected[i].title);
        const FloatingPalette::Config& config = all.at(i)->config();
        EXPECT_EQ(config.title, expected[i].title);
        EXPECT_EQ(config.visibilityKey, expected[i].key);
        EXPECT_EQ(config.frameAutosaveName, expected[i].frameName);
        EXPECT_EQ(all.at(i)->frameKey(), QStringLiteral("NSWindow Frame ") + expected[i].frameName);
        EXPECT_EQ(config.defaultContentSize, expected[i].defaultSize);
        EXPECT_EQ(config.minContentSize, expected[i].minSize);
        EXPECT_EQ(config.keyOnShow, expected[i].keyOnShow);
        // With nothing stored each starts closed and without a panel.
        EXPECT_FALSE(all.at(i)->isVisible());
        EXPECT_EQ(all.at(i)->panel(), nullptr);
        EXPECT_FALSE(all.at(i)->isTerminating());
    }
}

// The shell's launch step: every palette whose flag is set comes back, in front but not key.
TEST(FloatingPalette, StoredFlagsReopenThePalettesWithoutTakingFocus) {
    // The flags are stored before the palettes are first used here, as they would be at launch.
    seed(QStringLiteral("schemaPaletteVisible"), true);
    seed(QStringLiteral("snippetsPaletteVisible"), true);
    seed(QStringLiteral("optionsPanelVisible"), QStringLiteral("true")); // not a Boolean
    auto document = activeDocumentWindow();

    for (FloatingPalette* palette : FloatingPalette::all()) {
        if (palette->isVisible()) {
            palette->ensurePanel();
            palette->orderFront(false);
        }
    }

    for (FloatingPalette* palette :
         {&FloatingPalette::schemaPalette(), &FloatingPalette::snippetsPalette()}) {
        EXPECT_TRUE(palette->panel()->isVisible());
        // The offscreen platform activates every window it shows; a desktop honours this.
        EXPECT_TRUE(palette->panel()->testAttribute(Qt::WA_ShowWithoutActivating));
    }
    EXPECT_EQ(QApplication::activeWindow(), document.get());
    // The command palette has no flag, and the options palette has the text "true" where a Boolean
    // belongs. Both stay closed, so the loop made no panel for them.
    EXPECT_EQ(FloatingPalette::commandPanel().panel(), nullptr);
    EXPECT_EQ(FloatingPalette::optionsPanel().panel(), nullptr);
    EXPECT_EQ(FloatingPalette::snippetsPalette().panel()->windowTitle(), "Snippets");
}

TEST(FloatingPalette, EveryPanelCanBeBuiltWithItsContent) {
    for (FloatingPalette* palette : FloatingPalette::all()) {
        SCOPED_TRACE(palette->config().title.toStdString());
        QWidget* panel = palette->ensurePanel();
        // A second call returns the same panel instead of building another.
        EXPECT_EQ(palette->ensurePanel(), panel);
        EXPECT_FALSE(panel->isVisible()); // making it does not show it
        EXPECT_EQ(panel->minimumSize(), palette->config().minContentSize);
        EXPECT_EQ(panel->size(), palette->config().defaultContentSize);
        EXPECT_TRUE(panel->windowFlags() & Qt::Tool);
        // Closing must hide the panel and not delete it, as the palette keeps its pointer and
        // shows it again.
        EXPECT_FALSE(panel->testAttribute(Qt::WA_DeleteOnClose));
    }
}

TEST(FloatingPalette, SetVisibleShowsAndStoresAndTheSameValueDoesNothing) {
    FloatingPalette palette(testConfig());
    QSignalSpy changed(&palette, &FloatingPalette::isVisibleChanged);
    palette.setVisible(true);
    EXPECT_TRUE(palette.isVisible());
    EXPECT_EQ(stored(kKey), QVariant(true));
    ASSERT_NE(palette.panel(), nullptr);
    EXPECT_TRUE(palette.panel()->isVisible());
    EXPECT_TRUE(QTest::qWaitForWindowActive(palette.panel())); // key on show

    seed(kKey, false); // changed behind the palette's back: the same value stores nothing
    palette.setVisible(true);
    EXPECT_EQ(stored(kKey), QVariant(false));
    // One change, although setVisible(true) was called twice.
    EXPECT_EQ(changed.count(), 1);

    palette.setVisible(false);
    EXPECT_FALSE(palette.panel()->isVisible());
    EXPECT_EQ(changed.count(), 2);
}

TEST(FloatingPalette, OnlyKeyOnShowPalettesAskToBeActivated) {
    for (const bool keyOnShow : {false, true}) {
        SCOPED_TRACE(keyOnShow);
        auto document = activeDocumentWindow();
        FloatingPalette palette(testConfig(keyOnShow));
        palette.setVisible(true);
        EXPECT_TRUE(palette.panel()->isVisible());
        // The attribute is the inverse of keyOnShow: a palette that is not to become key asks Qt
        // to show it without activation.
        EXPECT_EQ(palette.panel()->testAttribute(Qt::WA_ShowWithoutActivating), !keyOnShow);
        palette.setVisible(false);
    }
}

TEST(FloatingPalette, ClosingAFlagSetPaletteWithoutAPanelMakesNone) {
    // Seeded before the palette is built, so it starts open by its flag while no panel exists.
    seed(kKey, true);
    FloatingPalette palette(testConfig());
    EXPECT_TRUE(palette.isVisible());
    palette.setVisible(false);
    EXPECT_FALSE(palette.isVisible());
    EXPECT_EQ(stored(kKey), QVariant(false));
    EXPECT_EQ(palette.panel(), nullptr);
}

TEST(FloatingPalette, TheCloseButtonStoresFalseAndKeepsThePanel) {
    FloatingPalette palette(testConfig());
    palette.setVisible(true);
    QWidget* panel = palette.panel();
    // Moved to a place of its own, so that the reopened panel can be seen to return there and not
    // to a default.
    panel->move(120, 90);
    const QRect frame = panel->geometry();

    panel->close();
    EXPECT_FALSE(palette.isVisible());
    EXPECT_EQ(stored(kKey), QVariant(false));
    EXPECT_EQ(palette.panel(), panel);

    palette.setVisible(true);
    EXPECT_EQ(palette.panel(), panel);
    EXPECT_TRUE(panel->isVisible());
    EXPECT_EQ(panel->geometry(), frame);
}

TEST(FloatingPalette, ClosingWhileTerminatingLeavesTheFlagSet) {
    FloatingPalette palette(testConfig());
    palette.setVisible(true);
    palette.setIsTerminating(true);
    // A panel closed during termination leaves its flag set, so the palette can come back at the
    // next launch.
    palette.panel()->close();
    EXPECT_TRUE(palette.isVisible());
    EXPECT_EQ(stored(kKey), QVariant(true));
}

TEST(FloatingPalette, AStoredFrameWinsOverTheDefaultSizeAndTheMinimumHolds) {
    const QRect screen = QGuiApplication::primaryScreen()->availableGeometry();
    // The stored text is x, y, width and height; the numbers after them change nothing. A size
    // below the minimum is raised, so 100 by 100 becomes 320 by 280 at the same origin, and a
    // frame outside the screen is moved to the nearest edge. On a screen 1920 wide from 0, right()
    // is 1919 and the huge x ends at 1919 - 400 + 1 = 1520, so the panel's last column is 1919.
    const struct {
        const char* name;
        QString stored;
        QRect expected;
    } cases[] = {
        {"stored frame", "40 50 500 400", QRect(40, 50, 500, 400)},
        {"AppKit's screen part after it", "40 50 500 400 0 0 1920 1080", QRect(40, 50, 500, 400)},
        {"below the minimum", "40 50 100 100", QRect(40, 50, 320, 280)},
        {"unreadable", "wide", QRect(QPoint(), QSize(400, 300))},
        {"off every screen", "-9000 -9000 400 300", QRect(screen.topLeft(), QSize(400, 300))},
        {"beyond the integer range", "3000000000 -1e308 400 300",
         QRect(QPoint(screen.right() - 400 + 1, screen.top()), QSize(400, 300))},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        seed(kFrameKey, c.stored);
        FloatingPalette palette(testConfig());
        QWidget* panel = palette.ensurePanel();
        // Unreadable text falls back to the default size. The place is then not tied to the stored
        // frame, so the size alone is compared.
        if (QString(c.name) == "unreadable")
            EXPECT_EQ(panel->size(), c.expected.size());
        else
            EXPECT_EQ(panel->geometry(), c.expected);
        EXPECT_EQ(panel->minimumSize(), QSize(320, 280));
    }
}

TEST(FloatingPalette, MovesAndResizesOnScreenAreStored) {
    FloatingPalette palette(testConfig());
    palette.setVisible(true);
    palette.panel()->setGeometry(70, 80, 450, 350);
    // Move and resize reach the palette as events, so they are delivered before the store is read.
    QCoreApplication::processEvents();
    EXPECT_EQ(stored(kFrameKey), QVariant(QStringLiteral("70 80 450 350")));

    // A second palette with the same keys stands for the next launch.
    FloatingPalette later(testConfig());
    EXPECT_EQ(later.ensurePanel()->geometry(), QRect(70, 80, 450, 350));
}

TEST(FloatingPalette, ATornOffPopoverGetsThePanelAtItsSizeWithTheFlagSet) {
    FloatingPalette palette(testConfig());
    QWidget popover;
    popover.resize(500, 290);
    QWidget* panel = palette.panelForDetachedPopover(&popover);
    ASSERT_EQ(panel, palette.panel());
    // 500 by 290 is above the minimum both ways and is taken as it is; 100 by 100 further down is
    // raised to 320 by 280.
    EXPECT_EQ(panel->size(), QSize(500, 290));
    EXPECT_FALSE(panel->isVisible()); // the popover machinery shows it
    EXPECT_TRUE(palette.isVisible());
    EXPECT_EQ(stored(kKey), QVariant(true));

    popover.resize(100, 100);
    palette.panelForDetachedPopover(&popover);
    EXPECT_EQ(panel->size(), QSize(320, 280));
}

// However a palette first came on the screen (torn off a window's popover, or from the View
// menu beside the key window), once the user has moved it and closed it, showing it again (the
// View menu, the window's button, the next launch) puts it back at that frame, not beside the
// key window again.
TEST(FloatingPalette, APaletteShownAgainTakesItsLastFrameOnEveryRoad) {
    const QRect available = QGuiApplication::primaryScreen()->availableGeometry();
    // Puts a made-up key window 300 right and 200 down from the corner of the screen. That is well
    // away from `moved`, which starts at 60, 60, so a return to the last frame is not mistaken for
    // a placing beside the key window.
    FloatingPalette::setKeyWindowPlaceSource([available] {
        return std::optional<FloatingPalette::KeyWindowPlace>(
            {QRect(available.topLeft() + QPoint(300, 200), QSize(500, 400)), 0, available, {}});
    });
    QWidget window;
    auto* anchor = new QPushButton(QStringLiteral("Command"), &window);
    window.resize(400, 300);
    window.show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&window));

    const struct {
        const char* name;
        std::function<void(FloatingPalette&, DetachablePopoverController&)> open;
    } firstRoads[] = {
        {"torn off",
         [](FloatingPalette&, DetachablePopoverController& controller) {
             controller.show(new QLabel(QStringLiteral("popover")));
             controller.tearOff();
         }},
        {"from the menu",
         [](FloatingPalette& palette, DetachablePopoverController&) { palette.setVisible(true); }},
    };
    const struct {
        const char* name;
        std::function<void(FloatingPalette&)> show;
    } againRoads[] = {
        {"the menu", [](FloatingPalette& palette) { palette.setVisible(true); }},
        {"the window's button", [](FloatingPalette& palette) { palette.orderFront(true); }},
    };
    const QRect moved(available.topLeft() + QPoint(60, 60), QSize(420, 310));
    const QString frameText =
        QStringLiteral("%1 %2 %3 %4").arg(moved.x()).arg(moved.y()).arg(moved.width()).arg(moved.height());
    // Two ways to open first and two to show again make four rounds, each with its own palette and
    // controller.
    for (const auto& first : firstRoads) {
        for (const auto& again : againRoads) {
            SCOPED_TRACE(std::string(first.name) + ", shown again from " + again.name);
            seed(kKey, false);
            // The stored frame of the round before would otherwise still be there, and the first
            // opening would not be a first one.
            PreferenceStore::open()->remove(kFrameKey);
            FloatingPalette palette(testConfig());
            DetachablePopoverController controller;
            controller.setAnchorView(anchor);
            // Links the controller to the palette: tearOff() asks for the palette's panel, and the
            // controller shows it in place of the popover.
            controller.setDetachedWindowProvider(
                [&palette](QWidget* popover) { return palette.panelForDetachedPopover(popover); });
            first.open(palette, controller);
            QWidget* panel = palette.panel();
            ASSERT_NE(panel, nullptr);
            ASSERT_TRUE(QTest::qWaitForWindowExposed(panel));
            panel->setGeometry(moved);
            QCoreApplication::processEvents();
            // Checked before closing, so a later mismatch comes from showing again and not from a
            // move that was not stored.
            ASSERT_EQ(stored(kFrameKey), QVariant(frameText));
            panel->close();
            ASSERT_FALSE(palette.isVisible());

            again.show(palette);
            EXPECT_TRUE(panel->isVisible());
            EXPECT_EQ(panel->geometry(), moved);
            EXPECT_EQ(stored(kFrameKey), QVariant(frameText));
            // The next launch's palette.
            FloatingPalette later(testConfig());
            EXPECT_EQ(later.ensurePanel()->geometry(), moved);
        }
    }
    // The source is set for the class as a whole and not for one palette, so it is taken out again
    // before other tests run.
    FloatingPalette::setKeyWindowPlaceSource(nullptr);
}

TEST(FloatingPalette, PanelTitleChangesOnlyOnceThePanelExists) {
    FloatingPalette palette(testConfig());
    // There is no panel to carry the title yet, and it is not kept for later: the panel starts
    // with the title of its config.
    palette.setPanelTitle(QStringLiteral("Early"));
    EXPECT_EQ(palette.ensurePanel()->windowTitle(), "Test Palette");
    palette.setPanelTitle(QStringLiteral("Test Palette — data.json"));
    EXPECT_EQ(palette.panel()->windowTitle(), "Test Palette — data.json");
}

// A stored frame is fitted into the screen's available area: one inside it stands; one that
// hangs over its edge, lies off every screen (as on a screen no longer there) or is larger than
// the area (a damaged one of 1e300 points, brought into range first) is made no larger than the
// area, unless the window's minimum is, and moved inside it, decorations included.
TEST(FloatingPalette, AStoredFrameIsFittedIntoTheScreensAvailableArea) {
    const QRect screen = QGuiApplication::primaryScreen()->availableGeometry();
    // Decorations in the order left, top, right, bottom. They have to fit as well, so a frame at
    // the very top moves down by 24.
    const QMargins margins(2, 24, 2, 2);
    const QRect inside(screen.left() + 30, screen.top() + 40, 300, 200);
    // right() is the last column inside, so a width of 400 set flush right starts at right() -
    // 399. A minimum wider than the screen is kept, and the frame then starts at the left edge and
    // hangs over on the right. In the case that is not a number, x falls to the left edge, the
    // infinite width to the full width and the height of minus infinity to 1, which leaves a
    // single row at bottom().
    const struct {
        const char* name;
        QRect frame;
        QMargins margins;
        QSize minimum;
        QRect fitted;
    } cases[] = {
        {"inside", inside, {}, {}, inside},
        {"inside, decorations too", inside, margins, QSize(300, 200), inside},
        {"inside, smaller than its minimum",
         inside,
         {},
         QSize(320, 210),
         QRect(inside.topLeft(), QSize(320, 210))},
        {"the whole area", screen, {}, {}, screen},
        {"over the right edge",
         QRect(screen.right() - 50, screen.top() + 10, 400, 300),
         {},
         {},
         QRect(screen.right() - 399, screen.top() + 10, 400, 300)},
        {"off to the right",
         QRect(screen.right() + 500, screen.top() + 10, 400, 300),
         {},
         {},
         QRect(screen.right() - 399, screen.top() + 10, 400, 300)},
        {"off above and to the left",
         QRect(screen.left() - 5000, screen.top() - 4000, 400, 300),
         {},
         {},
         QRect(screen.topLeft(), QSize(400, 300))},
        {"above, decorations out of reach",
         QRect(screen.left() + 10, screen.top(), 400, 300),
         margins,
         {},
         QRect(screen.left() + 10, screen.top() + 24, 400, 300)},
        {"larger than the screen", QRect(-1674, -2239, 32767, 32767), {}, {}, screen},
        {"minimum larger than the screen",
         QRect(screen.left() + 100, screen.top() + 100, 300, 200),
         {},
         QSize(screen.width() + 100, 100),
         QRect(screen.left(), screen.top() + 100, screen.width() + 100, 200)},
        {"damaged",
         WindowFrames::withinScreenRange(QRectF(1e300, -1e300, 1e300, 1e300)),
         margins,
         {},
         screen.marginsRemoved(margins)},
        {"not a number",
         WindowFrames::withinScreenRange(QRectF(qQNaN(), qInf(), qInf(), -qInf())),
         {},
         {},
         QRect(screen.left(), screen.bottom(), screen.width(), 1)},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(WindowFrames::fittedToScreen(c.frame, c.margins, c.minimum), c.fitted);
    }
}

TEST(FloatingPalette, OpenPalettesGiveWayToADocumentWindowsDropDown) {
    FloatingPalette& palette = FloatingPalette::schemaPalette();
    palette.setVisible(true);
    QWidget* panel = palette.panel();
    ASSERT_NE(panel, nullptr);
    ASSERT_TRUE(QTest::qWaitForWindowExposed(panel));
    // Reads the flag from the window handle and not from the widget, so the panel must have been
    // shown before this is called.
    auto floats = [&] { return panel->windowHandle()->flags().testFlag(Qt::WindowStaysOnTopHint); };
    ASSERT_TRUE(floats());

    QWidget document;
    document.show();
    QWidget other;
    FloatingPalette::giveWayToPopup(&document, true);
    EXPECT_EQ(FloatingPalette::givenWayTo(), &document);
    EXPECT_FALSE(floats()) << "the drop-down is not covered while it is open";
    // Another window closing nothing of its own changes nothing.
    FloatingPalette::giveWayToPopup(&other, false);
    EXPECT_FALSE(floats());
    FloatingPalette::giveWayToPopup(&document, false);
    EXPECT_EQ(FloatingPalette::givenWayTo(), nullptr);
    EXPECT_TRUE(floats());

    // A window that goes away with its drop-down open does not keep the palettes down.
    auto closing = std::make_unique<QWidget>();
    FloatingPalette::giveWayToPopup(closing.get(), true);
    EXPECT_FALSE(floats());
    closing.reset();
    // The same call changed nothing while `document` was holding the palettes down. Now the holder
    // is deleted, so it makes them float again.
    FloatingPalette::giveWayToPopup(&other, false);
    EXPECT_TRUE(floats());
    // The palette is shared by the process, so it would stay open for later tests.
    palette.setVisible(false);
}

// A palette minimised by the window manager comes back from every road that shows it: the
// toolbar toggle and the toolbar button that shows it in place of its popover (orderFront).
// Open and not minimised, the toggle closes it.
TEST(FloatingPalette, AMinimisedPaletteIsRestoredWhereverItIsShown) {
    const std::function<void(FloatingPalette&)> roads[] = {
        [](FloatingPalette& palette) { palette.toggleFromToolbar(); },
        [](FloatingPalette& palette) { palette.orderFront(true); },
    };
    for (const auto& show : roads) {
        seed(kKey, false);
        FloatingPalette palette(testConfig());
        palette.setVisible(true);
        QWidget* panel = palette.panel();
        ASSERT_TRUE(QTest::qWaitForWindowExposed(panel));
        // A minimised palette is still open by its flag, so the toggle must restore it here and
        // not take it for one to close.
        panel->setWindowState(panel->windowState() | Qt::WindowMinimized);
        ASSERT_TRUE(panel->windowState() & Qt::WindowMinimized);

        show(palette);
        EXPECT_FALSE(panel->windowState() & Qt::WindowMinimized);
        EXPECT_TRUE(panel->isVisible());
        EXPECT_TRUE(palette.isVisible());
    }
    // The flag is cleared for a fresh palette, so the first toggle opens it and the second closes
    // it.
    seed(kKey, false);
    FloatingPalette palette(testConfig());
    palette.toggleFromToolbar();
    EXPECT_TRUE(palette.panel()->isVisible());
    palette.toggleFromToolbar();
    EXPECT_FALSE(palette.isVisible());
    EXPECT_FALSE(palette.panel()->isVisible());
}

// Every road by which a modal window comes up (an alert modal to a palette or to a document, a
// question asked with exec(), a file panel) has the open palettes stop floating while it is up,
// so it is never under one; they float again once it is gone.
TEST(FloatingPalette, OpenPalettesGiveWayWhileAModalWindowIsUp) {
    FloatingPalette& palette = FloatingPalette::snippetsPalette();
    palette.setVisible(true);
    QWidget* panel = palette.panel();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(panel));
    auto floats = [&] { return panel->windowHandle()->flags().testFlag(Qt::WindowStaysOnTopHint); };
    ASSERT_TRUE(floats());
    QWidget document;
    document.show();

    const Alert alert{.windowTitle = QStringLiteral("Snippets"),
                      .text = QStringLiteral("The stored snippets could not be read."),
                      .informativeText = {},
                      .buttons = {{.text = QStringLiteral("OK")}}};
    struct Road {
        const char* name;
        // Brings the modal window up and returns once it is gone; `whileUp` runs while it is up.
        std::function<void(const std::function<void(QWidget*)>& whileUp)> run;
    };
    // Queues the answer for the next turn of the event loop. With exec() or a file panel the timer
    // fires inside their own loop; after showAlert(), which does not wait for the answer, it fires
    // during the waitFor() that follows. `whileUp` is copied into the timer, since that runs after
    // this lambda has returned.
    const auto answerWhileUp = [](const std::function<void(QWidget*)>& whileUp) {
        QTimer::singleShot(0, [whileUp] {
            ASSERT_TRUE(testsupport::waitFor([] { return QApplication::activeModalWidget() != nullptr; }));
            whileUp(QApplication::activeModalWidget());
        });
    };
    const Road roads[] = {
        {"an alert modal to the palette",
         [&](const auto& whileUp) {
             showAlert(panel, alert);
             answerWhileUp(whileUp);
             ASSERT_TRUE(testsupport::waitFor([] { return QApplication::activeModalWidget() == nullptr; }));
         }},
        {"an alert modal to a document window",
         [&](const auto& whileUp) {
             showAlert(&document, alert);
             answerWhileUp(whileUp);
             ASSERT_TRUE(testsupport::waitFor([] { return QApplication::activeModalWidget() == nullptr; }));
         }},
        {"a question asked with exec()",
         [&](const auto& whileUp) {
             QMessageBox question(QMessageBox::Warning, QStringLiteral("Quit"), QStringLiteral("Quit?"),
                                  QMessageBox::Ok | QMessageBox::Cancel, &document);
             question.setWindowModality(Qt::ApplicationModal);
             answerWhileUp(whileUp);
             question.exec();
         }},
        {"a file panel",
         [&](const auto& whileUp) {
             // Queued first, because choose() does not return until the panel is closed.
             answerWhileUp(whileUp);
             FilePanel::choose({.parent = &document, .title = QStringLiteral("Save As")});
         }},
    };
    for (const Road& road : roads) {
        SCOPED_TRACE(road.name);
        // Starts as true, so a road whose modal window did not come up fails the check below.
        bool floatedWhileUp = true;
        road.run([&](QWidget* modal) {
            // Read while the modal window is still open; close() then ends the road.
            floatedWhileUp = floats();
            EXPECT_TRUE(FloatingPalette::givesWayToModalWindow());
            modal->close();
        });
        EXPECT_FALSE(floatedWhileUp) << "the modal window would be under the palette";
        // Floating may return a little after the window is gone, so it is waited for.
        EXPECT_TRUE(testsupport::waitFor([&] { return floats(); }));
        EXPECT_FALSE(FloatingPalette::givesWayToModalWindow());
    }
    palette.setVisible(false);
}

// The same under a real window manager, by what is on the screen: an alert modal to a palette,
// and a file panel over one, show whole, and a minimised palette comes back on screen from the
// toolbar's roads.
TEST(FloatingPalette, UnderAWindowManagerModalWindowsShowOverPalettesAndMinimisedOnesComeBack) {
    // Inside such a run there is nothing left to start; the fixture's tests further down do the
    // work there.
    if (testsupport::underWindowManager())
        GTEST_SKIP() << "the test that starts the window manager";
    // The filter matches the fixture at the end and not this test, so the inner run does not start
    // another.
    const std::optional<testsupport::ProgramRun> run =
        testsupport::runUnderWindowManager(QStringLiteral("FloatingPaletteUnderWindowManager.*"));
    if (!run)
        GTEST_SKIP() << "no Xvfb and openbox to stack windows";
    ASSERT_TRUE(run->finished) << run->out.toStdString() << run->err.toStdString();
    EXPECT_EQ(run->exitCode, 0) << run->out.toStdString() << run->err.toStdString();
    // Skipped tests do not count as passed, so the text also catches an inner run that did no
    // work. The number is that of the tests in the fixture and has to change with them.
    EXPECT_TRUE(run->out.contains("[  PASSED  ] 2 tests.")) << run->out.toStdString();
}

namespace {

// How much of `window` the screen shows as the window itself draws it: the share of its pixels
// (every fourth in each direction) that match.
double shownShare(QWidget* window) {
    // Both images are brought to RGB32 so that pixel values can be compared directly, without
    // differences of format.
    const QImage drawn = window->grab().toImage().convertToFormat(QImage::Format_RGB32);
    const QRect place(window->mapToGlobal(QPoint(0, 0)), window->size());
    const QImage screen = window->screen()
                              ->grabWindow(0, place.x(), place.y(), place.width(), place.height())
                              .toImage()
                              .convertToFormat(QImage::Format_RGB32);
    // Images of different sizes cannot be compared point by point and count as not shown at all.
    if (screen.size() != drawn.size())
        return 0;
    int same = 0;
    int all = 0;
    // A window of 500 by 460 gives 125 by 115 samples, 14375 in all. As showsWhole() asks for more
    // than 0.98, up to 287 of them may differ.
    for (int y = 0; y < drawn.height(); y += 4) {
        for (int x = 0; x < drawn.width(); x += 4) {
            ++all;
            same += drawn.pixel(x, y) == screen.pixel(x, y);
        }
    }
    // An empty window has no samples; it yields 0 instead of a division by zero.
    return all ? double(same) / all : 0;
}

// Waits until `window` shows on screen as it draws itself.
bool showsWhole(QWidget* window) {
    return testsupport::waitFor([&] { return shownShare(window) > 0.98; }, 5000);
}

class FloatingPaletteUnderWindowManager : public testing::Test {
protected:
    void SetUp() override {
        // GTEST_SKIP in SetUp keeps the test body from running, so an ordinary run passes over
        // these tests.
        if (!testsupport::underWindowManager())
            GTEST_SKIP() << "runs under the window manager its outer test starts";
    }
};

} // namespace

TEST_F(FloatingPaletteUnderWindowManager, AnAlertOrFilePanelIsNeverUnderAPalette) {
    FloatingPalette& palette = FloatingPalette::snippetsPalette();
    palette.setVisible(true);
    QWidget* panel = palette.panel();
    // Spans 500 to 999 across and 300 to 759 down, which lies wholly inside the area given to the
    // document window further on.
    panel->setGeometry(500, 300, 500, 460);
    ASSERT_TRUE(QTest::qWaitForWindowExposed(panel));
    ASSERT_TRUE(showsWhole(panel));

    // Modal to the palette, as the snippets palette's own alerts are.
    showAlert(panel, {.windowTitle = QStringLiteral("Snippets"),
                      .text = QStringLiteral("The stored snippets could not be read."),
                      .informativeText = {},
                      .buttons = {{.text = QStringLiteral("OK")}}});
    ASSERT_TRUE(testsupport::waitFor([] { return QApplication::activeModalWidget() != nullptr; }));
    QWidget* box = QApplication::activeModalWidget();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(box));
    EXPECT_TRUE(showsWhole(box)) << "the alert is covered: " << shownShare(box);
    box->close();
    EXPECT_TRUE(showsWhole(panel)) << "the palette floats again";

    // A file panel of a document window under the palette.
    QWidget document;
    document.setGeometry(300, 200, 900, 700);
    document.show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&document));
    double shownWhileUp = 0;
    // Queued before choose() blocks, so the measuring runs while the file panel is up.
    QTimer::singleShot(0, [&] {
        if (!testsupport::waitFor([] { return QApplication::activeModalWidget() != nullptr; }))
            return;
        QWidget* filePanel = QApplication::activeModalWidget();
        // Centred on the palette, so that a palette still floating would cover part of it.
        filePanel->move(panel->geometry().center() - filePanel->rect().center());
        // The result is not needed here: the call gives the panel time to be drawn, and the share
        // is measured afterwards.
        showsWhole(filePanel);
        shownWhileUp = shownShare(filePanel);
        filePanel->close();
    });
    FilePanel::choose({.parent = &document, .title = QStringLiteral("Save As")});
    // The share stays 0 if no file panel was found, which fails as well.
    EXPECT_GT(shownWhileUp, 0.98) << "the file panel is covered";
    palette.setVisible(false);
}

TEST_F(FloatingPaletteUnderWindowManager, AMinimisedPaletteComesBackFromTheToolbar) {
    const std::function<void(FloatingPalette&)> roads[] = {
        [](FloatingPalette& palette) { palette.toggleFromToolbar(); },
        [](FloatingPalette& palette) { palette.orderFront(palette.config().keyOnShow); },
    };
    FloatingPalette& palette = FloatingPalette::optionsPanel();
    palette.setVisible(true);
    QWidget* panel = palette.panel();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(panel));
    // Both roads run on one shared palette, so each round starts by minimising it again.
    for (const auto& show : roads) {
        panel->showMinimized();
        // Waits for the window manager to take the panel off the screen; otherwise the check after
        // show() could be met by the old state.
        ASSERT_TRUE(testsupport::waitFor([&] { return !panel->windowHandle()->isExposed(); }));
        show(palette);
        EXPECT_TRUE(testsupport::waitFor([&] { return panel->windowHandle()->isExposed(); }));
        EXPECT_TRUE(showsWhole(panel));
    }
    palette.setVisible(false);
}
