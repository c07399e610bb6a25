/*
 * Exercises a controller that shows a content widget in a popover beside an anchor and can tear it
 * off into a window, its own or one named by a provider. The fixture supplies an exposed window
 * with the anchor button. The tests pass fresh widgets to show(), end or tear off the presentation
 * and then look at what the controller still reports. Ownership is followed through QPointers,
 * which turn null once a widget is deleted. Where deletion may be deferred, settle() runs before
 * the pointers are checked.
 */
#include "Kestrum/Panels/DetachablePopover.h"

#include <gtest/gtest.h>

#include <QApplication>
#include <QLabel>
#include <QPushButton>
#include <QSignalSpy>
#include <QTest>
#include <QVBoxLayout>

#include <memory>

namespace {

// A shown window with a toolbar button as the anchor.
class DetachablePopoverTest : public testing::Test {
protected:
    void SetUp() override {
        window = std::make_unique<QWidget>();
        auto* layout = new QVBoxLayout(window.get());
        anchor = new QPushButton(QStringLiteral("Options"), window.get());
        layout->addWidget(anchor);
        layout->addStretch(1);
        window->resize(400, 300);
        window->show();
        // An anchor that is not on screen makes show() do nothing, so the window has to be exposed
        // before the controller is used.
        ASSERT_TRUE(QTest::qWaitForWindowExposed(window.get()));
        controller = std::make_unique<DetachablePopoverController>();
        controller->setAnchorView(anchor);
    }

    // The label has no parent; show() takes it over, so a test passes it on and does not delete
    // it.
    static QWidget* content(const char* text = "content") {
        auto* label = new QLabel(QString::fromUtf8(text));
        label->setMinimumSize(200, 120);
        return label;
    }

    // Drags the popup's background away far enough to tear it off.
    static void dragAway(QWidget* popover) {
        const QPoint start(4, 4);
        QTest::mousePress(popover, Qt::LeftButton, {}, start);
        // Four times the drag distance is well past the threshold at which Qt counts a move as a
        // drag. With a distance of 10 the pointer goes from (4, 4) to (44, 14). No release
        // follows, so the move alone has to tear the popover off.
        QTest::mouseMove(popover, start + QPoint(QApplication::startDragDistance() * 4, 10));
    }

    // Delivers pending window-system events, then lets deferred deletions run.
    static void settle() {
        QCoreApplication::processEvents();
        // processEvents() alone does not run a deleteLater() posted outside a running event loop,
        // so the deferred deletions are sent by hand. The second round takes in what those
        // deletions post.
        QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
        QCoreApplication::processEvents();
    }

    std::unique_ptr<QWidget> window;
    QPushButton* anchor = nullptr;
    // Declared last and so destroyed first, while the window and its anchor still exist.
    std::unique_ptr<DetachablePopoverController> controller;
};

} // namespace

TEST_F(DetachablePopoverTest, ShowWithoutAnAnchorOnScreenDoesNothing) {
    DetachablePopoverController lone;
    lone.show(content());
    EXPECT_FALSE(lone.isPresented());

    // A button that was never shown is an anchor, but not one on screen.
    auto hidden = std::make_unique<QPushButton>();
    lone.setAnchorView(hidden.get());
    QPointer<QWidget> given = content();
    lone.show(given);
    EXPECT_FALSE(lone.isPresented());
    EXPECT_EQ(lone.popover(), nullptr);
    EXPECT_EQ(lone.content(), nullptr);
    EXPECT_TRUE(given.isNull()); // taken over and let go
}

TEST_F(DetachablePopoverTest, EscapeOrAClickOutsideClosesThePopover) {
    for (const bool escape : {true, false}) {
        SCOPED_TRACE(escape ? "Escape" : "click outside");
        // A new spy for each round, so the count of 2 is one change to presented and one back.
        QSignalSpy presented(controller.get(), &DetachablePopoverController::isPresentedChanged);
        QPointer<QWidget> shown = content();
        controller->show(shown);
        QPointer<DetachablePopoverFrame> popover = controller->popover();
        ASSERT_TRUE(popover);
        EXPECT_TRUE(popover->isVisible());
        EXPECT_TRUE(controller->isPresented());
        EXPECT_EQ(controller->content(), shown);

        if (escape)
            QTest::keyClick(popover, Qt::Key_Escape);
        else
            QTest::mouseClick(popover, Qt::LeftButton, {}, QPoint(-30, -30));
        settle();
        EXPECT_FALSE(controller->isPresented());
        EXPECT_EQ(controller->popover(), nullptr);
        EXPECT_EQ(controller->content(), nullptr);
        EXPECT_TRUE(popover.isNull());
        EXPECT_TRUE(shown.isNull());
        EXPECT_EQ(presented.count(), 2);
    }
}

TEST_F(DetachablePopoverTest, TearingOffWithoutAProviderOpensTheControllersOwnWindow) {
    QPointer<QWidget> shown = content();
    controller->show(shown);
    QPointer<QWidget> popover = controller->popover();
    // Kept now, because the popover is gone after the drag.
    const QSize popoverSize = popover->size();
    dragAway(popover);
    settle();

    QWidget* torn = controller->detachedWindow();
    ASSERT_NE(torn, nullptr);
    EXPECT_TRUE(popover.isNull());
    EXPECT_TRUE(torn->isVisible());
    EXPECT_TRUE(controller->isPresented());
    EXPECT_EQ(controller->content(), shown);
    EXPECT_EQ(shown->window(), torn);
    EXPECT_EQ(torn->windowTitle(), "");
    EXPECT_EQ(torn->minimumSize(), QSize(480, 220));
    // The larger value wins in each direction: a popover of 200 by 300 would give a window of 480
    // by 300.
    EXPECT_EQ(torn->size(), popoverSize.expandedTo(QSize(480, 220)));
    EXPECT_TRUE(torn->windowFlags() & Qt::WindowCloseButtonHint);
    EXPECT_FALSE(torn->windowFlags() & Qt::WindowMinimizeButtonHint);

    torn->close();
    settle();
    EXPECT_FALSE(controller->isPresented());
    EXPECT_EQ(controller->detachedWindow(), nullptr);
    EXPECT_EQ(controller->content(), nullptr);
    EXPECT_TRUE(shown.isNull());
}

TEST_F(DetachablePopoverTest, TheOwnWindowTakesTheTitleAndMinimumSizeSet) {
    controller->setDetachedTitle(QStringLiteral("jq Options"));
    controller->setDetachedMinSize(QSize(300, 100));
    controller->show(content());
    controller->tearOff();
    ASSERT_NE(controller->detachedWindow(), nullptr);
    EXPECT_EQ(controller->detachedWindow()->windowTitle(), "jq Options");
    EXPECT_EQ(controller->detachedWindow()->minimumSize(), QSize(300, 100));
}

TEST_F(DetachablePopoverTest, TearingOffWithAProviderHandsOverToItsWindow) {
    // The test owns the panel and the provider lends it out, so the controller must not delete it.
    auto panel = std::make_unique<QWidget>();
    QWidget* askedWith = nullptr;
    controller->setDetachedWindowProvider([&](QWidget* popover) {
        askedWith = popover;
        return panel.get();
    });
    QPointer<QWidget> shown = content();
    controller->show(shown);
    QWidget* popover = controller->popover();
    dragAway(popover);
    settle();

    EXPECT_EQ(askedWith, popover);
    EXPECT_TRUE(panel->isVisible());
    // Handing over ends the controller's own presentation. The content shown so far is deleted and
    // not moved into the panel.
    EXPECT_FALSE(controller->isPresented());
    EXPECT_EQ(controller->popover(), nullptr);
    EXPECT_EQ(controller->detachedWindow(), nullptr);
    EXPECT_EQ(controller->content(), nullptr);
    EXPECT_TRUE(shown.isNull());
}

TEST_F(DetachablePopoverTest, AProviderWithoutAWindowLeavesThePopoverShown) {
    // A null window refuses the tear-off.
    controller->setDetachedWindowProvider([](QWidget*) { return nullptr; });
    controller->show(content());
    controller->tearOff();
    settle();
    ASSERT_NE(controller->popover(), nullptr);
    EXPECT_TRUE(controller->popover()->isVisible());
    EXPECT_TRUE(controller->isPresented());
}

// Showing again replaces the popover; the one before must not end the new presentation.
TEST_F(DetachablePopoverTest, ShowingAgainClosesTheShownPopoverWithoutEndingTheNewOne) {
    QPointer<QWidget> first = content("first");
    controller->show(first);
    QPointer<DetachablePopoverFrame> firstPopover = controller->popover();
    settle();
    QPointer<QWidget> second = content("second");
    controller->show(second);
    // Both rounds settle, so a late close or deletion of the first popover has had its chance to
    // disturb the second presentation before the checks.
    settle();

    EXPECT_TRUE(firstPopover.isNull());
    EXPECT_TRUE(first.isNull());
    ASSERT_NE(controller->popover(), nullptr);
    EXPECT_TRUE(controller->popover()->isVisible());
    EXPECT_TRUE(controller->isPresented());
    EXPECT_EQ(controller->content(), second);
}

// Tearing off again: the earlier window lives on by itself and its closing changes nothing here.
TEST_F(DetachablePopoverTest, AnEarlierTornOffWindowClosingLeavesTheCurrentStateAlone) {
    controller->show(content("first"));
    controller->tearOff();
    QPointer<QWidget> earlier = controller->detachedWindow();
    ASSERT_TRUE(earlier);

    // The second show() starts a new presentation while the first window is still open, so the
    // controller has to tell from which window a close comes.
    QPointer<QWidget> second = content("second");
    controller->show(second);
    controller->tearOff();
    settle();
    QWidget* current = controller->detachedWindow();
    ASSERT_NE(current, nullptr);
    EXPECT_NE(current, earlier.data());

    earlier->close();
    settle();
    EXPECT_TRUE(earlier.isNull()); // freed once closed
    EXPECT_TRUE(controller->isPresented());
    EXPECT_EQ(controller->detachedWindow(), current);
    EXPECT_EQ(controller->content(), second);

    current->close();
    settle();
    EXPECT_FALSE(controller->isPresented());
}

TEST_F(DetachablePopoverTest, DestroyingTheControllerWhileShownOrTornOffIsSafe) {
    for (const bool tornOff : {false, true}) {
        SCOPED_TRACE(tornOff ? "torn off" : "shown");
        auto owned = std::make_unique<DetachablePopoverController>();
        owned->setAnchorView(anchor);
        QPointer<QWidget> shown = content();
        owned->show(shown);
        // Taken before tearOff(), which lets go of the popover.
        QPointer<QWidget> popover = owned->popover();
        if (tornOff)
            owned->tearOff();
        QPointer<QWidget> torn = owned->detachedWindow();
        owned.reset();
        settle();
        EXPECT_TRUE(popover.isNull());
        EXPECT_TRUE(torn.isNull());
        EXPECT_TRUE(shown.isNull());
    }
}

TEST_F(DetachablePopoverTest, SettersNotifyOnlyOnAChange) {
    QSignalSpy presented(controller.get(), &DetachablePopoverController::isPresentedChanged);
    QSignalSpy title(controller.get(), &DetachablePopoverController::detachedTitleChanged);
    QSignalSpy minSize(controller.get(), &DetachablePopoverController::detachedMinSizeChanged);
    // These are the values a new controller already has, 480 by 220 being the minimum size of its
    // own window when none is set.
    controller->setIsPresented(false);
    controller->setDetachedTitle(QString());
    controller->setDetachedMinSize(QSize(480, 220));
    EXPECT_EQ(presented.count() + title.count() + minSize.count(), 0);
    controller->setIsPresented(true);
    controller->setDetachedTitle(QStringLiteral("t"));
    controller->setDetachedMinSize(QSize(1, 1));
    EXPECT_EQ(presented.count(), 1);
    EXPECT_EQ(title.count(), 1);
    EXPECT_EQ(minSize.count(), 1);
}
