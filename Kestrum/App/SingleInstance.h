#pragma once

#include <QByteArray>
#include <QHash>
#include <QObject>
#include <QStringList>

#include <memory>
#include <optional>

class ExclusiveLockFile;
class QLocalServer;
class QLocalSocket;

// One process holds every window: the launch that takes the lock file in the private runtime
// folder (mode 0700, so no other user can reach it) is the main instance and listens on a local
// socket beside it; a later launch hands it the files and texts it was given, then exits. Only
// the lock decides: a socket is never removed while a live process holds the lock, however its
// owner fails to answer. The main instance also holds a lock in the data folder, where the
// session is kept, with the file that names its socket beside it: a launch with another runtime
// folder but the same data folder hands its files over through that socket, or says why it does
// not start, so that two programs never write over each other's session. Only a live holder of a
// lock counts, never what the lock file holds: a lock whose process has ended (killed, crashed),
// or a lock file left empty or damaged, is taken over. A launch that cannot make the data
// folder's lock at all (a full or read-only disk) starts, and says why it keeps no session
// (dataFolderNotLocked). What a peer sends is only ever opened as documents
// or input texts; a malformed request, or one from another user, is refused whole, and a request
// is sent only to a socket of this user.
class SingleInstance : public QObject {
    Q_OBJECT

public:
    struct Request {
        QStringList files;      // absolute paths
        QStringList texts;      // input texts for new windows
        int oversizedTexts = 0; // texts above kMaximumTextBytes, left out when decoded

        bool operator==(const Request&) const = default;
    };

    enum class HandOff { delivered, noInstance, failed };
    // The outcome of claim(): this process is the main instance and listens; a live process
    // holds the lock; or there is no safe place for the lock or the socket.
    enum class Claim { listening, heldByAnother, unavailable };

    // What one hand-over opens at most: so many documents and texts, each text at most so
    // large. The rest is refused, and the sender told.
    static constexpr int kMaximumHandedItems = 100;
    static constexpr qint64 kMaximumTextBytes = qint64(256) * 1024 * 1024;
    // The most one request may hold, so a peer cannot make the running process swallow
    // unbounded memory: two texts at their limit (standard input and the clipboard) and paths.
    static constexpr qint64 kMaximumRequestBytes = 2 * kMaximumTextBytes + (qint64(1) << 20);
    static constexpr int kMaximumEntries = 10000;
    static constexpr int kReplyTimeoutMs = 30000;

    explicit SingleInstance(QObject* parent = nullptr);
    ~SingleInstance() override;

    // The socket's and the lock's paths in the private runtime folder; empty when there is no
    // safe folder.
    static QString socketPath();
    static QString lockPath();
    // The data folder's lock, and the file beside it that names the main instance's socket.
    static QString dataLockPath();
    static QString dataAddressPath();
    // Why a launch does not start while another process holds the data folder's lock; it names
    // that process when the system's table of locks does.
    static QString dataFolderInUseMessage(std::optional<qint64> pid);
    // Why a launch that could not make the data folder's lock (`reason`) keeps no session.
    static QString dataFolderNotLockedMessage(const QString& reason);
    static QString dataFolderNotLockedTitle() {
        return QStringLiteral("The windows of this launch will not come back.");
    }
    static QString notAnsweringMessage() { return QStringLiteral("The running Kestrum did not answer."); }
    static QString partlyRefusedMessage();

    // The part of `request` that is opened: its first kMaximumHandedItems files and texts, in
    // that order. `refused` gets the number of the others and of the oversized texts.
    static Request withinLimits(const Request& request, int* refused);

    // Hands `request` to the running instance: the one listening in this runtime folder, else
    // the one that holds the data folder's lock, through the socket it named there.
    static HandOff handOff(const Request& request, QString* error = nullptr);
    // Takes the data folder's lock, then the runtime folder's, and starts listening, replacing a
    // socket left by a process that no longer runs. The locks are held while this object lives.
    // A data folder where no lock can be made does not keep the program from starting; the
    // reason is then kept for dataFolderNotLocked.
    Claim claim(QString* error = nullptr);
    // Why the last claim could not make the data folder's lock; empty when it holds it, or was
    // refused because another process does.
    const QString& dataFolderNotLocked() const { return m_dataLockFailure; }

    static QByteArray encode(const Request& request);
    // Nothing for anything but a well-formed request of absolute paths and UTF-8 texts. A text
    // above kMaximumTextBytes is counted, not decoded.
    static std::optional<Request> decode(const QByteArray& bytes);

signals:
    void requestReceived(const SingleInstance::Request& request);

private:
    void acceptConnections();
    void readFrom(QLocalSocket* socket);

    QLocalServer* m_server;
    std::unique_ptr<ExclusiveLockFile> m_dataLock;
    std::unique_ptr<ExclusiveLockFile> m_lock;
    QString m_dataLockFailure;
    QHash<QLocalSocket*, QByteArray> m_buffers;
};
