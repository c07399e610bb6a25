#pragma once

#include <QObject>
#include <QPointer>

#include <functional>
#include <optional>

class KeyWindowTracker;
class WindowModel;

// What a palette's content needs of the key document window: the key model, a call whenever
// another model (or none) becomes key, and the palette title "<base> — <file name>", delivered
// once the content is first shown and again whenever it changes, also when the key window's
// document location changes.
class KeyModelBinding : public QObject {
    Q_OBJECT
public:
    KeyModelBinding(KeyWindowTracker& tracker, QString baseTitle,
                    std::function<void(const QString&)> updateTitle, std::function<void(WindowModel*)> rebind,
                    QObject* parent);

    WindowModel* model() const;
    QString title() const;
    // The content is on screen for the first time: from now on the title is delivered.
    void shown();

private:
    void follow();
    void deliverTitle();

    KeyWindowTracker& m_tracker;
    QString m_baseTitle;
    std::function<void(const QString&)> m_updateTitle;
    std::function<void(WindowModel*)> m_rebind;
    QPointer<WindowModel> m_model;
    QList<QMetaObject::Connection> m_modelConnections;
    bool m_bound = false; // m_model is the model last handed to m_rebind
    bool m_shown = false;
    std::optional<QString> m_deliveredTitle;
};
