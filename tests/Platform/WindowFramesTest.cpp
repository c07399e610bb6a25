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
