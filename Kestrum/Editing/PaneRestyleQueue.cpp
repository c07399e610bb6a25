#include "Kestrum/Editing/PaneRestyleQueue.h"

#include "Kestrum/Editing/PaneStyle.h"

#include <Qsci/qsciscintilla.h>

#include <QGuiApplication>

#include <algorithm>

namespace {

// Whether the pane is drawn now: a minimized or hidden window lays its panes out when shown.
bool isPainted(const QsciScintilla* view) {
    return view->isVisible() && !view->window()->isMinimized();
}

// Whether the pane draws a line longer than kLongLineBytes: the editor lays out only the lines
// in view.
bool showsLongLine(QsciScintilla* view) {
    const long first = view->SendScintilla(QsciScintilla::SCI_GETFIRSTVISIBLELINE);
    const long count = view->SendScintilla(QsciScintilla::SCI_LINESONSCREEN);
    for (long line = first; line <= first + count; ++line) {
        const long documentLine = view->SendScintilla(QsciScintilla::SCI_DOCLINEFROMVISIBLE, line);
        if (view->SendScintilla(QsciScintilla::SCI_LINELENGTH, documentLine) > kLongLineBytes)
            return true;
    }
    return false;
}

bool isLongToLayOut(QsciScintilla* view) {
    return isPainted(view) && showsLongLine(view);
}

} // namespace

PaneRestyleQueue& PaneRestyleQueue::shared() {
    static PaneRestyleQueue queue;
    return queue;
}

PaneRestyleQueue::PaneRestyleQueue() : m_turn(new QTimer(qApp)) {
    m_turn->setSingleShot(true);
    m_turn->setInterval(0);
    QObject::connect(m_turn, &QTimer::timeout, m_turn, [this] { takeTurn(); });
    QObject::connect(qApp, &QGuiApplication::focusWindowChanged, qApp, [this](QWindow* window) {
        std::erase_if(m_recentWindows,
                      [&](const QPointer<QWindow>& recent) { return !recent || recent == window; });
        if (window)
            m_recentWindows.insert(m_recentWindows.begin(), window);
    });
}

size_t PaneRestyleQueue::recency(const QWidget* pane) const {
    const QWindow* window = pane->window()->windowHandle();
    const auto found = std::ranges::find(m_recentWindows, window);
    return size_t(found - m_recentWindows.begin());
}

void PaneRestyleQueue::restyle(QWidget* pane, PaneParts& parts) {
    if (std::ranges::any_of(m_waiting, [&](const Waiting& waiting) { return waiting.pane == pane; }))
        return;
    // A pane that draws with these already has nothing to lay out again, and takes no turn.
    if (parts.appearance == currentPaneColors())
        return;
    if (!isLongToLayOut(parts.textView)) {
        applyPaneAppearance(parts, currentPaneColors());
        return;
    }
    if (m_laidOut || recency(pane) != 0) {
        m_waiting.push_back({pane, &parts});
        m_turn->start();
        return;
    }
    restyleAndPaint(parts);
}

// The layout the new styles ask for is made now, and the next pane waits for the next turn.
void PaneRestyleQueue::restyleAndPaint(PaneParts& parts) {
    applyPaneAppearance(parts, currentPaneColors());
    parts.textView->viewport()->repaint();
    m_laidOut = true;
    m_turn->start();
}

void PaneRestyleQueue::takeTurn() {
    m_laidOut = false;
    std::erase_if(m_waiting, [](const Waiting& waiting) { return !waiting.pane; });
    while (!m_waiting.empty()) {
        // The first of the panes of the window active last.
        const auto next = std::ranges::min_element(
            m_waiting, {}, [this](const Waiting& waiting) { return recency(waiting.pane); });
        const Waiting waiting = *next;
        m_waiting.erase(next);
        if (!isLongToLayOut(waiting.parts->textView)) {
            applyPaneAppearance(*waiting.parts, currentPaneColors());
            continue;
        }
        restyleAndPaint(*waiting.parts);
        return;
    }
}
