#include "Lanyard/KeychainSecretStore.h"

#include "Lanyard/LanyardIdentity.h"

#include <QCoreApplication>
#include <QDBusArgument>
#include <QDBusConnection>
#include <QDBusMessage>
#include <QDBusMetaType>
#include <QDBusObjectPath>
#include <QStringDecoder>
#include <QThread>
#include <qt6keychain/keychain.h>

#include <atomic>
#include <chrono>
#include <functional>
#include <future>
#include <memory>

namespace {

struct JobOutcome {
    QKeychain::Error error = QKeychain::NoError;
    QString errorString;
    QByteArray data;
};

// The one thread on which every keyring job of the process runs. QtKeychain's jobs need an
// event loop in the thread that starts them, and the Secret Service must never see two of
// our calls at once.
class KeyringThread {
public:
    static KeyringThread& shared() {
        static KeyringThread* instance = [] {
            auto* made = new KeyringThread;
            qAddPostRoutine([] {
                // A job that never answered keeps the thread; it is then left to the exit.
                KeyringThread& thread = shared();
                thread.m_thread.quit();
                if (thread.m_thread.wait(2000))
                    delete thread.m_context;
            });
            return made;
        }();
        return *instance;
    }

    // Runs the job made by `make` on the keyring thread and waits for its end at most
    // `timeoutSeconds`; nothing when it did not end in time.
    std::optional<JobOutcome> run(std::function<QKeychain::Job*()> make, int timeoutSeconds) {
        if (m_abandoned.load() > 0)
            return std::nullopt;
        auto promise = std::make_shared<std::promise<JobOutcome>>();
        std::future<JobOutcome> future = promise->get_future();
        auto waiting = std::make_shared<std::atomic<bool>>(true);
        QMetaObject::invokeMethod(
            m_context,
            [this, make = std::move(make), promise, waiting] {
                QKeychain::Job* job = make();
                job->setAutoDelete(true);
                job->setInsecureFallback(false);
                QObject::connect(job, &QKeychain::Job::finished,
                                 [this, promise, waiting](QKeychain::Job* done) {
                                     JobOutcome outcome{done->error(), done->errorString(), {}};
                                     if (auto* read = qobject_cast<QKeychain::ReadPasswordJob*>(done))
                                         outcome.data = read->binaryData();
                                     promise->set_value(outcome);
                                     if (!waiting->exchange(false))
                                         m_abandoned.fetch_sub(1);
                                 });
                job->start();
            },
            Qt::QueuedConnection);
        if (future.wait_for(std::chrono::seconds(timeoutSeconds)) == std::future_status::ready)
            return future.get();
        if (!waiting->exchange(false))
            return future.get(); // answered just now
        m_abandoned.fetch_add(1);
        return std::nullopt;
    }

    // Runs `call` on the keyring thread, waiting at most `timeoutSeconds`; nothing when it
    // did not end in time.
    template <typename Result> std::optional<Result> call(std::function<Result()> call, int timeoutSeconds) {
        std::optional<Result> result;
        auto done = std::make_shared<std::promise<Result>>();
        std::future<Result> future = done->get_future();
        QMetaObject::invokeMethod(
            m_context, [call = std::move(call), done] { done->set_value(call()); }, Qt::QueuedConnection);
        if (future.wait_for(std::chrono::seconds(timeoutSeconds)) == std::future_status::ready)
            result = future.get();
        return result;
    }

private:
    KeyringThread() {
        m_thread.setObjectName(QStringLiteral("Keyring"));
        m_context = new QObject;
        m_context->moveToThread(&m_thread);
        m_thread.start();
    }

    QThread m_thread;
    QObject* m_context = nullptr;
    // Jobs whose callers gave up waiting and that have not ended yet (briefly -1 when one
    // ends before its caller has counted it).
    std::atomic<int> m_abandoned{0};
};

// QtKeychain reports an item of a locked collection as absent (the unlock prompt failed or
// was dismissed). Ask the Secret Service whether such an item exists, locked, so that a locked
// keyring is reported as such rather than as a missing secret.
bool hasLockedItem(const QString& service, const QString& account) {
    static const QMetaType registered = qDBusRegisterMetaType<QMap<QString, QString>>();
    Q_UNUSED(registered);
    QDBusMessage search = QDBusMessage::createMethodCall(
        QStringLiteral("org.freedesktop.secrets"), QStringLiteral("/org/freedesktop/secrets"),
        QStringLiteral("org.freedesktop.Secret.Service"), QStringLiteral("SearchItems"));
    const QMap<QString, QString> attributes{{QStringLiteral("server"), service},
                                            {QStringLiteral("user"), account}};
    search << QVariant::fromValue(attributes);
    const QDBusMessage reply = QDBusConnection::sessionBus().call(search, QDBus::Block, 5000);
    if (reply.type() != QDBusMessage::ReplyMessage || reply.arguments().size() != 2)
        return false;
    const auto locked = qdbus_cast<QList<QDBusObjectPath>>(reply.arguments().at(1));
    return !locked.isEmpty();
}

KeychainError lockedError() {
    return KeychainError{KeychainError::Code::status, int(QKeychain::AccessDenied),
                         QStringLiteral("The keyring is locked. Unlock it and try again."), 0};
}

KeychainError statusError(const JobOutcome& outcome) {
    return KeychainError{KeychainError::Code::status, int(outcome.error), outcome.errorString, 0};
}

KeychainError timedOut(int seconds) {
    return KeychainError{KeychainError::Code::timedOut, 0, {}, seconds};
}

} // namespace

KeychainSecretStore::KeychainSecretStore(std::optional<QString> service, int timeoutSeconds)
    : m_service(service ? *service : defaultService()), m_timeoutSeconds(timeoutSeconds) {}

QString KeychainSecretStore::defaultService() {
    return LanyardIdentity::bundleIdentifierOrDefault() + QStringLiteral(".credentials");
}

SecretLookup KeychainSecretStore::secret(const QString& account) const {
    const QString service = m_service;
    const std::optional<JobOutcome> outcome = KeyringThread::shared().run(
        [service, account] {
            auto* job = new QKeychain::ReadPasswordJob(service);
            job->setKey(account);
            return job;
        },
        m_timeoutSeconds);
    if (!outcome)
        return {std::nullopt, timedOut(m_timeoutSeconds)};
    if (outcome->error == QKeychain::EntryNotFound) {
        const std::optional<bool> locked = KeyringThread::shared().call<bool>(
            [service, account] { return hasLockedItem(service, account); }, m_timeoutSeconds);
        if (locked.value_or(false))
            return {std::nullopt, lockedError()};
        return {};
    }
    if (outcome->error != QKeychain::NoError)
        return {std::nullopt, statusError(*outcome)};
    QStringDecoder decoder(QStringDecoder::Utf8, QStringDecoder::Flag::Stateless);
    QString text = decoder(outcome->data);
    if (decoder.hasError())
        return {std::nullopt, KeychainError{KeychainError::Code::unexpectedData, 0, {}, 0}};
    return {std::move(text), std::nullopt};
}

std::optional<KeychainError> KeychainSecretStore::setSecret(const std::optional<QString>& secret,
                                                            const QString& account) {
    const QString service = m_service;
    std::function<QKeychain::Job*()> make;
    if (secret && !secret->isEmpty()) {
        make = [service, account, text = *secret] {
            auto* job = new QKeychain::WritePasswordJob(service);
            job->setKey(account);
            job->setTextData(text);
            return job;
        };
    } else {
        make = [service, account] {
            auto* job = new QKeychain::DeletePasswordJob(service);
            job->setKey(account);
            return job;
        };
    }
    const std::optional<JobOutcome> outcome = KeyringThread::shared().run(std::move(make), m_timeoutSeconds);
    if (!outcome)
        return timedOut(m_timeoutSeconds);
    if (outcome->error == QKeychain::NoError ||
        (outcome->error == QKeychain::EntryNotFound && !(secret && !secret->isEmpty())))
        return std::nullopt;
    return statusError(*outcome);
}
