/*
 * Sends one request and gathers its answer into a single call of the completion. The exchange is a
 * child of its QNetworkReply, whose signals drive it: take() collects the body as it arrives, and
 * finish() sorts the outcome and schedules the deletion of both. m_cancelled and m_tooLarge record
 * why the exchange itself aborted, and must be set before abort(), which can emit finished()
 * before it returns.
 */
#include "Lanyard/HttpExchange.h"

#include <QNetworkAccessManager>
#include <QNetworkReply>

QPointer<HttpExchange> HttpExchange::start(QNetworkAccessManager* network, QNetworkRequest request,
                                           const QByteArray& method, const QByteArray& body,
                                           qint64 maxBodyBytes, Completion done) {
    request.setAttribute(QNetworkRequest::RedirectPolicyAttribute, QNetworkRequest::ManualRedirectPolicy);
    request.setAttribute(QNetworkRequest::CookieLoadControlAttribute, QNetworkRequest::Manual);
    request.setAttribute(QNetworkRequest::CookieSaveControlAttribute, QNetworkRequest::Manual);
    request.setAttribute(QNetworkRequest::AuthenticationReuseAttribute, QNetworkRequest::Manual);
    request.setAttribute(QNetworkRequest::CacheLoadControlAttribute, QNetworkRequest::AlwaysNetwork);
    request.setAttribute(QNetworkRequest::CacheSaveControlAttribute, false);
    request.setTransferTimeout(60000);
    QNetworkReply* reply = network->sendCustomRequest(request, method, body);
    return new HttpExchange(reply, maxBodyBytes, std::move(done));
}

HttpExchange::HttpExchange(QNetworkReply* reply, qint64 maxBodyBytes, Completion done)
    : QObject(reply), m_reply(reply), m_maxBodyBytes(maxBodyBytes), m_done(std::move(done)) {
    // Qt holds no more than this much unread, so a large body never sits whole in memory.
    reply->setReadBufferSize(256 * 1024);
    connect(reply, &QNetworkReply::metaDataChanged, this, [this] {
        const QVariant length = m_reply->header(QNetworkRequest::ContentLengthHeader);
        // A declared length over the cap ends the transfer without waiting for the body; an answer
        // that declares none is left to the count in take().
        if (length.isValid() && length.toLongLong() > m_maxBodyBytes && !m_tooLarge) {
            m_tooLarge = true;
            m_reply->abort();
        }
    });
    connect(reply, &QNetworkReply::readyRead, this, &HttpExchange::take);
    connect(reply, &QNetworkReply::finished, this, &HttpExchange::finish);
}

void HttpExchange::cancel() {
    if (m_cancelled || m_reply->isFinished())
        return;
    m_cancelled = true;
    m_reply->abort();
}

void HttpExchange::take() {
    if (m_tooLarge || m_cancelled)
        return;
    // One byte beyond the cap is asked for, to tell a full body from one too long: with a cap of
    // 10 and 8 bytes held, up to 3 are read, and 11 in all is too large while 10 passes.
    m_body.append(m_reply->read(m_maxBodyBytes - m_body.size() + 1));
    if (m_body.size() > m_maxBodyBytes) {
        m_tooLarge = true;
        m_body.clear();
        m_reply->abort();
    }
}

void HttpExchange::finish() {
    // This may still find the body too large, so it comes before the outcome is chosen.
    if (m_reply->bytesAvailable() > 0)
        take();
    // Deletion is deferred because this runs inside a signal of the reply, which owns this object.
    m_reply->deleteLater();
    Completion done = std::move(m_done);
    HttpExchangeResult result;
    const QVariant status = m_reply->attribute(QNetworkRequest::HttpStatusCodeAttribute);
    // Our own aborts also show as OperationCanceledError, so both flags are tested before the
    // branch that reads that error as a time-out.
    if (m_cancelled) {
        result.error = LanyardError::withCode(LanyardError::Code::cancelled);
    } else if (m_tooLarge) {
        result.error = LanyardError::withCode(LanyardError::Code::responseTooLarge);
    } else if (m_reply->error() == QNetworkReply::OperationCanceledError) {
        // Not cancelled by us: the transfer time-out ended it.
        result.error =
            LanyardError::withCode(LanyardError::Code::network, QStringLiteral("The request timed out."));
    } else if (!status.isValid()) {
        result.error = m_reply->error() == QNetworkReply::NoError
                           ? LanyardError::withCode(LanyardError::Code::invalidResponse)
                           : LanyardError::withCode(LanyardError::Code::network, m_reply->errorString());
    } else if (int(m_reply->error()) > 0 &&
               int(m_reply->error()) < int(QNetworkReply::ProxyConnectionRefusedError)) {
        // The answer began but the connection failed before its end: no whole answer.
        result.error = LanyardError::withCode(LanyardError::Code::network, m_reply->errorString());
    } else {
        // An HTTP status such as 404 lands here as well: Qt gives it an error number above the
        // connection errors excluded just before.
        HttpAnswer answer;
        answer.status = status.toInt();
        answer.headers = m_reply->rawHeaderPairs();
        answer.body = m_body;
        answer.url = m_reply->url();
        const QVariant location = m_reply->attribute(QNetworkRequest::RedirectionTargetAttribute);
        if (answer.status >= 300 && answer.status < 400 && location.isValid())
            answer.redirectTarget = m_reply->url().resolved(location.toUrl());
        result.answer = std::move(answer);
    }
    if (done)
        done(result);
}
