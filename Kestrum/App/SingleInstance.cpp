#include "Kestrum/App/SingleInstance.h"

#include "Groundwork/NativePath.h"

#include "Groundwork/PrivateTempDir.h"

#include <QFileInfo>
#include <QLocalServer>
#include <QLocalSocket>
#include <QLockFile>
#include <QStringDecoder>
#include <QTimer>
#include <QtEndian>

#include <sys/socket.h>
#include <unistd.h>

namespace {

constexpr char kMagic[] = "KESTRUM1";
constexpr qsizetype kMagicSize = sizeof(kMagic) - 1;
constexpr qsizetype kLengthSize = 8;
constexpr char kFileRecord = 'F';
constexpr char kTextRecord = 'T';
constexpr char kAccepted = 'K';
constexpr char kPartlyRefused = 'P';
constexpr char kRefused = 'X';
constexpr int kConnectTimeoutMs = 2000;

// A file record holds the path's bytes, which need not be UTF-8; a text record UTF-8.
void appendRecord(QByteArray& out, char type, const QString& value) {
    const QByteArray bytes = type == kFileRecord ? encodeNativePath(value) : value.toUtf8();
    out.append(type);
    char length[4];
    qToBigEndian(quint32(bytes.size()), length);
    out.append(length, 4);
    out.append(bytes);
}

std::optional<QString> strictUtf8(QByteArrayView bytes) {
    QStringDecoder decoder(QStringDecoder::Utf8, QStringDecoder::Flag::Stateless);
    QString text = decoder(bytes);
    if (decoder.hasError())
        return std::nullopt;
    return text;
}

// The user id of the process at the other end of a connected local socket.
std::optional<uid_t> peerUser(const QLocalSocket& socket) {
    ucred credentials{};
    socklen_t size = sizeof(credentials);
    if (getsockopt(int(socket.socketDescriptor()), SOL_SOCKET, SO_PEERCRED, &credentials, &size) != 0)
        return std::nullopt;
    return credentials.uid;
}

} // namespace

SingleInstance::SingleInstance(QObject* parent) : QObject(parent), m_server(new QLocalServer(this)) {
    m_server->setSocketOptions(QLocalServer::UserAccessOption);
    connect(m_server, &QLocalServer::newConnection, this, &SingleInstance::acceptConnections);
}

SingleInstance::~SingleInstance() {
    // The socket goes before the lock, so the next main instance never meets a stale one.
    m_server->close();
}

QString SingleInstance::socketPath() {
    const QString folder = privateTempDirectory();
    return folder.isEmpty() ? QString() : folder + QStringLiteral("/instance.socket");
}

QString SingleInstance::lockPath() {
    const QString folder = privateTempDirectory();
    return folder.isEmpty() ? QString() : folder + QStringLiteral("/instance.lock");
}

QByteArray SingleInstance::encode(const Request& request) {
    QByteArray body(kMagic, kMagicSize);
    for (const QString& file : request.files)
        appendRecord(body, kFileRecord, file);
    for (const QString& text : request.texts)
        appendRecord(body, kTextRecord, text);
    QByteArray framed(kLengthSize, '\0');
    qToBigEndian(quint64(body.size()), framed.data());
    return framed + body;
}

std::optional<SingleInstance::Request> SingleInstance::decode(const QByteArray& bytes) {
    if (bytes.size() < kMagicSize ||
        QByteArrayView(bytes).first(kMagicSize) != QByteArrayView(kMagic, kMagicSize))
        return std::nullopt;
    Request request;
    qsizetype at = kMagicSize;
    int entries = 0;
    while (at < bytes.size()) {
        if (++entries > kMaximumEntries || bytes.size() - at < 5)
            return std::nullopt;
        const char type = bytes.at(at);
        const quint32 length = qFromBigEndian<quint32>(bytes.constData() + at + 1);
        at += 5;
        if (quint64(length) > quint64(bytes.size() - at))
            return std::nullopt;
        if (type == kTextRecord && qint64(length) > kMaximumTextBytes) {
            at += length;
            ++request.oversizedTexts;
            continue;
        }
        const QByteArrayView record = QByteArrayView(bytes).sliced(at, length);
        const std::optional<QString> value =
            type == kFileRecord ? std::optional<QString>(decodeNativePath(record)) : strictUtf8(record);
        at += length;
        if (!value)
            return std::nullopt;
        if (type == kFileRecord) {
            if (!value->startsWith(QLatin1Char('/')) || value->contains(QChar(0)))
                return std::nullopt;
            request.files.append(*value);
        } else if (type == kTextRecord) {
            request.texts.append(*value);
        } else {
            return std::nullopt;
        }
    }
    return request;
}

QString SingleInstance::partlyRefusedMessage() {
    return QStringLiteral("The running Kestrum opened only part of what was handed to it: at most %1 "
                          "documents and texts at once, each text at most %2 MB.")
        .arg(kMaximumHandedItems)
        .arg(kMaximumTextBytes / (1024 * 1024));
}

SingleInstance::Request SingleInstance::withinLimits(const Request& request, int* refused) {
    Request accepted;
    accepted.files = request.files.mid(0, kMaximumHandedItems);
    accepted.texts = request.texts.mid(0, kMaximumHandedItems - accepted.files.size());
    if (refused)
        *refused =
            int(request.files.size() + request.texts.size() - accepted.files.size() - accepted.texts.size()) +
            request.oversizedTexts;
    return accepted;
}

SingleInstance::HandOff SingleInstance::handOff(const Request& request, QString* error) {
    const QString path = socketPath();
    if (path.isEmpty())
        return HandOff::noInstance;
    QLocalSocket socket;
    socket.connectToServer(path);
    if (!socket.waitForConnected(kConnectTimeoutMs))
        return HandOff::noInstance;

    const QByteArray message = encode(request);
    socket.write(message);
    while (socket.bytesToWrite() > 0)
        if (!socket.waitForBytesWritten(kReplyTimeoutMs))
            break;
    if (socket.bytesAvailable() == 0)
        socket.waitForReadyRead(kReplyTimeoutMs);
    const QByteArray reply = socket.read(1);
    if (reply == QByteArray(1, kAccepted))
        return HandOff::delivered;
    if (error)
        *error = reply.isEmpty() ? notAnsweringMessage()
                 : reply == QByteArray(1, kPartlyRefused)
                     ? partlyRefusedMessage()
                     : QStringLiteral("The running Kestrum refused the request.");
    return HandOff::failed;
}

SingleInstance::Claim SingleInstance::claim(QString* error) {
    const QString path = socketPath();
    const QString lock = lockPath();
    if (path.isEmpty() || lock.isEmpty()) {
        if (error)
            *error = QStringLiteral("There is no private runtime folder.");
        return Claim::unavailable;
    }
    auto lockFile = std::make_unique<QLockFile>(lock);
    // Only a lock whose process is gone is stale, however old it is.
    lockFile->setStaleLockTime(0);
    if (!lockFile->tryLock(0)) {
        if (lockFile->error() == QLockFile::LockFailedError) {
            if (error)
                *error = notAnsweringMessage();
            return Claim::heldByAnother;
        }
        if (error)
            *error = QStringLiteral("The lock file %1 could not be made.").arg(lock);
        return Claim::unavailable;
    }
    m_lock = std::move(lockFile);
    // Holding the lock, any socket there is a leftover of a process that has ended.
    QLocalServer::removeServer(path);
    if (m_server->listen(path))
        return Claim::listening;
    if (error)
        *error = m_server->errorString();
    return Claim::unavailable;
}

void SingleInstance::acceptConnections() {
    while (QLocalSocket* socket = m_server->nextPendingConnection()) {
        if (peerUser(*socket) != getuid()) {
            socket->abort();
            socket->deleteLater();
            continue;
        }
        m_buffers.insert(socket, QByteArray());
        connect(socket, &QLocalSocket::readyRead, this, [this, socket] { readFrom(socket); });
        connect(socket, &QLocalSocket::disconnected, this, [this, socket] {
            m_buffers.remove(socket);
            socket->deleteLater();
        });
        // A peer that never finishes its request is dropped.
        QTimer::singleShot(kReplyTimeoutMs, socket, [socket] { socket->abort(); });
        readFrom(socket);
    }
}

void SingleInstance::readFrom(QLocalSocket* socket) {
    auto entry = m_buffers.find(socket);
    if (entry == m_buffers.end())
        return;
    QByteArray& buffer = *entry;
    buffer.append(socket->readAll());
    if (buffer.size() < kLengthSize)
        return;
    const quint64 length = qFromBigEndian<quint64>(buffer.constData());
    const auto refuse = [&] {
        m_buffers.erase(entry);
        socket->write(QByteArray(1, kRefused));
        socket->disconnectFromServer();
    };
    if (length > quint64(kMaximumRequestBytes)) {
        refuse();
        return;
    }
    if (quint64(buffer.size() - kLengthSize) < length)
        return;
    const std::optional<Request> request = decode(buffer.sliced(kLengthSize, qsizetype(length)));
    if (!request) {
        refuse();
        return;
    }
    m_buffers.erase(entry);
    int refused = 0;
    const Request accepted = withinLimits(*request, &refused);
    if (refused > 0)
        qWarning("Kestrum: a hand-over was opened in part: %d of its documents and texts were refused "
                 "(at most %d at once, each text at most %lld MB).",
                 refused, kMaximumHandedItems, kMaximumTextBytes / (1024 * 1024));
    socket->write(QByteArray(1, refused > 0 ? kPartlyRefused : kAccepted));
    socket->flush();
    socket->disconnectFromServer();
    emit requestReceived(accepted);
}
