/*
 * Joins one model and its view to a top-level window that passes activation and closing on to the
 * window manager, which can refuse the close.
 */
#include "Kestrum/App/DocumentWindow.h"

#include "Kestrum/App/WindowManager.h"
#include "Kestrum/Model/AppSettings.h"
#include "Kestrum/Model/WindowModel.h"
#include "Kestrum/Window/ContentView.h"

#include <QCloseEvent>

DocumentWindow::DocumentWindow(WindowManager& manager, std::unique_ptr<WindowModel> model)
    : m_manager(manager), m_model(std::move(model)),
      m_contentView(new ContentView(*m_model, AppSettings::shared(), this)) {
    setAttribute(Qt::WA_DeleteOnClose);
    setCentralWidget(m_contentView);
}

DocumentWindow::~DocumentWindow() {
    // The view refers to the model, so it goes first.
    delete takeCentralWidget();
}

bool DocumentWindow::event(QEvent* event) {
    if (event->type() == QEvent::WindowActivate)
        m_manager.windowDidBecomeKey(this);
    return QMainWindow::event(event);
}

void DocumentWindow::closeEvent(QCloseEvent* event) {
    // The window outlives its accepted close until Qt's deferred deletion, so a second close event
    // in between must not reach the manager again.
    if (m_closed)
        return;
    if (!m_manager.windowShouldClose(this)) {
        event->ignore();
        return;
    }
    m_closed = true;
    m_manager.windowWillClose(this);
    event->accept();
}
