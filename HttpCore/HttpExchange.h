#pragma once

#include "HttpCore/HttpRules.h"

#include <QByteArray>
#include <QList>
#include <QObject>
#include <QPair>
#include <QPointer>
#include <QSslConfiguration>
#include <QString>
#include <QUrl>

#include <functional>
#include <memory>
#include <optional>

class HttpBodyDecoder;
class QNetworkAccessManager;
class QNetworkReply;

// What to do with a redirect answer.
struct RedirectVerdict {
    enum class Action {
        follow,  // send the request again to the target, with the headers as the policy left them
        deliver, // end with the redirect answer itself
        refuse,  // end with a failure of kind `redirectRefused` carrying `refusal`
    };
    Action action = Action::deliver;
    int refusal = 0; // the policy's own reason, handed back unchanged

    static RedirectVerdict follow() { return {Action::follow, 0}; }
    static RedirectVerdict deliver() { return {Action::deliver, 0}; }
    static RedirectVerdict refuse(int reason) { return {Action::refuse, reason}; }
};

// Decides a redirect from `from` to `target` (resolved, any scheme) after `hops` redirects
// have been followed; may change the headers of the next request.
using RedirectPolicy =
    std::function<RedirectVerdict(const QUrl& from, const QUrl& target, int hops, HeaderList& headers)>;

// One request as its caller means it.
struct HttpRequest {
    QUrl url;
    QByteArray method = QByteArrayLiteral("GET");
    HeaderList headers;
    QByteArray body;
    qint64 maxBodyBytes = 0;
    int timeoutMs = 0;                    // no byte moving for this long ends the exchange; 0: 60 seconds
    std::optional<QSslConfiguration> tls; // replaces the system's TLS settings
    RedirectPolicy redirects;             // none: no redirect is followed
};

// One HTTP answer: status, headers and (decoded) body, the URL that answered, and where a
// redirect points (resolved against that URL; empty unless the status is a redirect with a
// usable Location: without one, a 3xx is a final answer like any other).
struct HttpAnswer {
    int status = 0;
    QList<QPair<QByteArray, QByteArray>> headers;
    QByteArray body;
    QUrl url;
    QUrl redirectTarget;
};

// Why an exchange ended without an answer.
struct HttpFailure {
    enum class Kind {
        cancelled,
        timedOut,
        tooLarge,            // the decoded body passed the cap
        unsupportedEncoding, // `detail` = the coding
        damagedBody,         // `detail` = the coding
        notHttp,
        unsupportedScheme,  // `detail` = the scheme, in lower case
        invalidHeaderName,  // `detail` = the name
        invalidHeaderValue, // `detail` = the header's name
        redirectRefused,    // `refusal` = the policy's reason, `detail` = the refused target
        network,            // `detail` = the network's text
    };
    Kind kind = Kind::network;
    QString detail;
    int refusal = 0;

    // An English text for the user.
    QString description() const;
    bool operator==(const HttpFailure&) const = default;
};

struct HttpExchangeResult {
    std::optional<HttpAnswer> answer;
    std::optional<HttpFailure> failure;
};

// One request and its answer, the one road of every HTTP request of the program: only http and
// https; header names must be tokens and values free of CR, LF and NUL, or nothing is sent;
// no cookies, cache or stored credentials; redirects followed only by our own loop, as the
// request's policy says; the body read as it arrives, decoded here from gzip or deflate and
// capped at `maxBodyBytes` of decoded bytes, so neither a large body nor a compression bomb is
// ever held whole beyond the cap. `done` is called exactly once, on the thread of the network
// manager, never from inside start() (it may be called from inside cancel()). The exchange
// deletes itself after `done`.
class HttpExchange : public QObject {
    Q_OBJECT

public:
    using Completion = std::function<void(const HttpExchangeResult&)>;
    static constexpr int defaultTimeoutMs = 60000;

    static QPointer<HttpExchange> start(QNetworkAccessManager* network, HttpRequest request, Completion done);
    // Ends the exchange with `cancelled` (unless it has already ended).
    void cancel();
    ~HttpExchange() override;

private:
    HttpExchange(QNetworkAccessManager* network, HttpRequest request, Completion done);
    std::optional<HttpFailure> refusal() const;
    void send();
    void headersArrived();
    void take();
    void replyFinished();
    void stop(HttpFailure why);
    void finish(HttpExchangeResult result);

    QNetworkAccessManager* m_network;
    HttpRequest m_request;
    Completion m_done;
    QPointer<QNetworkReply> m_reply;
    std::unique_ptr<HttpBodyDecoder> m_decoder;
    QByteArray m_encoding;
    QByteArray m_body;
    std::optional<HttpFailure> m_stopped; // why we ended the transfer ourselves
    int m_hops = 0;
    bool m_finished = false;
};
