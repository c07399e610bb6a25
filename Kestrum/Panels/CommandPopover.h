#pragma once

#include "Cinder/JQOptions.h"
#include "Groundwork/DelayScheduler.h"
#include "Kestrum/Model/AppSettings.h"

#include <QPointer>
#include <QWidget>

#include <functional>

class QLabel;
class QPlainTextEdit;
class QPushButton;
class WindowModel;

// The shell command that reproduces the window's run with the jq executable, live as the
// filter and options change, with a footnote on the engine in use and a Copy button.
class CommandPopover : public QWidget {
    Q_OBJECT
public:
    // `onCopied` runs after every copy.
    CommandPopover(WindowModel* model, std::function<void()> onCopied, QWidget* parent = nullptr);

    WindowModel* model() const;
    // Follows another model; the Copy button's state stays with this view.
    void setModel(WindowModel* model);

    // The command for the model's filter exactly as typed (not trimmed, empty stays empty).
    static QString commandText(const WindowModel& model);
    // The footnote for the engine that runs filters.
    static QString footnote(EngineSelection engine);

    // The action of the Copy button: the command on the clipboard, `onCopied`, then "Copied"
    // for 1.2 seconds.
    void copyCommand();
    bool justCopied() const { return m_justCopied; }
    static constexpr int kCopiedMs = 1200;
    // Test seam: the clock that ends "Copied".
    void setScheduler(DelayScheduler* scheduler) { m_scheduler = scheduler; }

    QPlainTextEdit* commandBox() const { return m_commandBox; }
    QLabel* footnoteLabel() const { return m_footnote; }
    QPushButton* copyButton() const { return m_copyButton; }

private:
    void showCommand();
    void showFootnote();
    void showFont();
    void setJustCopied(bool value);

    QPointer<WindowModel> m_model;
    QList<QMetaObject::Connection> m_modelConnections;
    std::function<void()> m_onCopied;
    bool m_justCopied = false;
    QPlainTextEdit* m_commandBox;
    QLabel* m_footnote;
    QPushButton* m_copyButton;
    TimerDelayScheduler m_timerScheduler{this};
    DelayScheduler* m_scheduler = &m_timerScheduler;
};
