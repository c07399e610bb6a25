/*
 * Wraps one content widget in a window that remembers its geometry in a settings store. make()
 * chooses the starting geometry while the window is still hidden and returns it unshown and
 * without a parent; after that, each move or resize while visible goes through keepFrame() into
 * the store, which is held by reference and must outlive the window.
 */
#include "Kestrum/App/FrameKeepingWindow.h"

#include "Kestrum/Platform/WindowFrames.h"

#include <QGuiApplication>
#include <QMoveEvent>
#include <QResizeEvent>
#include <QScreen>
#include <QSettings>
#include <QVBoxLayout>

#include <optional>

FrameKeepingWindow::FrameKeepingWindow(QSettings& store, QString frameName)
    : m_store(store), m_frameName(std::move(frameName)) {}

FrameKeepingWindow* FrameKeepingWindow::make(QSettings& store, const QString& frameName, const QString& title,
                                             QWidget* content, QSize minimum, QSize firstSize) {
    auto* window = new FrameKeepingWindow(store, frameName);
    window->setWindowTitle(title);
    window->setMinimumSize(minimum);
    auto* layout = new QVBoxLayout(window);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->addWidget(content);
    if (const std::optional<QRect> frame = WindowFrames::stored(store, frameName)) {
        window->setGeometry(WindowFrames::fittedToScreen(*frame, {}, minimum));
        // Fitted without its decorations, which the desktop tells only once it has framed it.
        window->winId();
        // windowHandle() is null until the native window exists, which the winId() call brings
        // about.
        WindowFrames::refitOnceFramed(*window->windowHandle(), minimum,
                                      [window](const QRect& fitted) { window->setGeometry(fitted); });
    } else {
        QRect first(QPoint(), firstSize);
        if (const QScreen* screen = QGuiApplication::primaryScreen())
            first.moveCenter(screen->availableGeometry().center());
        window->setGeometry(first);
    }
    return window;
}

void FrameKeepingWindow::moveEvent(QMoveEvent* event) {
    QWidget::moveEvent(event);
    keepFrame();
}

void FrameKeepingWindow::resizeEvent(QResizeEvent* event) {
    QWidget::resizeEvent(event);
    keepFrame();
}

void FrameKeepingWindow::keepFrame() {
    // Geometry set while hidden, as in make(), is not written, so a default position is not stored
    // as the user's choice.
    if (isVisible())
        WindowFrames::store(m_store, m_frameName, geometry());
}
