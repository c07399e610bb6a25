#include "Kestrum/Platform/WindowFrames.h"

#include <gtest/gtest.h>

namespace {

// Screens' available areas: the one the cascade was seen to walk off, a desktop with a top
// panel, a small laptop, one lower than a window, a square one narrower than a window, and a
// second screen right of a first.
const struct {
    const char* name;
    QRect available;
} kScreens[] = {
    {"1600x1000", {0, 0, 1600, 1000}}, {"1920x1080 under a panel", {0, 27, 1920, 1053}},
    {"1366x768", {0, 0, 1366, 768}},   {"1280x600", {0, 0, 1280, 600}},
    {"800x800", {0, 0, 800, 800}},     {"second screen", {1920, 0, 2560, 1440}},
};
const QSize kWindow(1100, 680);
const QMargins kDecorations(4, 30, 4, 4);
constexpr int kStep = 30;

} // namespace

TEST(WindowCascade, EveryWindowLiesWithinTheAreaAndTheCascadeStartsAgainAtItsTopLeft) {
    for (const auto& screen : kScreens) {
        SCOPED_TRACE(screen.name);
        const QRect area = screen.available.marginsRemoved(kDecorations);
        QRect previous;
        for (int index = 0; index < 40; ++index) {
            const QRect frame = WindowFrames::cascaded(screen.available, kWindow, kDecorations, index, kStep);
            EXPECT_TRUE(screen.available.contains(frame.marginsAdded(kDecorations))) << index;
            EXPECT_EQ(frame.size(), kWindow.boundedTo(area.size())) << index;
            if (index == 0)
                EXPECT_EQ(frame.center(), area.center());
            else
                EXPECT_TRUE(frame == previous.translated(kStep, kStep) || frame.topLeft() == area.topLeft())
                    << index;
            previous = frame;
        }
    }
}

TEST(WindowCascade, OnALargeScreenTheFirstWindowsStepAndTheNextStartsAtTheTopLeft) {
    const QRect available(0, 0, 1600, 1000);
    const QRect area = available.marginsRemoved(kDecorations);
    const QRect first = WindowFrames::cascaded(available, kWindow, kDecorations, 0, kStep);
    int stepped = 1;
    while (area.contains(first.translated(kStep * stepped, kStep * stepped)))
        ++stepped;
    for (int index = 1; index < stepped; ++index)
        EXPECT_EQ(WindowFrames::cascaded(available, kWindow, kDecorations, index, kStep),
                  first.translated(kStep * index, kStep * index));
    const QRect restart = WindowFrames::cascaded(available, kWindow, kDecorations, stepped, kStep);
    EXPECT_EQ(restart.topLeft(), area.topLeft());
    EXPECT_EQ(WindowFrames::cascaded(available, kWindow, kDecorations, stepped + 1, kStep),
              restart.translated(kStep, kStep));
    EXPECT_GE(stepped, 5);
}

// Windows opened one after another, some closed in between and others opened again: none ever
// lands where an open one stands, and while the area has room for another place, each stays
// within it. Where the area holds only one place (a window as large as the screen), the next
// goes on past its edge rather than hide the others whole.
TEST(WindowCascade, NoWindowTakesThePlaceOfAnOpenOne) {
    for (const auto& screen : kScreens) {
        SCOPED_TRACE(screen.name);
        const QRect area = screen.available.marginsRemoved(kDecorations);
        const QSize size = kWindow.boundedTo(area.size());
        // The places a cascaded window can have within the area.
        const int places =
            ((area.width() - size.width()) / kStep + 1) * ((area.height() - size.height()) / kStep + 1);
        QList<QPoint> open;
        const auto openOne = [&](int round) {
            const QRect cascaded =
                WindowFrames::cascaded(screen.available, kWindow, kDecorations, int(open.size()), kStep);
            const QRect frame = WindowFrames::clearOf(cascaded, open, screen.available, kDecorations, kStep);
            EXPECT_FALSE(open.contains(frame.topLeft())) << round;
            EXPECT_EQ(frame.size(), cascaded.size()) << round;
            if (open.size() < places / 2) {
                EXPECT_TRUE(area.contains(frame)) << round;
            }
            open.append(frame.topLeft());
        };
        for (int round = 0; round < 40; ++round)
            openOne(round);
        // Closing some in the middle frees places the cascade's index no longer points at.
        for (int closed = 0; closed < 10; ++closed)
            open.removeAt(open.size() / 2);
        for (int round = 40; round < 60; ++round)
            openOne(round);
    }
}

// Stored frames stand as they are, unless an open window stands exactly there: one landing on
// another goes on along the cascade, past the ones already there.
TEST(WindowCascade, AStoredFrameOnAnOpenWindowGoesOnAlongTheCascade) {
    const QRect available(0, 0, 1600, 1000);
    const QRect area = available.marginsRemoved(kDecorations);
    const QRect stored(100, 200, 900, 600);
    EXPECT_EQ(WindowFrames::clearOf(stored, {QPoint(101, 200)}, available, kDecorations, kStep), stored);
    EXPECT_EQ(WindowFrames::clearOf(stored, {stored.topLeft()}, available, kDecorations, kStep),
              stored.translated(kStep, kStep));
    EXPECT_EQ(WindowFrames::clearOf(stored, {stored.topLeft(), stored.topLeft() + QPoint(kStep, kStep)},
                                    available, kDecorations, kStep),
              stored.translated(2 * kStep, 2 * kStep));
    // At the area's bottom right the cascade starts again at its top left.
    const QRect corner(QPoint(), stored.size());
    const QRect last = corner.translated(area.bottomRight() - corner.bottomRight());
    EXPECT_EQ(WindowFrames::clearOf(last, {last.topLeft()}, available, kDecorations, kStep).topLeft(),
              area.topLeft());
    // With every place down from the top left taken, it starts again one step further right.
    QList<QPoint> taken = {last.topLeft()};
    for (QRect place(area.topLeft(), stored.size()); area.contains(place); place.translate(kStep, kStep))
        taken.append(place.topLeft());
    EXPECT_EQ(WindowFrames::clearOf(last, taken, available, kDecorations, kStep).topLeft(),
              area.topLeft() + QPoint(kStep, 0));
}

// A panel shown for the first time: beside the window where the screen has room, else over the
// window's right edge below its menu bar and toolbar; on the screen in every case.
TEST(PanelPlacement, BesideTheWindowWhereThereIsRoomElseBelowItsMenuBarAndToolbar) {
    const QRect available(0, 27, 1920, 1053);
    const QMargins decorations(1, 24, 1, 1);
    const QSize panel(260, 480);
    enum class Side { right, left, inside };
    const struct {
        const char* name;
        QRect window;
        Side side;
    } cases[] = {
        {"window at the left", {100, 100, 1100, 700}, Side::right},
        {"window at the right", {700, 100, 1100, 700}, Side::left},
        {"window filling the screen", {0, 27, 1920, 1053}, Side::inside},
        {"window wider than the room on either side", {200, 200, 1600, 700}, Side::inside},
        {"window low on the screen", {100, 900, 1100, 700}, Side::right},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const int keepClearBottom = c.window.top() + 24 + 70; // title bar, menu bar and toolbar
        const QRect placed = WindowFrames::beside(panel, decorations, c.window, keepClearBottom, available);
        const QRect frame = placed.marginsAdded(decorations);
        EXPECT_EQ(placed.size(), panel);
        EXPECT_TRUE(available.contains(frame));
        const QRect chrome(c.window.left(), c.window.top(), c.window.width(),
                           keepClearBottom - c.window.top() + 1);
        EXPECT_FALSE(frame.intersects(chrome));
        switch (c.side) {
        case Side::right:
            EXPECT_GT(frame.left(), c.window.right());
            EXPECT_EQ(frame.top(),
                      std::clamp(c.window.top(), available.top(), available.bottom() - frame.height() + 1));
            break;
        case Side::left:
            EXPECT_LT(frame.right(), c.window.left());
            EXPECT_EQ(frame.top(), c.window.top());
            break;
        case Side::inside:
            EXPECT_TRUE(c.window.contains(frame.center()));
            EXPECT_GT(frame.top(), keepClearBottom);
            break;
        }
    }
}

// A screen too low for the panel below the toolbar: the panel stays on the screen, as large as
// the screen allows.
TEST(PanelPlacement, APanelLargerThanTheScreenIsCutToIt) {
    const QRect available(0, 0, 800, 400);
    const QMargins decorations(1, 24, 1, 1);
    const QRect placed =
        WindowFrames::beside(QSize(452, 560), decorations, QRect(0, 0, 800, 400), 100, available);
    EXPECT_TRUE(available.contains(placed.marginsAdded(decorations)));
    EXPECT_EQ(placed.height(), 400 - 25);
}
