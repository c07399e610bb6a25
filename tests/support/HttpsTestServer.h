#pragma once

#include <QByteArray>
#include <QList>
#include <QPair>
#include <QPointer>
#include <QSslCertificate>
#include <QSslConfiguration>
#include <QSslKey>
#include <QString>
#include <QTcpServer>
#include <QTcpSocket>
#include <QUrl>

#include <functional>
#include <optional>

namespace testsupport {

// A small HTTPS/1.1 server on 127.0.0.1 for tests. Its certificate is made at test time with
// the `openssl` command (for 127.0.0.1 and localhost) and is trusted only by the client
// configuration the server hands out, never by the system. One request per connection.
// Made with `Scheme::http`, it serves plain HTTP instead (for tests of what a client does
// without TLS).
class HttpsTestServer : public QTcpServer {
    Q_OBJECT

public:
    using Headers = QList<QPair<QByteArray, QByteArray>>;
    struct Request {
        QByteArray method;
        QByteArray path;
        Headers headers;
        QByteArray body; // as long as its Content-Length says
        // Names compare without regard to case.
        std::optional<QByteArray> header(const QByteArray& name) const;
    };
    struct Response {
        int status = 200;
        Headers headers;
        QByteArray body;
        bool sendsLength = true; // false: the body ends when the connection closes
    };
    using Handler = std::function<Response(const Request&)>;

    enum class Scheme { https, http };

    explicit HttpsTestServer(QObject* parent = nullptr);
    explicit HttpsTestServer(Scheme scheme, QObject* parent = nullptr);

    // Listens on 127.0.0.1 at a free port; false (and error()) when the certificate could not
    // be made or the port not opened.
    bool start();
    QString error() const { return m_error; }
    quint16 port() const { return serverPort(); }
    QUrl url(const QString& path, const QString& host = QStringLiteral("127.0.0.1")) const;
    // TLS settings of the system with this server's certificate as the only trusted authority.
    QSslConfiguration clientConfiguration() const;

    void setHandler(Handler handler) { m_handler = std::move(handler); }
    const QList<Request>& requests() const { return m_requests; }

protected:
    void incomingConnection(qintptr descriptor) override;

private:
    QSslCertificate m_certificate;
    QSslKey m_key;
    Handler m_handler;
    QList<Request> m_requests;
    QString m_error;
    Scheme m_scheme = Scheme::https;
};

// A plain HTTP server on 127.0.0.1 that takes connections and answers none of them until the
// test says so: for requests that are still under way when a client gives them up.
class HoldingServer : public QTcpServer {
    Q_OBJECT

public:
    bool start() { return listen(QHostAddress::LocalHost, 0); }
    QUrl url(const QString& path) const;
    qsizetype connections() const { return m_sockets.size(); }
    // Whether the client still holds connection `index` open.
    bool isOpen(qsizetype index) const;
    // Sends a whole answer on connection `index`, if it is still open.
    void answer(qsizetype index, const QByteArray& body);

protected:
    void incomingConnection(qintptr descriptor) override;

private:
    QList<QPointer<QTcpSocket>> m_sockets;
};

// `bytes` repeated `times` times, compressed as one gzip member ("gzip"), a zlib stream
// ("deflate" as HTTP means it) or a bare deflate stream ("raw").
QByteArray compressed(const QByteArray& format, const QByteArray& bytes, int times = 1);

} // namespace testsupport
