#pragma once

#include "Kestrum/Model/KeyWindowTracker.h"

#include <QWidget>

#include <functional>

class KeyModelBinding;
class QStackedLayout;
class WindowModel;

// The content of a palette that follows the key document window: a page bound to the key
// model, or "No document" while there is none, titled "<base> — <file name>".
class KeyModelPanel : public QWidget {
    Q_OBJECT
public:
    QString title() const;
    QWidget* placeholder() const { return m_placeholder; }

protected:
    KeyModelPanel(QString baseTitle, std::function<void(const QString&)> updateTitle,
                  KeyWindowTracker& tracker, QWidget* parent);

    // Adds the page and starts following the key model: `bind` is called with every model that
    // becomes key (null: none), and the page shows while there is one. Called once, at the end of
    // the subclass's constructor.
    void follow(QWidget* page, std::function<void(WindowModel*)> bind);

    void showEvent(QShowEvent* event) override;

private:
    QString m_baseTitle;
    std::function<void(const QString&)> m_updateTitle;
    KeyWindowTracker& m_tracker;
    QStackedLayout* m_stack;
    QWidget* m_placeholder;
    KeyModelBinding* m_binding = nullptr;
};
