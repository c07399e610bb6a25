/*
 * Gives network tests a server inside their own process: one that records requests and answers
 * them through a handler over HTTP or HTTPS, one that holds its connections until told to answer,
 * and a helper that compresses bodies. start() has to succeed before url() or
 * clientConfiguration() are of use, since it opens the port and, for HTTPS, loads the certificate.
 * The answering server gathers bytes until a whole request is there, calls the handler, writes the
 * answer and closes. This work hangs on socket signals, so it needs a running event loop.
 */
#include "tests/support/HttpsTestServer.h"

#include <QFile>
#include <QProcess>
#include <QSslSocket>
#include <QTemporaryDir>

#include <zlib.h>

namespace testsupport {

namespace {

// When `error` is not empty, the certificate and key are not to be used.
struct Credentials {
    QSslCertificate certificate;
    QSslKey key;
    QString error;
};

// Made once per test process: a self-signed EC certificate valid for a day.
const Credentials& credentials() {
    // The static runs the lambda on the first call only, so a failure is kept too and later HTTPS
    // servers in the process report the same error.
    static const Credentials made = [] {
        Credentials result;
        // The folder and the key file in it go away when the lambda returns, so both files are
        // read into memory before that.
        QTemporaryDir dir;
        if (!dir.isValid()) {
            result.error = QStringLiteral("no temporary folder for the certificate");
            return result;
        }
        QProcess openssl;
        openssl.setProcessChannelMode(QProcess::MergedChannels);
        openssl.start(QStringLiteral("openssl"),
                      {QStringLiteral("req"), QStringLiteral("-x509"), QStringLiteral("-newkey"),
                       QStringLiteral("ec"), QStringLiteral("-pkeyopt"),
                       QStringLiteral("ec_paramgen_curve:prime256v1"), QStringLiteral("-nodes"),
                       QStringLiteral("-days"), QStringLiteral("1"), QStringLiteral("-subj"),
                       QStringLiteral("/CN=127.0.0.1"), QStringLiteral("-addext"),
                       QStringLiteral("subjectAltName=IP:127.0.0.1,DNS:localhost"), QStringLiteral("-keyout"),
                       dir.filePath(QStringLiteral("key.pem")), QStringLiteral("-out"),
                       dir.filePath(QStringLiteral("cert.pem"))});
        // waitForFinished() is also false when the command could not be started, and then
        // errorString() says why; the merged channels make openssl's own messages part of the
        // error.
        if (!openssl.waitForFinished(30000) || openssl.exitStatus() != QProcess::NormalExit ||
            openssl.exitCode() != 0) {
            result.error = QStringLiteral("openssl failed: ") + QString::fromLocal8Bit(openssl.readAll()) +
                           openssl.errorString();
            return result;
        }
        QFile cert(dir.filePath(QStringLiteral("cert.pem")));
        QFile key(dir.filePath(QStringLiteral("key.pem")));
        if (!cert.open(QIODevice::ReadOnly) || !key.open(QIODevice::ReadOnly)) {
            result.error = QStringLiteral("openssl wrote no certificate");
            return result;
        }
        result.certificate = QSslCertificate(cert.readAll(), QSsl::Pem);
        result.key = QSslKey(key.readAll(), QSsl::Ec, QSsl::Pem);
        if (result.certificate.isNull() || result.key.isNull())
            result.error = QStringLiteral("the certificate or key does not load");
        return result;
    }();
    return made;
}

QByteArray reason(int status) {
    switch (status) {
    case 200:
        return "OK";
    case 301:
        return "Moved Permanently";
    case 302:
        return "Found";
    case 304:
        return "Not Modified";
    case 307:
        return "Temporary Redirect";
    case 404:
        return "Not Found";
    case 500:
        return "Internal Server Error";
    default:
        return "Status";
    }
}

} // namespace

// The first match wins. An absent header gives nullopt, while one sent without a value gives an
// empty array.
std::optional<QByteArray> HttpsTestServer::Request::header(const QByteArray& name) const {
    for (const auto& [key, value] : headers)
        if (key.compare(name, Qt::CaseInsensitive) == 0)
            return value;
    return std::nullopt;
}

HttpsTestServer::HttpsTestServer(QObject* parent) : QTcpServer(parent) {}

HttpsTestServer::HttpsTestServer(Scheme scheme, QObject* parent) : QTcpServer(parent), m_scheme(scheme) {}

// Port 0 lets the system pick a free port, so several servers can run side by side. The plain HTTP
// branch never asks for credentials and so works without the openssl command.
bool HttpsTestServer::start() {
    if (m_scheme == Scheme::http) {
        if (!listen(QHostAddress::LocalHost, 0)) {
            m_error = errorString();
            return false;
        }
        return true;
    }
    const Credentials& made = credentials();
    if (!made.error.isEmpty()) {
        m_error = made.error;
        return false;
    }
    m_certificate = made.certificate;
    m_key = made.key;
    if (!listen(QHostAddress::LocalHost, 0)) {
        m_error = errorString();
        return false;
    }
    return true;
}

QUrl HttpsTestServer::url(const QString& path, const QString& host) const {
    const QString scheme = m_scheme == Scheme::https ? QStringLiteral("https") : QStringLiteral("http");
    // The path goes in last, so a `%20` in it is not taken for a place marker by a later arg().
    return QUrl(QStringLiteral("%1://%2:%3%4").arg(scheme, host).arg(serverPort()).arg(path));
}

QSslConfiguration HttpsTestServer::clientConfiguration() const {
    QSslConfiguration configuration = QSslConfiguration::defaultConfiguration();
    configuration.setCaCertificates({m_certificate});
    return configuration;
}

void HttpsTestServer::incomingConnection(qintptr descriptor) {
    // A QSslSocket serves both schemes: until startServerEncryption() is called it behaves like a
    // plain TCP socket.
    auto* socket = new QSslSocket(this);
    if (!socket->setSocketDescriptor(descriptor)) {
        socket->deleteLater();
        return;
    }
    const bool plain = m_scheme == Scheme::http;
    if (!plain) {
        socket->setLocalCertificate(m_certificate);
        socket->setPrivateKey(m_key);
    }
    // Kept between readyRead signals, because one request may arrive in several pieces.
    auto buffer = std::make_shared<QByteArray>();
    connect(socket, &QSslSocket::disconnected, socket, &QObject::deleteLater);
    connect(socket, &QSslSocket::readyRead, this, [this, socket, buffer, plain] {
        buffer->append(socket->readAll());
        const qsizetype end = buffer->indexOf("\r\n\r\n");
        if (end < 0 || buffer->isEmpty())
            return;
        const QList<QByteArray> lines = buffer->left(end).split('\n');
        Request request;
        const QList<QByteArray> first = lines.value(0).trimmed().split(' ');
        request.method = first.value(0);
        request.path = first.value(1);
        // Trimming drops the carriage return left by splitting at line feeds. The first colon ends
        // the name: `Host: localhost:80` gives `Host` and `localhost:80`.
        for (qsizetype i = 1; i < lines.size(); ++i) {
            const QByteArray line = lines[i].trimmed();
            const qsizetype colon = line.indexOf(':');
            if (colon > 0)
                request.headers.append({line.left(colon).trimmed(), line.mid(colon + 1).trimmed()});
        }
        // Without a Content-Length the body counts as empty. If the headers end at offset 50 and
        // the length is 10, the request is whole at 64 bytes: 50, the 4 bytes of the separator,
        // and 10.
        const qsizetype length = request.header("Content-Length").value_or("0").toLongLong();
        if (buffer->size() < end + 4 + length)
            return; // the rest of the body is still on its way
        request.body = buffer->mid(end + 4, length);
        buffer->clear();
        m_requests.append(request);
        const Response response = m_handler ? m_handler(request) : Response{404, {}, {}, true};
        QByteArray head =
            "HTTP/1.1 " + QByteArray::number(response.status) + ' ' + reason(response.status) + "\r\n";
        for (const auto& [name, value] : response.headers)
            head += name + ": " + value + "\r\n";
        if (response.sendsLength)
            head += "Content-Length: " + QByteArray::number(response.body.size()) + "\r\n";
        head += "Connection: close\r\n\r\n";
        socket->write(head);
        socket->write(response.body);
        // Closes only once both the plain and the encrypted queue are empty. For a response that
        // sends no length, this close is also what ends the body.
        auto closeWhenSent = [socket](qint64) {
            if (socket->bytesToWrite() == 0 && socket->encryptedBytesToWrite() == 0)
                socket->disconnectFromHost();
        };
        if (plain)
            connect(socket, &QSslSocket::bytesWritten, socket, closeWhenSent);
        else
            connect(socket, &QSslSocket::encryptedBytesWritten, socket, closeWhenSent);
    });
    if (!plain)
        socket->startServerEncryption();
}

QUrl HoldingServer::url(const QString& path) const {
    return QUrl(QStringLiteral("http://127.0.0.1:%1%2").arg(serverPort()).arg(path));
}

bool HoldingServer::isOpen(qsizetype index) const {
    // value() gives a null pointer for an index out of range, and QPointer turns null when its
    // socket is deleted; both read as not open.
    const QPointer<QTcpSocket>& socket = m_sockets.value(index);
    return socket && socket->state() == QAbstractSocket::ConnectedState;
}

void HoldingServer::answer(qsizetype index, const QByteArray& body) {
    if (!isOpen(index))
        return;
    m_sockets[index]->write("HTTP/1.1 200 OK\r\nContent-Type: application/json\r\nContent-Length: " +
                            QByteArray::number(body.size()) + "\r\nConnection: close\r\n\r\n" + body);
}

void HoldingServer::incomingConnection(qintptr descriptor) {
    auto* socket = new QTcpSocket(this);
    if (!socket->setSocketDescriptor(descriptor)) {
        socket->deleteLater();
        return;
    }
    // The index of a connection is its order of arrival. Nothing is read or answered here, so the
    // client is left waiting.
    m_sockets.append(socket);
}

QByteArray compressed(const QByteArray& format, const QByteArray& bytes, int times) {
    // zlib picks the wrapper by this number: 15 is the window size with a zlib header, 16 more
    // asks for gzip, and a negative value for no header. Any other format name gets the zlib
    // header.
    const int windowBits = format == "gzip" ? 31 : format == "raw" ? -15 : 15;
    z_stream stream{};
    if (deflateInit2(&stream, Z_BEST_SPEED, Z_DEFLATED, windowBits, 8, Z_DEFAULT_STRATEGY) != Z_OK)
        return {};
    QByteArray out;
    char buffer[64 * 1024];
    for (int i = 0; i < times; ++i) {
        stream.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(bytes.constData()));
        stream.avail_in = uInt(bytes.size());
        // Only the last round finishes the stream, so the repeats form one: with `times` = 3,
        // rounds 0 and 1 pass Z_NO_FLUSH and round 2 passes Z_FINISH.
        const int flush = i + 1 == times ? Z_FINISH : Z_NO_FLUSH;
        int status = Z_OK;
        // A full output buffer may mean that more is waiting, so deflate runs again; the last
        // round goes on until the end of the stream is written.
        do {
            stream.next_out = reinterpret_cast<Bytef*>(buffer);
            stream.avail_out = sizeof buffer;
            status = deflate(&stream, flush);
            out.append(buffer, qsizetype(sizeof buffer - stream.avail_out));
        } while (stream.avail_out == 0 || (flush == Z_FINISH && status != Z_STREAM_END));
    }
    deflateEnd(&stream);
    return out;
}

} // namespace testsupport
