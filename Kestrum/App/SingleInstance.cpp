#include "Kestrum/App/SingleInstance.h"

#include "Cinder/PrivateTempDir.h"

#include <QFileInfo>
#include <QLocalServer>
#include <QLocalSocket>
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
constexpr char kRefused = 'X';
constexpr int kConnectTimeoutMs = 2000;

void appendRecord(QByteArray& out, char type, const QString& value) {
    const QByteArray utf8 = value.toUtf8();
    out.append(type);
    char length[4];
    qToBigEndian(quint32(utf8.size()), length);
    out.append(length, 4);
    out.append(utf8);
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

SingleInstance::~SingleInstance() = default;

QString SingleInstance::socketPath() {
    const QString folder = privateTempDirectory();
    return folder.isEmpty() ? QString() : folder + QStringLiteral("/instance.socket");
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
        const std::optional<QString> value = strictUtf8(QByteArrayView(bytes).sliced(at, length));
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
        *error = reply.isEmpty() ? QStringLiteral("The running Kestrum did not answer.")
                                 : QStringLiteral("The running Kestrum refused the request.");
    return HandOff::failed;
}

bool SingleInstance::listen(QString* error) {
    const QString path = socketPath();
    if (path.isEmpty()) {
        if (error)
            *error = QStringLiteral("There is no private runtime folder.");
        return false;
    }
    if (QFileInfo(path).exists() || QFileInfo(path).isSymLink()) {
        QLocalSocket probe;
        probe.connectToServer(path);
        if (probe.waitForConnected(kConnectTimeoutMs)) {
            if (error)
                *error = QStringLiteral("Another Kestrum is running.");
            return false;
        }
        QLocalServer::removeServer(path);
    }
    if (m_server->listen(path))
        return true;
    if (error)
        *error = m_server->errorString();
    return false;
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
    socket->write(QByteArray(1, kAccepted));
    socket->flush();
    socket->disconnectFromServer();
    emit requestReceived(*request);
}
