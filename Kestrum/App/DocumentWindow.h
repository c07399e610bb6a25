#pragma once

#include <QMainWindow>

#include <memory>

class ContentView;
class WindowManager;
class WindowModel;

// A document window: hosts the ContentView of its own WindowModel, which it owns, and asks
// its window manager before it closes and tells it when it becomes the active window.
// Deletes itself once closed.
class DocumentWindow : public QMainWindow {
    Q_OBJECT

public:
    DocumentWindow(WindowManager& manager, std::unique_ptr<WindowModel> model);
    ~DocumentWindow() override;

    WindowModel& model() const { return *m_model; }
    ContentView& contentView() const { return *m_contentView; }

protected:
    bool event(QEvent* event) override;
    void closeEvent(QCloseEvent* event) override;

private:
    WindowManager& m_manager;
    std::unique_ptr<WindowModel> m_model;
    ContentView* m_contentView;
    bool m_closed = false;
};
