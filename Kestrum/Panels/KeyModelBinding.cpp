/*
 * Keeps a palette's content and title in step with the key window's model. A change of key model,
 * a new document location and the end of the model all lead through follow() or deliverTitle(),
 * and a title equal to the last one delivered is not sent again.
 */
#include "Kestrum/Panels/KeyModelBinding.h"

#include "Kestrum/Model/KeyWindowTracker.h"
#include "Kestrum/Model/WindowModel.h"
#include "Kestrum/Panels/PanelStyle.h"

KeyModelBinding::KeyModelBinding(KeyWindowTracker& tracker, QString baseTitle,
                                 std::function<void(const QString&)> updateTitle,
                                 std::function<void(WindowModel*)> rebind, QObject* parent)
    : QObject(parent), m_tracker(tracker), m_baseTitle(std::move(baseTitle)),
      m_updateTitle(std::move(updateTitle)), m_rebind(std::move(rebind)) {
    connect(&m_tracker, &KeyWindowTracker::keyModelChanged, this, [this] { follow(); });
    // Runs m_rebind before the constructor returns, with null when no model is key, so whatever it
    // captures must be ready by then.
    follow();
}

WindowModel* KeyModelBinding::model() const {
    return m_model;
}

QString KeyModelBinding::title() const {
    return PanelStyle::paletteTitle(m_baseTitle, m_model);
}

void KeyModelBinding::shown() {
    m_shown = true;
    deliverTitle();
}

void KeyModelBinding::follow() {
    WindowModel* key = m_tracker.keyModel();
    // Comparing models is not enough: m_model is null at the start and after its model dies, so a
    // null key would look unchanged and m_rebind would miss it.
    if (!m_bound || key != m_model) {
        m_bound = true;
        for (const QMetaObject::Connection& connection : m_modelConnections)
            disconnect(connection);
        m_modelConnections.clear();
        m_model = key;
        if (m_model) {
            m_modelConnections.append(
                connect(m_model, &WindowModel::documentURLChanged, this, [this] { deliverTitle(); }));
            // The tracker holds the model weakly and does not announce its end.
            m_modelConnections.append(connect(m_model, &QObject::destroyed, this, [this] {
                m_bound = false;
                follow();
            }));
        }
        if (m_rebind)
            m_rebind(m_model);
    }
    deliverTitle();
}

void KeyModelBinding::deliverTitle() {
    if (!m_shown || !m_updateTitle)
        return;
    const QString current = title();
    // The optional starts without a value, so the first title always differs.
    if (m_deliveredTitle == current)
        return;
    m_deliveredTitle = current;
    m_updateTitle(current);
}
