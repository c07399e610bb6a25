#pragma once

#include "Lanyard/LanyardError.h"

#include <QByteArray>
#include <QList>
#include <QNetworkRequest>
#include <QObject>
#include <QPair>
#include <QPointer>
#include <QUrl>

#include <functional>
#include <optional>

class QNetworkAccessManager;
class QNetworkReply;

// One HTTP answer: status, headers and body, and where a redirect points (resolved against
// the request's URL; empty unless the status is a redirect with a Location).
struct HttpAnswer {
    int status = 0;
    QList<QPair<QByteArray, QByteArray>> headers;
    QByteArray body;
    QUrl url;
    QUrl redirectTarget;
};

struct HttpExchangeResult {
    std::optional<HttpAnswer> answer;
    std::optional<LanyardError> error;
};

// One request and its answer, without following redirects, without cookies, cache or stored
// credentials, with a body capped at `maxBodyBytes` (read as it arrives, never whole beyond
// the cap) and a 60-second transfer time-out. `done` is called once, on the thread of the
// network manager, never from inside start(); cancel() ends it with `cancelled`.
class HttpExchange : public QObject {
    Q_OBJECT

public:
    using Completion = std::function<void(const HttpExchangeResult&)>;

    static QPointer<HttpExchange> start(QNetworkAccessManager* network, QNetworkRequest request,
                                        const QByteArray& method, const QByteArray& body, qint64 maxBodyBytes,
                                        Completion done);
    void cancel();

private:
    HttpExchange(QNetworkReply* reply, qint64 maxBodyBytes, Completion done);
    void take();
    void finish();

    QNetworkReply* m_reply;
    qint64 m_maxBodyBytes;
    Completion m_done;
    QByteArray m_body;
    bool m_tooLarge = false;
    bool m_cancelled = false;
};
