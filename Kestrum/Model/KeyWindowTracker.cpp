/*
 * Holds the key window's model and id, which are set by separate calls and announced by separate
 * signals.
 */
#include "Kestrum/Model/KeyWindowTracker.h"

#include "Kestrum/Model/WindowModel.h"

#include <QCoreApplication>

KeyWindowTracker::KeyWindowTracker(QObject* parent) : QObject(parent) {}

KeyWindowTracker& KeyWindowTracker::shared() {
    // The first call must come after the application object is made, which then owns the tracker.
    static KeyWindowTracker* instance = new KeyWindowTracker(qApp);
    return *instance;
}

WindowModel* KeyWindowTracker::keyModel() const {
    return m_keyModel.data();
}

void KeyWindowTracker::setKeyModel(WindowModel* model) {
    m_keyModel = model;
    emit keyModelChanged();
}

void KeyWindowTracker::setKeyModelID(const std::optional<QUuid>& id) {
    if (m_keyModelID == id)
        return;
    m_keyModelID = id;
    emit keyModelIDChanged();
}
