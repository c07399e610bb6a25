/*
 * Runs one HTTP request to a single completion call, decoding and capping the body as it arrives
 * and asking the request's own rule about redirects. start() checks the request and send() issues
 * it; headersArrived() then picks a decoder, take() feeds it, and replyFinished() chooses between
 * a failure, another send() for a redirect, and the answer. A failure noticed while a reply is
 * running goes through stop(), which records the reason and aborts, leaving replyFinished() to
 * report it. Reported outcomes meet in finish(), which takes effect once and schedules the
 * exchange's deletion.
 */
#include "HttpCore/HttpExchange.h"

#include "HttpCore/HttpBodyDecoder.h"

#include <QNetworkAccessManager>
#include <QNetworkReply>
#include <QTimer>

namespace {

// Qt holds no more than this much unread, so a large body never sits whole in memory.
constexpr qint64 readChunk = 256 * 1024;

// 300 and 304 are not among these: they are handed over as answers without asking the redirect
// rule.
bool isRedirect(int status) {
    return status == 301 || status == 302 || status == 303 || status == 307 || status == 308;
}

QString quoted(const QString& text) {
    return QChar(0x201C) + text + QChar(0x201D);
}

} // namespace

// What `detail` holds depends on the kind: a content coding, a scheme, a header name or Qt's own
// error text.
QString HttpFailure::description() const {
    switch (kind) {
    case Kind::cancelled:
        return QStringLiteral("The request was cancelled.");
    case Kind::timedOut:
        return QStringLiteral("The request timed out.");
    case Kind::tooLarge:
        return QStringLiteral("The response is too large.");
    case Kind::unsupportedEncoding:
        return QStringLiteral("The server compressed the response with ") + quoted(detail) +
               QStringLiteral(", which can't be decoded.");
    case Kind::damagedBody:
        return QStringLiteral("The server's ") + quoted(detail) +
               QStringLiteral("-compressed response is damaged and can't be decoded.");
    case Kind::notHttp:
        return QStringLiteral("The server sent a response that wasn't valid HTTP.");
    case Kind::unsupportedScheme:
        // The scheme is stored without its colon, so "ftp" is shown as "ftp:".
        return QStringLiteral("The address begins with ") + quoted(detail + QLatin1Char(':')) +
               QStringLiteral(", but only http:// and https:// addresses can be fetched.");
    case Kind::invalidHeaderName:
        return quoted(detail) + QStringLiteral(" isn't a valid header name.");
    case Kind::invalidHeaderValue:
        return QStringLiteral("The value of the header ") + quoted(detail) +
               QStringLiteral(" holds a line break or a NUL character, which can't be sent.");
    case Kind::redirectRefused:
        return QStringLiteral("The server's redirect was not followed.");
    case Kind::network:
        return detail;
    }
    return detail;
}

// The exchange deletes itself after finishing, so the caller gets a QPointer, which turns null
// then.
QPointer<HttpExchange> HttpExchange::start(QNetworkAccessManager* network, HttpRequest request,
                                           Completion done) {
    auto* exchange = new HttpExchange(network, std::move(request), std::move(done));
    if (const std::optional<HttpFailure> refused = exchange->refusal()) {
        // Nothing is sent; the caller still hears of it later, never inside start().
        QTimer::singleShot(0, exchange, [exchange, failure = *refused] {
            // If cancel() came first, finish() has already run and this second call does nothing.
            exchange->finish({std::nullopt, failure});
        });
    } else {
        exchange->send();
    }
    return exchange;
}

// Being a child of the network manager, the exchange is destroyed with it at the latest.
HttpExchange::HttpExchange(QNetworkAccessManager* network, HttpRequest request, Completion done)
    : QObject(network), m_network(network), m_request(std::move(request)), m_done(std::move(done)) {}

// A reply still held here means that the exchange goes before its end; the completion is not
// called then. The disconnect comes first so that abort()'s signals don't reach an object being
// destroyed.
HttpExchange::~HttpExchange() {
    if (m_reply) {
        m_reply->disconnect(this);
        m_reply->abort();
        m_reply->deleteLater();
    }
}

// Reports the first problem found, the scheme before the headers. It runs before the first send
// and again for each redirect followed, since the address has changed by then.
std::optional<HttpFailure> HttpExchange::refusal() const {
    const QString scheme = m_request.url.scheme().toLower();
    if (scheme != QLatin1String("http") && scheme != QLatin1String("https"))
        return HttpFailure{HttpFailure::Kind::unsupportedScheme, scheme, 0};
    for (const auto& [name, value] : m_request.headers.entries()) {
        if (!HttpRules::isValidHeaderName(name))
            return HttpFailure{HttpFailure::Kind::invalidHeaderName, name, 0};
        if (!HttpRules::isValidHeaderValue(value))
            return HttpFailure{HttpFailure::Kind::invalidHeaderValue, name, 0};
    }
    return std::nullopt;
}

// With no reply running, as while a refusal waits for its timer, there is no signal to wait for,
// and the completion runs before this returns.
void HttpExchange::cancel() {
    if (m_finished)
        return;
    if (m_reply && !m_reply->isFinished())
        stop({HttpFailure::Kind::cancelled, {}, 0}); // the reply's end finishes the exchange
    else
        finish({std::nullopt, HttpFailure{HttpFailure::Kind::cancelled, {}, 0}});
}

void HttpExchange::stop(HttpFailure why) {
    // The first reason stands; a later one, such as a cancel after the body grew too large, is
    // dropped.
    if (m_stopped)
        return;
    // Must be set before abort(): the finished signal leads to replyFinished(), which would
    // otherwise take the cancelled reply for a time-out.
    m_stopped = std::move(why);
    m_body.clear();
    // When take() is called from replyFinished() the reply has already ended, and replyFinished()
    // reads m_stopped itself.
    if (m_reply && !m_reply->isFinished())
        m_reply->abort();
}

void HttpExchange::send() {
    QNetworkRequest request(m_request.url);
    for (const auto& [name, value] : m_request.headers.entries())
        request.setRawHeader(name.toUtf8(), value.toUtf8());
    // Asking for the codings ourselves keeps Qt from decoding (it decodes whole, before any cap,
    // and takes a cut-short stream for a whole one); HttpBodyDecoder decodes as bytes arrive.
    if (!m_request.headers.value(QStringLiteral("Accept-Encoding")))
        request.setRawHeader("Accept-Encoding", "gzip, deflate");
    // Redirects come back as plain answers, so that replyFinished() can put each one to the
    // request's rule.
    request.setAttribute(QNetworkRequest::RedirectPolicyAttribute, QNetworkRequest::ManualRedirectPolicy);
    // The manager's cookies, remembered credentials and cache stay out of the exchange, so they
    // neither shape this request nor keep anything of its answer.
    request.setAttribute(QNetworkRequest::CookieLoadControlAttribute, QNetworkRequest::Manual);
    request.setAttribute(QNetworkRequest::CookieSaveControlAttribute, QNetworkRequest::Manual);
    request.setAttribute(QNetworkRequest::AuthenticationReuseAttribute, QNetworkRequest::Manual);
    request.setAttribute(QNetworkRequest::CacheLoadControlAttribute, QNetworkRequest::AlwaysNetwork);
    request.setAttribute(QNetworkRequest::CacheSaveControlAttribute, false);
    // Counts time without any transfer, not the whole duration: a slow body that keeps arriving
    // doesn't run out. Zero or less means the default.
    request.setTransferTimeout(m_request.timeoutMs > 0 ? m_request.timeoutMs : defaultTimeoutMs);
    if (m_request.tls)
        request.setSslConfiguration(*m_request.tls);

    // A followed redirect comes through here again: the body and coding of the hop before must not
    // mix with the next one, and a decoder left in place would make headersArrived() return at
    // once.
    m_body.clear();
    m_decoder.reset();
    m_encoding.clear();
    // A GET goes as one, without the Content-Length: 0 of a custom request.
    QNetworkReply* reply = m_request.method == "GET" && m_request.body.isEmpty()
                               ? m_network->get(request)
                               : m_network->sendCustomRequest(request, m_request.method, m_request.body);
    m_reply = reply;
    reply->setReadBufferSize(readChunk);
    connect(reply, &QNetworkReply::metaDataChanged, this, &HttpExchange::headersArrived);
    connect(reply, &QNetworkReply::readyRead, this, &HttpExchange::take);
    connect(reply, &QNetworkReply::finished, this, &HttpExchange::replyFinished);
}

void HttpExchange::headersArrived() {
    // Can be called more than once for a reply, by the signal and by take(); replacing a decoder
    // midway would lose its state.
    if (m_stopped || m_decoder)
        return;
    m_encoding = m_reply->rawHeader("Content-Encoding").trimmed();
    const std::optional<HttpBodyDecoder::Coding> coding = HttpBodyDecoder::codingFor(m_encoding);
    // An unknown coding fails only when a body comes in it (a 304 has none).
    if (!coding)
        return;
    m_decoder = std::make_unique<HttpBodyDecoder>(*coding);
    const QVariant length = m_reply->header(QNetworkRequest::ContentLengthHeader);
    // Content-Length counts the bytes sent, which is the body's final size only without
    // compression. With a cap of 1000, a length of 1001 stops here before the body is read, and
    // 1000 goes on.
    if (*coding == HttpBodyDecoder::Coding::identity && length.isValid() &&
        length.toLongLong() > m_request.maxBodyBytes)
        stop({HttpFailure::Kind::tooLarge, {}, 0});
}

void HttpExchange::take() {
    while (!m_stopped && m_reply && m_reply->bytesAvailable() > 0) {
        // Body bytes may be there before a decoder is; if there is still none after this, the
        // coding is one that can't be decoded.
        if (!m_decoder)
            headersArrived();
        if (!m_decoder)
            return stop({HttpFailure::Kind::unsupportedEncoding, QString::fromLatin1(m_encoding), 0});
        const QByteArray chunk = m_reply->read(readChunk);
        if (!m_decoder->feed(chunk, m_body, m_request.maxBodyBytes))
            return stop({HttpFailure::Kind::damagedBody, QString::fromLatin1(m_encoding), 0});
        // A body of exactly the cap passes. The overshoot is limited to one read chunk, or one
        // output buffer of the decoder, because feed() stops once past the cap.
        if (m_body.size() > m_request.maxBodyBytes)
            return stop({HttpFailure::Kind::tooLarge, {}, 0});
    }
}

void HttpExchange::replyFinished() {
    QNetworkReply* reply = m_reply;
    if (!reply || m_finished)
        return;
    // Takes in the bytes still unread. It has to come before m_reply is cleared, since take()
    // reads through it, and it may itself set m_stopped.
    take();
    m_reply.clear();
    reply->disconnect(this);
    // Deletion is deferred because this runs within the reply's own signal and the reply is still
    // read below.
    reply->deleteLater();
    // Checked before the reply's error, which after our own abort would only say that it was
    // cancelled.
    if (m_stopped)
        return finish({std::nullopt, m_stopped});

    const QVariant status = reply->attribute(QNetworkRequest::HttpStatusCodeAttribute);
    const QNetworkReply::NetworkError error = reply->error();
    if (error == QNetworkReply::OperationCanceledError)
        // Not ended by us: the transfer time-out ended it.
        return finish({std::nullopt, HttpFailure{HttpFailure::Kind::timedOut, {}, 0}});
    if (!status.isValid())
        return finish({std::nullopt, error == QNetworkReply::NoError
                                         ? HttpFailure{HttpFailure::Kind::notHttp, {}, 0}
                                         : HttpFailure{HttpFailure::Kind::network, reply->errorString(), 0}});
    // Qt's connection errors lie below the proxy ones. The errors it sets for HTTP statuses lie
    // above, so a 404 passes and becomes an answer.
    if (int(error) > 0 && int(error) < int(QNetworkReply::ProxyConnectionRefusedError))
        // The answer began but the connection failed before its end: no whole answer.
        return finish({std::nullopt, HttpFailure{HttpFailure::Kind::network, reply->errorString(), 0}});
    // The transfer ended well, but the compressed stream inside it didn't reach its end. An answer
    // without a body counts as complete.
    if (m_decoder && !m_decoder->isComplete())
        return finish(
            {std::nullopt, HttpFailure{HttpFailure::Kind::damagedBody, QString::fromLatin1(m_encoding), 0}});

    HttpAnswer answer;
    answer.status = status.toInt();
    answer.headers = reply->rawHeaderPairs();
    answer.body = std::exchange(m_body, {});
    answer.url = reply->url();
    // Qt names a target even for an answer without a Location (an empty one, which resolves to
    // the address just asked): only a Location that reads as an address is a redirect at all.
    const QUrl location = reply->attribute(QNetworkRequest::RedirectionTargetAttribute).toUrl();
    // A relative Location is resolved against the address that answered: "y" from /a/x gives /a/y.
    if (answer.status >= 300 && answer.status < 400 && !location.isEmpty() && location.isValid())
        answer.redirectTarget = reply->url().resolved(location);
    // Without a redirect rule, or when the rule neither refuses nor follows, the redirect itself
    // is delivered as the answer.
    if (isRedirect(answer.status) && answer.redirectTarget.isValid() && m_request.redirects) {
        // m_hops is the number of redirects already followed, so 0 for the first one.
        const RedirectVerdict verdict =
            m_request.redirects(m_request.url, answer.redirectTarget, m_hops, m_request.headers);
        if (verdict.action == RedirectVerdict::Action::refuse)
            return finish(
                {std::nullopt,
                 HttpFailure{HttpFailure::Kind::redirectRefused,
                             answer.redirectTarget.toDisplayString(QUrl::RemovePassword), verdict.refusal}});
        if (verdict.action == RedirectVerdict::Action::follow) {
            m_request.url = answer.redirectTarget;
            ++m_hops;
            // The target may have a scheme that can't be fetched, so the checks of start() are
            // repeated before anything is sent.
            if (const std::optional<HttpFailure> refused = refusal())
                return finish({std::nullopt, refused});
            return send();
        }
    }
    finish({std::move(answer), std::nullopt});
}

void HttpExchange::finish(HttpExchangeResult result) {
    if (m_finished)
        return;
    // Set before the abort and the completion below, so that a cancel() made from within either
    // returns at once.
    m_finished = true;
    // A reply is still held here when cancel() comes after it has finished but before
    // replyFinished() has run.
    if (m_reply) {
        QNetworkReply* reply = m_reply;
        m_reply.clear();
        reply->disconnect(this);
        reply->abort();
        reply->deleteLater();
    }
    // Takes effect only back in the event loop, so the exchange still exists while the completion
    // runs.
    deleteLater();
    // Moved into a local so that the completion outlives the exchange should it destroy it, for
    // instance by deleting the network manager; no member is touched after the call.
    const Completion done = std::move(m_done);
    if (done)
        done(result);
}
