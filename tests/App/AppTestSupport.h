#pragma once

#include "Kestrum/Model/SessionManager.h"
#include "Kestrum/Model/WindowState.h"
#include "tests/support/TestSupport.h"

#include <QAbstractButton>
#include <QApplication>
#include <QFile>
#include <QFileDialog>
#include <QJsonArray>
#include <QJsonDocument>
#include <QLineEdit>
#include <QMessageBox>
#include <QPointer>
#include <QProcess>
#include <QTimer>

#include <functional>

namespace apptest {

// Answers the modal dialogs that come up, one answer per dialog, in order.
class ModalAnswerer {
public:
    using Answer = std::function<void(QWidget*)>;

    explicit ModalAnswerer(QList<Answer> answers) : m_answers(std::move(answers)) {
        m_timer.setInterval(20);
        QObject::connect(&m_timer, &QTimer::timeout, [this] {
            QWidget* modal = QApplication::activeModalWidget();
            if (!modal || modal == m_last || m_answers.isEmpty())
                return;
            m_last = modal;
            m_answers.takeFirst()(modal);
        });
        m_timer.start();
    }
    bool allAnswered() const { return m_answers.isEmpty(); }
    // For boxes shown without a nested event loop: runs the loop until every answer is given.
    bool waitUntilAllAnswered() const {
        return testsupport::waitFor([this] { return allAnswered(); });
    }

private:
    QTimer m_timer;
    QList<Answer> m_answers;
    QPointer<QWidget> m_last;
};

// Accepts an open panel with `path`, typed into its name field as a user types it: selectFile
// leaves a field that has the keyboard focus alone, and the panel's field takes the focus as it
// opens, so a panel answered after its first events would be accepted with no name and stay up.
inline void acceptPanelWith(QFileDialog* panel, const QString& path) {
    if (auto* nameField = panel->findChild<QLineEdit*>(QStringLiteral("fileNameEdit")))
        nameField->setText(path);
    else
        panel->selectFile(path);
    QMetaObject::invokeMethod(panel, "accept");
}

// Clicks the message box's button titled `title`, noting the box's texts first.
inline ModalAnswerer::Answer clickButton(const QString& title, QString* text = nullptr,
                                         QString* informativeText = nullptr) {
    return [=](QWidget* modal) {
        auto* box = qobject_cast<QMessageBox*>(modal);
        if (!box)
            return;
        if (text)
            *text = box->text();
        if (informativeText)
            *informativeText = box->informativeText();
        for (QAbstractButton* button : box->buttons())
            if (button->text() == title)
                button->click();
    };
}

inline void writeSession(const QList<WindowState>& states) {
    QJsonArray array;
    for (const WindowState& state : states)
        array.append(state.toJson());
    QFile file(SessionManager::sessionFilePath());
    file.open(QIODevice::WriteOnly);
    file.write(QJsonDocument(array).toJson());
}

inline QList<WindowState> readSessionFile() {
    QFile file(SessionManager::sessionFilePath());
    if (!file.open(QIODevice::ReadOnly))
        return {};
    QList<WindowState> states;
    for (const QJsonValue& value : QJsonDocument::fromJson(file.readAll()).array())
        if (std::optional<WindowState> state = WindowState::fromJson(value))
            states.append(*state);
    return states;
}

// The inputs of the stored session's windows, sorted.
inline QStringList sessionInputs() {
    QStringList inputs;
    for (const WindowState& state : readSessionFile())
        inputs.append(state.jsonInput);
    inputs.sort();
    return inputs;
}

// A launch that does not start, started by the caller: it says why on standard error
// (`expected`), then in an alert that keeps it up until a SIGTERM ends it.
struct RefusedLaunch {
    QByteArray err;
    // Whether it was still up a moment after saying why (its alert showing).
    bool stayedUp = false;
    // Once the SIGTERM ended it; -1 when it did not end by itself.
    int exitCode = -1;
};
inline RefusedLaunch refusedLaunch(QProcess& process, const QByteArray& expected, int timeoutMs = 60000) {
    RefusedLaunch refused;
    testsupport::waitFor(
        [&] {
            refused.err += process.readAllStandardError();
            return refused.err.contains(expected) || process.state() == QProcess::NotRunning;
        },
        timeoutMs);
    refused.stayedUp = !process.waitForFinished(1000);
    process.terminate();
    if (process.waitForFinished(20000) && process.exitStatus() == QProcess::NormalExit)
        refused.exitCode = process.exitCode();
    else
        process.kill();
    refused.err += process.readAllStandardError();
    return refused;
}

inline WindowState stateWith(const QString& input, const QString& filter, const QRectF& frame) {
    WindowState state;
    state.jsonInput = input;
    state.filterText = filter;
    state.frame = frame;
    return state;
}

} // namespace apptest
