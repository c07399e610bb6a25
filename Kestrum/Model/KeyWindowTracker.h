#pragma once

#include <QObject>
#include <QPointer>
#include <QUuid>

#include <optional>

class WindowModel;

// The model of the document window that most recently became key, held weakly, and its id.
// Only the window manager writes it; menus, palettes and command receivers read it.
class KeyWindowTracker : public QObject {
    Q_OBJECT

public:
    explicit KeyWindowTracker(QObject* parent = nullptr);
    static KeyWindowTracker& shared();

    // Nothing before any document window became key, after the last one closed, and once the
    // model is gone.
    WindowModel* keyModel() const;
    const std::optional<QUuid>& keyModelID() const { return m_keyModelID; }

    // Notifies on every assignment.
    void setKeyModel(WindowModel* model);
    // Notifies only when the id differs (two absent ids are equal).
    void setKeyModelID(const std::optional<QUuid>& id);

    // A receiver acting for one window: true only when `modelID` is the key model's id.
    bool isKey(const QUuid& modelID) const { return m_keyModelID && *m_keyModelID == modelID; }

signals:
    void keyModelChanged();
    void keyModelIDChanged();

private:
    QPointer<WindowModel> m_keyModel;
    std::optional<QUuid> m_keyModelID;
};
