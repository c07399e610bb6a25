#pragma once

#include <QFrame>
#include <QObject>
#include <QPointer>
#include <QSize>
#include <QString>

#include <functional>
#include <optional>

// The popup frame of a DetachablePopoverController: closes on a click outside or Escape, and
// is torn off by dragging its background away.
class DetachablePopoverFrame : public QFrame {
    Q_OBJECT
public:
    // `host`: the window the popup hangs from, which the boxes and file panels asked for from
    // the content belong to (dialogParent).
    DetachablePopoverFrame(QWidget* content, QWidget* host);

    // The offset of the last drag from where it started; where the torn-off window goes.
    QPoint dragOffset() const { return m_dragOffset; }
    // Closes the frame as a tear-off: `closed` then tells `detached` true.
    void closeAsDetached();

signals:
    // The frame has closed; `detached` is true when it closed by being torn off into a window.
    void closed(bool detached);
    // The user dragged the frame away far enough to tear it off.
    void tearOffRequested();

protected:
    void mousePressEvent(QMouseEvent* event) override;
    void mouseMoveEvent(QMouseEvent* event) override;
    void mouseReleaseEvent(QMouseEvent* event) override;
    void closeEvent(QCloseEvent* event) override;

private:
    std::optional<QPoint> m_pressGlobal;
    QPoint m_dragOffset;
    bool m_detaching = false;
    bool m_closeReported = false;
};

// Shows a content widget in a popup under a toolbar button and lets the user tear it off into
// a window: the controller's own window, or one that the owner supplies through
// `detachedWindowProvider` (the document window hands over to a floating palette that way).
// `isPresented` tells the toolbar whether to tint its button.
//
// Showing again closes the popup already shown, and a late close from a popup that is no
// longer current changes nothing. Tearing off again lets the earlier own window go on its own:
// its closing no longer touches this controller.
class DetachablePopoverController : public QObject {
    Q_OBJECT
public:
    // Given the popup being torn off, a window to show in its place, or null to refuse.
    using WindowProvider = std::function<QWidget*(QWidget* popover)>;

    explicit DetachablePopoverController(QObject* parent = nullptr);
    ~DetachablePopoverController() override;

    bool isPresented() const { return m_isPresented; }
    void setIsPresented(bool value);
    const QString& detachedTitle() const { return m_detachedTitle; }
    void setDetachedTitle(const QString& value);
    QSize detachedMinSize() const { return m_detachedMinSize; }
    void setDetachedMinSize(QSize value);

    const WindowProvider& detachedWindowProvider() const { return m_detachedWindowProvider; }
    void setDetachedWindowProvider(WindowProvider provider) {
        m_detachedWindowProvider = std::move(provider);
    }

    // The widget the popup points at (the toolbar button), held weakly.
    QWidget* anchorView() const { return m_anchorView; }
    void setAnchorView(QWidget* anchor) { m_anchorView = anchor; }

    // The popup while it exists, the controller's own torn-off window while it is open, and the
    // content while presented. The owner may close the popup or the window directly.
    DetachablePopoverFrame* popover() const { return m_popover; }
    QWidget* detachedWindow() const { return m_detachedWindow; }
    QWidget* content() const { return m_content; }

    // Shows `content` (taking it over) in a new popup under the anchor. Does nothing, and
    // deletes `content`, while the anchor is gone or not on screen.
    void show(QWidget* content);
    // Tears the shown popup off into a window, as dragging it away does.
    void tearOff();

    // The window for a torn-off popup (the provider's, else the controller's own), or null.
    QWidget* makeDetachedWindow(QWidget* popover);
    // The popup has closed; `detached` when it was torn off into a window.
    void popoverDidClose(bool detached);
    // The controller's own torn-off window is closing.
    void detachedWindowDidClose();

signals:
    void isPresentedChanged();
    void detachedTitleChanged();
    void detachedMinSizeChanged();

private:
    void removeWindowCloseObserver();

    bool m_isPresented = false;
    QString m_detachedTitle;
    QSize m_detachedMinSize{480, 220};
    WindowProvider m_detachedWindowProvider;
    QPointer<QWidget> m_anchorView;
    QPointer<DetachablePopoverFrame> m_popover;
    QPointer<QWidget> m_detachedWindow;
    QPointer<QObject> m_windowCloseObserver;
    QPointer<QWidget> m_content;
};
