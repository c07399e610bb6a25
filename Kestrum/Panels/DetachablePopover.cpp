/*
 * Shows a content widget in a popup under an anchor and moves it into a window when the popup is
 * dragged away. A long enough drag makes the frame emit tearOffRequested, and tearOff then gets
 * the window, closes the frame as detached and shows the window in its place. The frame's closed
 * signal leads to popoverDidClose, which keeps the presentation going if the controller's own
 * window has taken over and ends it otherwise. The controller holds its widgets weakly, so one
 * deleted elsewhere reads as null.
 */
#include "Kestrum/Panels/DetachablePopover.h"

#include <QApplication>
#include <QCloseEvent>
#include <QMouseEvent>
#include <QScreen>
#include <QVBoxLayout>

#include <algorithm>

namespace {

// Runs a callback when its window is about to close; deleting it removes the registration.
class CloseObserver : public QObject {
    Q_OBJECT
public:
    // The window is also the parent, so an observer still registered goes when the window is
    // deleted.
    CloseObserver(QWidget* window, std::function<void()> onClose)
        : QObject(window), m_onClose(std::move(onClose)) {
        window->installEventFilter(this);
    }

protected:
    bool eventFilter(QObject* watched, QEvent* event) override {
        if (event->type() == QEvent::Close && watched == parent() && m_onClose)
            m_onClose();
        // The event is passed on, so the window still handles its own close after the callback.
        return false;
    }

private:
    std::function<void()> m_onClose;
};

// How far the popup must be dragged before it comes off: well past a click's jitter.
int tearOffDistance() {
    return QApplication::startDragDistance() * 3;
}

} // namespace

DetachablePopoverFrame::DetachablePopoverFrame(QWidget* content, QWidget* host) : QFrame(host, Qt::Popup) {
    setFrameShape(QFrame::StyledPanel);
    // The controller disposes of the frame with deleteLater once it has closed; deletion on close
    // would take that over.
    setAttribute(Qt::WA_DeleteOnClose, false);
    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    // The layout makes the content a child of the frame, which deletes it too unless a window has
    // taken it over by then.
    layout->addWidget(content);
}

void DetachablePopoverFrame::closeAsDetached() {
    // Set before close(), because closeEvent reads it while that call runs.
    m_detaching = true;
    close();
}

void DetachablePopoverFrame::mousePressEvent(QMouseEvent* event) {
    if (event->button() == Qt::LeftButton && rect().contains(event->position().toPoint())) {
        m_pressGlobal = event->globalPosition().toPoint();
        m_dragOffset = {};
        event->accept();
        return;
    }
    // A press outside closes the popup, as QWidget does for every popup.
    QFrame::mousePressEvent(event);
}

void DetachablePopoverFrame::mouseMoveEvent(QMouseEvent* event) {
    if (!m_pressGlobal || !(event->buttons() & Qt::LeftButton)) {
        QFrame::mouseMoveEvent(event);
        return;
    }
    m_dragOffset = event->globalPosition().toPoint() - *m_pressGlobal;
    // With a start distance of 10 pixels the threshold is 30, so a drag of 20 across and 10 down
    // is just enough.
    if (m_dragOffset.manhattanLength() >= tearOffDistance()) {
        // Forgetting the press first makes one drag ask once: further moves take the early return
        // above.
        m_pressGlobal.reset();
        emit tearOffRequested();
    }
}

void DetachablePopoverFrame::mouseReleaseEvent(QMouseEvent* event) {
    m_pressGlobal.reset();
    QFrame::mouseReleaseEvent(event);
}

void DetachablePopoverFrame::closeEvent(QCloseEvent* event) {
    QFrame::closeEvent(event);
    // A close that was refused is not reported, and a second close event does not emit the signal
    // again.
    if (event->isAccepted() && !m_closeReported) {
        m_closeReported = true;
        emit closed(m_detaching);
    }
}

DetachablePopoverController::DetachablePopoverController(QObject* parent) : QObject(parent) {}

DetachablePopoverController::~DetachablePopoverController() {
    // Nothing we own may call back into a controller that is going away.
    removeWindowCloseObserver();
    if (m_popover) {
        m_popover->disconnect(this);
        delete m_popover.data();
    }
    // The content needs no delete of its own here, since the popup or window that holds it takes
    // it along.
    delete m_detachedWindow.data();
}

// Records and announces the state without opening or closing anything. A show() that replaces a
// popup still up finds the value already true and emits nothing.
void DetachablePopoverController::setIsPresented(bool value) {
    if (m_isPresented == value)
        return;
    m_isPresented = value;
    emit isPresentedChanged();
}

void DetachablePopoverController::setDetachedTitle(const QString& value) {
    if (m_detachedTitle == value)
        return;
    m_detachedTitle = value;
    emit detachedTitleChanged();
}

void DetachablePopoverController::setDetachedMinSize(QSize value) {
    if (m_detachedMinSize == value)
        return;
    m_detachedMinSize = value;
    emit detachedMinSizeChanged();
}

void DetachablePopoverController::show(QWidget* content) {
    if (!m_anchorView || !m_anchorView->isVisible()) {
        delete content;
        return;
    }
    // A popup still shown goes without a word once the new one is up: its close must not end
    // the new presentation.
    QPointer<DetachablePopoverFrame> previous = m_popover;
    if (previous)
        previous->disconnect(this);
    // Likewise an own torn-off window still open now lives on by itself.
    if (m_detachedWindow) {
        removeWindowCloseObserver();
        // The controller lets go of this window here, so the window has to delete itself when it
        // closes.
        m_detachedWindow->setAttribute(Qt::WA_DeleteOnClose);
        m_detachedWindow = nullptr;
    }

    m_content = content;
    auto* frame = new DetachablePopoverFrame(content, m_anchorView->window());
    m_popover = frame;
    connect(frame, &DetachablePopoverFrame::closed, this, [this, frame](bool detached) {
        // A signal from a frame that is no longer the current one is ignored.
        if (frame == m_popover)
            popoverDidClose(detached);
    });
    connect(frame, &DetachablePopoverFrame::tearOffRequested, this, [this, frame] {
        if (frame == m_popover)
            tearOff();
    });
    setIsPresented(true);

    // The size must be settled first, as the centring below uses it.
    frame->adjustSize();
    const QPoint below = m_anchorView->mapToGlobal(QPoint(m_anchorView->width() / 2, m_anchorView->height()));
    QRect geometry(below - QPoint(frame->width() / 2, 0), frame->size());
    if (const QScreen* screen = m_anchorView->screen()) {
        const QRect available = screen->availableGeometry();
        // On a screen from 0 to 1919, a popup 400 wide centred on x = 1900 would start at 1700 and
        // is moved to 1520. For one wider than the screen the inner max keeps the upper bound from
        // falling below the lower, which std::clamp requires, and the left edges line up.
        geometry.moveLeft(std::clamp(geometry.left(), available.left(),
                                     std::max(available.left(), available.right() - geometry.width() + 1)));
    }
    frame->move(geometry.topLeft());
    frame->show();
    if (previous) {
        previous->close();
        // Its signals were disconnected above, so popoverDidClose will not dispose of it.
        previous->deleteLater();
    }
}

void DetachablePopoverController::tearOff() {
    DetachablePopoverFrame* frame = m_popover;
    if (!frame)
        return;
    // Made while the popup is still open, so that the controller's own window can take the content
    // out of it and copy its size. On null the popup simply stays up.
    QWidget* window = makeDetachedWindow(frame);
    if (!window)
        return;
    // The popup goes first: showing another window may close it, and that is no plain close.
    const QPoint position = frame->pos() + frame->dragOffset();
    // This runs popoverDidClose before it returns, which clears m_popover.
    frame->closeAsDetached();
    window->move(position);
    window->show();
    window->raise();
    window->activateWindow();
}

QWidget* DetachablePopoverController::makeDetachedWindow(QWidget* popover) {
    // The provider's answer is final, null included. Its window is not recorded in
    // m_detachedWindow, so popoverDidClose ends the presentation here once the popup has gone.
    if (m_detachedWindowProvider)
        return m_detachedWindowProvider(popover);
    if (!m_content)
        return nullptr;

    auto* window = new QWidget(nullptr, Qt::Window | Qt::CustomizeWindowHint | Qt::WindowTitleHint |
                                            Qt::WindowCloseButtonHint | Qt::WindowMaximizeButtonHint);
    window->setWindowTitle(m_detachedTitle);
    window->setMinimumSize(m_detachedMinSize);
    auto* layout = new QVBoxLayout(window);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->addWidget(m_content);
    // The minimum size still holds: a popup of 400 by 300 with the default minimum of 480 by 220
    // gives a window at least 480 wide.
    window->resize(popover ? popover->size() : m_content->sizeHint());

    // Tearing off again: the earlier window goes on by itself, and its closing no longer
    // reaches this controller.
    removeWindowCloseObserver();
    if (m_detachedWindow)
        m_detachedWindow->setAttribute(Qt::WA_DeleteOnClose);
    m_windowCloseObserver = new CloseObserver(window, [this] { detachedWindowDidClose(); });
    m_detachedWindow = window;
    return window;
}

void DetachablePopoverController::popoverDidClose(bool detached) {
    if (m_popover) {
        m_popover->deleteLater();
        m_popover = nullptr;
    }
    // A detached close with the controller's own window open is a handover, so the content and the
    // presented state stay.
    if (!detached || !m_detachedWindow) {
        m_content = nullptr;
        setIsPresented(false);
    }
}

void DetachablePopoverController::detachedWindowDidClose() {
    removeWindowCloseObserver();
    if (m_detachedWindow) {
        // The window is still handling its close event when the observer calls this, so it must
        // not be deleted on the spot.
        m_detachedWindow->deleteLater();
        m_detachedWindow = nullptr;
    }
    m_content = nullptr;
    setIsPresented(false);
}

void DetachablePopoverController::removeWindowCloseObserver() {
    if (m_windowCloseObserver) {
        // The observer may be running its callback right now, so its deletion is deferred; taking
        // the filter off at once keeps a further close event from reaching it.
        m_windowCloseObserver->parent()->removeEventFilter(m_windowCloseObserver);
        m_windowCloseObserver->deleteLater();
    }
    m_windowCloseObserver = nullptr;
}

#include "DetachablePopover.moc"
