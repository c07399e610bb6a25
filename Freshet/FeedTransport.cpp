#include "Freshet/FeedTransport.h"

#include "Freshet/HostPolicy.h"

#include <QNetworkAccessManager>

std::optional<QByteArray> FeedAnswer::header(const QByteArray& name) const {
    for (const auto& [key, value] : headers)
        if (key.compare(name, Qt::CaseInsensitive) == 0)
            return value;
    return std::nullopt;
}

SameHostRedirectGuard::SameHostRedirectGuard(const QUrl& firstURL) : m_host(HostPolicy::hostOf(firstURL)) {}

bool SameHostRedirectGuard::shouldFollowRedirect(const QUrl& target) const {
    if (m_host.isEmpty())
        return false;
    const QString host = HostPolicy::hostOf(target);
    if (host.isEmpty())
        return false;
    if (target.scheme().toLower() != QLatin1String("https"))
        return false;
    return host == m_host;
}

NetworkFeedTransport::NetworkFeedTransport(std::optional<QSslConfiguration> tls, QObject* parent)
    : QObject(parent), m_network(new QNetworkAccessManager(this)), m_tls(std::move(tls)) {
    // Our own loop follows redirects; nothing is cached or remembered between requests.
    m_network->setRedirectPolicy(QNetworkRequest::ManualRedirectPolicy);
    m_network->setCache(nullptr);
}

NetworkFeedTransport::~NetworkFeedTransport() = default;

QString NetworkFeedTransport::tooLargeMessage() {
    return QStringLiteral("The update information is larger than 1 MiB.");
}

void NetworkFeedTransport::fetch(const QNetworkRequest& request, Completion done) {
    send(request, std::make_shared<SameHostRedirectGuard>(request.url()), 0, std::move(done));
}

void NetworkFeedTransport::send(QNetworkRequest request, std::shared_ptr<SameHostRedirectGuard> guard,
                                int hops, Completion done) {
    request.setAttribute(QNetworkRequest::RedirectPolicyAttribute, QNetworkRequest::ManualRedirectPolicy);
    request.setAttribute(QNetworkRequest::CookieLoadControlAttribute, QNetworkRequest::Manual);
    request.setAttribute(QNetworkRequest::CookieSaveControlAttribute, QNetworkRequest::Manual);
    request.setAttribute(QNetworkRequest::AuthenticationReuseAttribute, QNetworkRequest::Manual);
    request.setAttribute(QNetworkRequest::CacheLoadControlAttribute, QNetworkRequest::AlwaysNetwork);
    request.setAttribute(QNetworkRequest::CacheSaveControlAttribute, false);
    // Qt would otherwise send the user's languages.
    request.setRawHeader("Accept-Language", "*");
    if (m_tls)
        request.setSslConfiguration(*m_tls);

    QNetworkReply* reply = m_network->get(request);
    // Qt holds no more than this much unread, so a large body never sits whole in memory.
    reply->setReadBufferSize(64 * 1024);
    auto body = std::make_shared<QByteArray>();
    auto tooLarge = std::make_shared<bool>(false);
    auto take = [reply, body, tooLarge] {
        if (*tooLarge)
            return;
        const qint64 room = maxBodyBytes - body->size();
        body->append(reply->read(room + 1));
        if (body->size() > maxBodyBytes) {
            *tooLarge = true;
            body->clear();
            reply->abort();
        }
    };
    connect(reply, &QNetworkReply::metaDataChanged, this, [reply, tooLarge] {
        const QVariant length = reply->header(QNetworkRequest::ContentLengthHeader);
        if (length.isValid() && length.toLongLong() > maxBodyBytes && !*tooLarge) {
            *tooLarge = true;
            reply->abort();
        }
    });
    connect(reply, &QNetworkReply::readyRead, this, take);
    connect(reply, &QNetworkReply::finished, this,
            [this, reply, request, guard, hops, done, body, tooLarge, take] {
                reply->deleteLater();
                if (!*tooLarge && reply->bytesAvailable() > 0)
                    take();
                if (*tooLarge) {
                    done({std::nullopt, tooLargeMessage()});
                    return;
                }
                const QVariant status = reply->attribute(QNetworkRequest::HttpStatusCodeAttribute);
                if (!status.isValid()) {
                    done({std::nullopt, reply->errorString()});
                    return;
                }
                FeedAnswer answer;
                answer.status = status.toInt();
                answer.headers = reply->rawHeaderPairs();
                answer.body = *body;

                const QVariant location = reply->attribute(QNetworkRequest::RedirectionTargetAttribute);
                if (*answer.status >= 300 && *answer.status < 400 && location.isValid()) {
                    const QUrl target = reply->url().resolved(location.toUrl());
                    if (hops < maxRedirects && guard->shouldFollowRedirect(target)) {
                        QNetworkRequest next = request;
                        next.setUrl(target);
                        send(next, guard, hops + 1, done);
                        return;
                    }
                }
                // A refused redirect ends the request with the redirect answer itself.
                done({answer, {}});
            });
}
