#include "Kestrum/Model/SessionManager.h"

#include "Cinder/PrivateTempDir.h"
#include "Kestrum/Model/Utf8Size.h"
#include "Kestrum/Model/WindowModel.h"
#include "Kestrum/Platform/PreferenceStore.h"

#include <QCoreApplication>
#include <QDateTime>
#include <QDir>
#include <QFile>
#include <QJsonArray>
#include <QJsonDocument>
#include <QPointer>
#include <QStandardPaths>

namespace {

struct DecodedStates {
    bool isArray = false;
    QList<WindowState> states;
    int unreadable = 0;
};

DecodedStates decodeStates(const QByteArray& bytes) {
    QJsonParseError error{};
    const QJsonDocument document = QJsonDocument::fromJson(bytes, &error);
    if (error.error != QJsonParseError::NoError || !document.isArray())
        return {};
    DecodedStates decoded{true, {}, 0};
    for (const QJsonValue& element : document.array()) {
        if (std::optional<WindowState> state = WindowState::fromJson(element))
            decoded.states.append(std::move(*state));
        else
            ++decoded.unreadable;
    }
    return decoded;
}

QByteArray encodeStates(const QList<WindowState>& states) {
    QJsonArray array;
    for (const WindowState& state : states)
        array.append(state.toJson());
    return QJsonDocument(array).toJson(QJsonDocument::Compact);
}

bool writeSessionFile(const QList<WindowState>& states) {
    return writePrivateFile(SessionManager::sessionFilePath(), encodeStates(states));
}

// A session file that could not be read whole is copied aside before a save replaces it.
void keepUnreadableCopy(const QString& path) {
    QFile::copy(path, path + QStringLiteral(".unreadable-") +
                          QDateTime::currentDateTime().toString(QStringLiteral("yyyyMMdd-HHmmss")));
}

} // namespace

SessionManager::SessionManager(QObject* parent) : QObject(parent) {
    m_saveTimer.setSingleShot(true);
    connect(&m_saveTimer, &QTimer::timeout, this, &SessionManager::saveSession);
}

SessionManager& SessionManager::shared() {
    static SessionManager* instance = new SessionManager(qApp);
    return *instance;
}

void SessionManager::registerSessionProvider(WindowModel* model, QObject* window) {
    const QUuid id = model->id();
    m_pendingRegistrations.remove(id);
    Provider provider = [model = QPointer<WindowModel>(model),
                         window = QPointer<QObject>(window)]() -> std::optional<WindowState> {
        if (!model || !window)
            return std::nullopt;
        return snapshotState(*model);
    };
    for (auto& entry : m_providers) {
        if (entry.first == id) {
            entry.second = std::move(provider);
            return;
        }
    }
    m_providers.append({id, std::move(provider)});
}

void SessionManager::registerSessionProviderLater(WindowModel* model, QObject* window, int delayMs) {
    const QUuid id = model->id();
    m_pendingRegistrations.insert(id);
    QTimer::singleShot(delayMs, model,
                       [self = QPointer<SessionManager>(this), id, model = QPointer<WindowModel>(model),
                        window = QPointer<QObject>(window)] {
                           // A window closed before its turn stays out of the session.
                           if (self && self->m_pendingRegistrations.remove(id) && model && window)
                               self->registerSessionProvider(model, window);
                       });
}

void SessionManager::removeSessionProvider(const QUuid& id) {
    m_pendingRegistrations.remove(id);
    m_providers.removeIf([&id](const auto& entry) { return entry.first == id; });
}

bool SessionManager::hasSessionProvider(const QUuid& id) const {
    return std::any_of(m_providers.begin(), m_providers.end(),
                       [&id](const auto& entry) { return entry.first == id; });
}

WindowState SessionManager::snapshotState(const WindowModel& model) {
    WindowState state;
    state.jsonInput = model.jsonInput();
    state.filterText = model.filterText();
    state.outputText = model.outputText();
    state.isError = model.isError();
    state.isCompact = model.isCompact();
    state.isRaw = model.isRaw();
    if (const std::optional<QRectF> frame = model.windowFrame())
        state.frame = *frame;
    state.history = model.history();
    state.sortKeys = model.sortKeys();
    state.indent = model.indent();
    state.inputMode = model.inputMode();
    state.variables = model.variables();
    state.showsDebugPane = model.showsDebugPane();
    state.documentURL = model.documentURL();
    state.splitFraction = model.splitFraction();
    state.projectURL = model.projectURL();
    state.projectBookmark = model.projectBookmark();
    state.projectDirty = model.isProjectDirty();
    return state;
}

QString SessionManager::sessionFilePath() {
    const QString folder =
        QStandardPaths::writableLocation(QStandardPaths::GenericDataLocation) + QStringLiteral("/Kestrum");
    QDir().mkpath(folder);
    return folder + QStringLiteral("/session.json");
}

QList<WindowState> SessionManager::collectStates() const {
    QList<WindowState> states;
    for (const auto& entry : m_providers) {
        if (std::optional<WindowState> state = entry.second())
            states.append(trimmedForStorage(std::move(*state)));
    }
    return states;
}

WindowState SessionManager::trimmedForStorage(WindowState state) {
    if (utf8ByteCount(state.jsonInput) > kLargeTextByteLimit) {
        state.jsonInput.clear();
        state.outputText.clear();
        state.isError = false;
    } else if (utf8ByteCount(state.outputText) > kLargeTextByteLimit) {
        state.outputText.clear();
        state.isError = false;
    }
    return state;
}

void SessionManager::saveSession() {
    m_saveTimer.stop();
    emit sessionSaved(writeSessionFile(collectStates()));
}

void SessionManager::scheduleSessionSave(double delaySeconds) {
    m_saveTimer.start(int(delaySeconds * 1000));
}

QList<WindowState> SessionManager::loadSessionStates() {
    const QString path = sessionFilePath();
    QFile file(path);
    if (file.open(QIODevice::ReadOnly)) {
        const DecodedStates decoded = decodeStates(file.readAll());
        file.close();
        if (!decoded.isArray || decoded.unreadable > 0)
            keepUnreadableCopy(path);
        if (decoded.isArray)
            return decoded.states;
    }

    const std::unique_ptr<QSettings> preferences = PreferenceStore::open();
    const QVariant legacy = preferences->value(legacyDefaultsKey());
    if (!legacy.isValid())
        return {};
    const DecodedStates decoded = decodeStates(legacy.toByteArray());
    if (!decoded.isArray)
        return {};
    // An entry with a state that does not read stays, so nothing of it is lost.
    if (decoded.unreadable == 0)
        preferences->remove(legacyDefaultsKey());
    QList<WindowState> trimmed;
    for (const WindowState& state : decoded.states)
        trimmed.append(trimmedForStorage(state));
    writeSessionFile(trimmed);
    return decoded.states;
}
