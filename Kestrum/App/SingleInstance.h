#pragma once

#include <QByteArray>
#include <QHash>
#include <QObject>
#include <QStringList>

#include <optional>

class QLocalServer;
class QLocalSocket;

// One process holds every window: the first launch listens on a local socket in the private
// runtime folder (mode 0700, so no other user can reach it), and a later launch hands it the
// files and texts it was given, then exits. What a peer sends is only ever opened as documents
// or input texts; a malformed request, or one from another user, is refused whole.
class SingleInstance : public QObject {
    Q_OBJECT

public:
    struct Request {
        QStringList files; // absolute paths
        QStringList texts; // input texts for new windows

        bool operator==(const Request&) const = default;
    };

    enum class HandOff { delivered, noInstance, failed };

    // The most one request may hold, so a peer cannot make the running process swallow
    // unbounded memory.
    static constexpr qint64 kMaximumRequestBytes = qint64(1) << 30;
    static constexpr int kMaximumEntries = 10000;
    static constexpr int kReplyTimeoutMs = 30000;

    explicit SingleInstance(QObject* parent = nullptr);
    ~SingleInstance() override;

    // The socket's path in the private runtime folder; empty when there is no safe folder.
    static QString socketPath();

    // Hands `request` to the running instance.
    static HandOff handOff(const Request& request, QString* error = nullptr);
    // Starts listening; false when another instance already listens (or the socket cannot
    // be made). A socket left by a process that no longer runs is replaced.
    bool listen(QString* error = nullptr);

    static QByteArray encode(const Request& request);
    // Nothing for anything but a well-formed request of absolute paths and UTF-8 texts.
    static std::optional<Request> decode(const QByteArray& bytes);

signals:
    void requestReceived(const SingleInstance::Request& request);

private:
    void acceptConnections();
    void readFrom(QLocalSocket* socket);

    QLocalServer* m_server;
    QHash<QLocalSocket*, QByteArray> m_buffers;
};
