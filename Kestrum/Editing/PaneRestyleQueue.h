#pragma once

#include "Kestrum/Editing/TextViewSizing.h"

#include <QPointer>
#include <QTimer>
#include <QWidget>
#include <QWindow>

#include <vector>

// Hands panes the colours and font in use after a change of them. A pane that shows a line
// longer than kLongLineBytes lays that line out again at its next paint, which cannot be split
// or moved off the main thread (about half a second for 20 MB of ASCII, one to two seconds for
// text beyond it): such panes are restyled one per turn of the event loop, each painted before
// the next, the active window's first, so that input is answered between them and no stretch
// is longer than one pane's layout. Every other pane is restyled at once.
class PaneRestyleQueue {
public:
    // Made with the first pane, so that it knows the order in which windows were last active.
    static PaneRestyleQueue& shared();

    // Restyles `parts`, the parts of `pane`, now or at its turn, with the colours and font in use
    // then: a pane still waiting when they change again is restyled once, with the last ones,
    // and a pane destroyed before its turn is passed over.
    void restyle(QWidget* pane, PaneParts& parts);

private:
    PaneRestyleQueue();

    struct Waiting {
        QPointer<QWidget> pane;
        PaneParts* parts = nullptr;
    };

    // How long ago the pane's window was last active: 0 for the active one.
    size_t recency(const QWidget* pane) const;
    void restyleAndPaint(PaneParts& parts);
    void takeTurn();

    std::vector<Waiting> m_waiting;
    // The windows that had the focus, the latest first.
    std::vector<QPointer<QWindow>> m_recentWindows;
    // A pane was laid out again since the last turn began.
    bool m_laidOut = false;
    // Fires once the window system's events that wait have been handled: a timer, not a queued
    // call, which would come before them.
    QTimer* m_turn = nullptr;
};
