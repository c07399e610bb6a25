/*
 * Makes one process the main instance of a session and lets later launches pass it their files and
 * texts over a local socket. A launch calls handOff, which encodes the request, sends it and waits
 * for a one-byte reply; claim takes the locks and starts listening. On the listening side
 * acceptConnections gives each peer a buffer, readFrom fills it until the announced length has
 * arrived, and decode and withinLimits turn it into the request that is emitted. Two locks are
 * involved, one in the data folder and one in the runtime folder, and the data folder also names
 * the socket for launches that use another runtime folder.
 */
#include "Kestrum/App/SingleInstance.h"

#include "Groundwork/ExclusiveLockFile.h"
#include "Groundwork/FileRead.h"
#include "Groundwork/NativePath.h"
#include "Groundwork/PrivateTempDir.h"
#include "Kestrum/Model/SessionManager.h"

#include <QFile>
#include <QFileInfo>
#include <QLocalServer>
#include <QLocalSocket>
#include <QStringDecoder>
#include <QSysInfo>
#include <QTimer>
#include <QtEndian>

#include <sys/socket.h>
#include <unistd.h>

namespace {

constexpr char kMagic[] = "KESTRUM1";
// Leaves out the terminating null, so 8 bytes are sent and compared.
constexpr qsizetype kMagicSize = sizeof(kMagic) - 1;
// The size of the quint64 that encode writes and readFrom reads; the three must change together.
constexpr qsizetype kLengthSize = 8;
constexpr char kFileRecord = 'F';
constexpr char kTextRecord = 'T';
// The reply is exactly one of these bytes. Only kAccepted counts as delivered for the sender;
// kPartlyRefused is reported as a failure with its own message, although part of the request was
// opened.
constexpr char kAccepted = 'K';
constexpr char kPartlyRefused = 'P';
constexpr char kRefused = 'X';
constexpr int kConnectTimeoutMs = 2000;

// A file record holds the path's bytes, which need not be UTF-8; a text record UTF-8.
void appendRecord(QByteArray& out, char type, const QString& value) {
    const QByteArray bytes = type == kFileRecord ? encodeNativePath(value) : value.toUtf8();
    out.append(type);
    char length[4];
    // Big-endian, so both ends agree on the bytes. The text "hi" becomes 'T', 0, 0, 0, 2, 'h',
    // 'i': a header of 5 bytes and 2 of content, which is the 5 that decode steps over.
    qToBigEndian(quint32(bytes.size()), length);
    out.append(length, 4);
    out.append(bytes);
}

std::optional<QString> strictUtf8(QByteArrayView bytes) {
    // Stateless makes a sequence cut off at the end an error too, instead of being held back for a
    // next call that never comes.
    QStringDecoder decoder(QStringDecoder::Utf8, QStringDecoder::Flag::Stateless);
    QString text = decoder(bytes);
    if (decoder.hasError())
        return std::nullopt;
    return text;
}

// The user id of the process at the other end of a connected local socket.
std::optional<uid_t> peerUser(const QLocalSocket& socket) {
    // The kernel supplies these credentials, not the peer's message. When they can't be read the
    // result is empty, which compares unequal to any user id, so both callers then treat the peer
    // as another user's.
    ucred credentials{};
    socklen_t size = sizeof(credentials);
    if (getsockopt(int(socket.socketDescriptor()), SOL_SOCKET, SO_PEERCRED, &credentials, &size) != 0)
        return std::nullopt;
    return credentials.uid;
}

// The folder the session is kept in (made on the way).
QString dataFolder() {
    return QFileInfo(SessionManager::sessionFilePath()).absolutePath();
}

// A socket path is far shorter; anything longer is not one.
constexpr qint64 kMaximumAddressBytes = 4096;

// Hands `message` to the instance listening at `path`, which must be this user's.
SingleInstance::HandOff handOffTo(const QString& path, const QByteArray& message, QString* error) {
    // Answers noInstance only while nothing has been written. From the write on, any trouble is
    // failed, so handOff doesn't send the same request to a second address after the first may
    // have acted on it.
    QLocalSocket socket;
    socket.connectToServer(path);
    if (!socket.waitForConnected(kConnectTimeoutMs))
        return SingleInstance::HandOff::noInstance;
    // The files and texts go to no other user's process.
    if (peerUser(socket) != getuid())
        return SingleInstance::HandOff::noInstance;
    socket.write(message);
    // The timeout applies to each wait, not to the whole message, so a large request may take
    // longer as long as bytes keep moving. After a timeout the reply is still looked for, as the
    // other end may have refused early.
    while (socket.bytesToWrite() > 0)
        if (!socket.waitForBytesWritten(SingleInstance::kReplyTimeoutMs))
            break;
    // The reply can arrive during the write loop. waitForReadyRead waits for new data, so calling
    // it then would sit out the timeout with the answer already in hand.
    if (socket.bytesAvailable() == 0)
        socket.waitForReadyRead(SingleInstance::kReplyTimeoutMs);
    const QByteArray reply = socket.read(1);
    if (reply == QByteArray(1, kAccepted))
        return SingleInstance::HandOff::delivered;
    if (error)
        *error = reply.isEmpty() ? SingleInstance::notAnsweringMessage()
                 : reply == QByteArray(1, kPartlyRefused)
                     ? SingleInstance::partlyRefusedMessage()
                     : QStringLiteral("The running Kestrum refused the request.");
    return SingleInstance::HandOff::failed;
}

// The socket named by the process that holds the data folder's lock, when a live process holds
// it; else nothing.
std::optional<QString> dataFolderAddress() {
    // The address file can outlive the process that wrote it, so it counts only while the lock is
    // held.
    if (!ExclusiveLockFile::isHeld(SingleInstance::dataLockPath()))
        return std::nullopt;
    QByteArray bytes;
    if (readRegularFile(SingleInstance::dataAddressPath(), kMaximumAddressBytes, bytes) || bytes.isEmpty())
        return std::nullopt;
    return QFile::decodeName(bytes);
}

} // namespace

SingleInstance::SingleInstance(QObject* parent) : QObject(parent), m_server(new QLocalServer(this)) {
    m_server->setSocketOptions(QLocalServer::UserAccessOption);
    connect(m_server, &QLocalServer::newConnection, this, &SingleInstance::acceptConnections);
}

// The body runs before the members are destroyed, so both locks are still held while the socket
// and the address file go.
SingleInstance::~SingleInstance() {
    // The socket goes before the lock, so the next main instance never meets a stale one.
    m_server->close();
    // Holding the data folder's lock, any socket named there is this one's or a leftover.
    if (m_dataLock)
        QFile::remove(dataAddressPath());
}

// Empty when there is no private folder. handOff then skips this address and claim reports
// unavailable.
QString SingleInstance::socketPath() {
    const QString folder = privateTempDirectory();
    return folder.isEmpty() ? QString() : folder + QStringLiteral("/instance.socket");
}

QString SingleInstance::lockPath() {
    const QString folder = privateTempDirectory();
    return folder.isEmpty() ? QString() : folder + QStringLiteral("/instance.lock");
}

QString SingleInstance::dataLockPath() {
    return dataFolder() + QStringLiteral("/instance.lock");
}

QString SingleInstance::dataAddressPath() {
    return dataFolder() + QStringLiteral("/instance.address");
}

QString SingleInstance::dataFolderInUseMessage(std::optional<qint64> pid) {
    const QString who =
        pid ? QStringLiteral("Another Kestrum (process %1 on %2)").arg(*pid).arg(QSysInfo::machineHostName())
            : QStringLiteral("Another Kestrum");
    // Both values go into a single arg call, so a "%2" inside the folder's name is not mistaken
    // for a placeholder.
    return QStringLiteral("%1 keeps its session in %2 and did not answer; two would write over each "
                          "other's session, so this one does not start.")
        .arg(who, dataFolder());
}

QString SingleInstance::dataFolderNotLockedMessage(const QString& reason) {
    return QStringLiteral("The data folder %1 could not be locked (%2), so another Kestrum may be using it: "
                          "this one does not save its windows for the next launch.")
        .arg(dataFolder(), reason);
}

// The leading length counts the body but not itself. One text "hi" gives a body of 8 + 7 = 15
// bytes and a message of 23. A request with no files or texts is still valid: its body is the
// magic alone.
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

// Takes the body without its leading length. One malformed record rejects the whole request,
// whereas a text that is merely too long is skipped and counted, so the rest still opens.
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
        // The position never passes the end, so the difference is not negative and the unsigned
        // comparison holds. It must precede every use of the length, the skip below included.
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
            // A relative path would be resolved against this process's working directory, not the
            // sender's.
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

// Files take the places first and texts share what is left. Were the limit 10, then 7 files and 5
// texts would keep 7 and 3 and refuse 2, plus any oversized texts decode skipped. The second
// length can't go below zero, which matters because mid reads -1 as "all the rest".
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

// Tries this runtime folder's socket first, then the one named in the data folder. The second is
// tried only after noInstance, and not when it is the address just tried.
SingleInstance::HandOff SingleInstance::handOff(const Request& request, QString* error) {
    const QByteArray message = encode(request);
    const QString path = socketPath();
    if (!path.isEmpty()) {
        const HandOff handed = handOffTo(path, message, error);
        if (handed != HandOff::noInstance)
            return handed;
    }
    // A main instance of the same data folder started with another runtime folder.
    const std::optional<QString> address = dataFolderAddress();
    if (!address || *address == path)
        return HandOff::noInstance;
    return handOffTo(*address, message, error);
}

// The order matters: data folder lock, runtime folder lock, removal of the old socket, listening,
// then publishing the address. heldByAnother leaves this object without either lock, while
// unavailable keeps those already taken.
SingleInstance::Claim SingleInstance::claim(QString* error) {
    // The data folder first: one main instance per session, whatever its runtime folder.
    m_dataLockFailure.clear();
    auto dataLock = std::make_unique<ExclusiveLockFile>(dataLockPath());
    QString dataLockError;
    switch (dataLock->tryLock(&dataLockError)) {
    case ExclusiveLockFile::Outcome::locked:
        m_dataLock = std::move(dataLock);
        break;
    case ExclusiveLockFile::Outcome::heldByAnother:
        if (error)
            *error = dataFolderInUseMessage(ExclusiveLockFile::holder(dataLockPath()));
        return Claim::heldByAnother;
    case ExclusiveLockFile::Outcome::failed:
        // Not fatal: the claim goes on without the data lock, the reason is kept, and no address
        // is published.
        m_dataLockFailure = dataLockError;
        break;
    }
    const QString path = socketPath();
    const QString lock = lockPath();
    if (path.isEmpty() || lock.isEmpty()) {
        if (error)
            *error = QStringLiteral("There is no private runtime folder.");
        return Claim::unavailable;
    }
    auto lockFile = std::make_unique<ExclusiveLockFile>(lock);
    QString lockError;
    switch (lockFile->tryLock(&lockError)) {
    case ExclusiveLockFile::Outcome::locked:
        break;
    case ExclusiveLockFile::Outcome::heldByAnother:
        // The main instance of this runtime folder is the one to hand over to.
        m_dataLock.reset();
        if (error)
            *error = notAnsweringMessage();
        return Claim::heldByAnother;
    case ExclusiveLockFile::Outcome::failed:
        if (error)
            *error = QStringLiteral("The lock file could not be made: %1.").arg(lockError);
        return Claim::unavailable;
    }
    m_lock = std::move(lockFile);
    // Holding the lock, any socket there is a leftover of a process that has ended.
    QLocalServer::removeServer(path);
    if (m_server->listen(path)) {
        // Named for launches of this data folder that cannot see this runtime folder.
        if (m_dataLock)
            writePrivateFile(dataAddressPath(), QFile::encodeName(m_server->fullServerName()));
        return Claim::listening;
    }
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
        // The buffer marks a connection whose request is still awaited; readFrom ignores a socket
        // without one, so it must be inserted before the first read.
        m_buffers.insert(socket, QByteArray());
        connect(socket, &QLocalSocket::readyRead, this, [this, socket] { readFrom(socket); });
        connect(socket, &QLocalSocket::disconnected, this, [this, socket] {
            m_buffers.remove(socket);
            socket->deleteLater();
        });
        // A peer that never finishes its request is dropped.
        QTimer::singleShot(kReplyTimeoutMs, socket, [socket] { socket->abort(); });
        // Bytes that came before readyRead was connected may cause no further signal, so they are
        // read here.
        readFrom(socket);
    }
}

// Runs for each chunk that arrives. With the 23-byte message above, 20 bytes leave 12 of 15 and it
// waits; at 23 it decodes. Erasing the entry makes sure a connection is answered once.
void SingleInstance::readFrom(QLocalSocket* socket) {
    auto entry = m_buffers.find(socket);
    if (entry == m_buffers.end())
        return;
    QByteArray& buffer = *entry;
    buffer.append(socket->readAll());
    if (buffer.size() < kLengthSize)
        return;
    const quint64 length = qFromBigEndian<quint64>(buffer.constData());
    // Erasing the entry also ends the life of `buffer`, which refers into it, so callers return
    // straight after.
    const auto refuse = [&] {
        m_buffers.erase(entry);
        socket->write(QByteArray(1, kRefused));
        socket->disconnectFromServer();
    };
    // Checked before the body is awaited, so an excessive length is refused at once; it also keeps
    // the later cast to qsizetype in range.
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
    // The reply leaves before the signal is emitted, so slow handling doesn't run into the
    // sender's timeout. It therefore means the request was taken, not that its documents are open.
    socket->write(QByteArray(1, refused > 0 ? kPartlyRefused : kAccepted));
    socket->flush();
    socket->disconnectFromServer();
    emit requestReceived(accepted);
}
