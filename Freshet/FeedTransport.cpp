#include "Freshet/FeedTransport.h"

#include "Freshet/HostPolicy.h"
#include "HttpCore/HttpExchange.h"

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
    : QObject(parent), m_network(new QNetworkAccessManager(this)), m_tls(std::move(tls)) {}

NetworkFeedTransport::~NetworkFeedTransport() = default;

QString NetworkFeedTransport::tooLargeMessage() {
    return QStringLiteral("The update information is larger than 1 MiB.");
}

void NetworkFeedTransport::fetch(const QNetworkRequest& request, Completion done) {
    HttpRequest exchange;
    exchange.url = request.url();
    for (const QByteArray& name : request.rawHeaderList())
        exchange.headers.set(QString::fromLatin1(name), QString::fromUtf8(request.rawHeader(name)));
    // Qt would otherwise send the user's languages.
    exchange.headers.set(QStringLiteral("Accept-Language"), QStringLiteral("*"));
    exchange.maxBodyBytes = maxBodyBytes;
    exchange.timeoutMs = request.transferTimeout();
    exchange.tls = m_tls;
    exchange.redirects = [guard = SameHostRedirectGuard(request.url())](const QUrl&, const QUrl& target,
                                                                        int hops, HeaderList&) {
        // A refused redirect ends the request with the redirect answer itself.
        return hops < maxRedirects && guard.shouldFollowRedirect(target) ? RedirectVerdict::follow()
                                                                         : RedirectVerdict::deliver();
    };
    HttpExchange::start(m_network, std::move(exchange),
                        [done = std::move(done)](const HttpExchangeResult& result) {
                            if (result.failure) {
                                done({std::nullopt, result.failure->kind == HttpFailure::Kind::tooLarge
                                                        ? tooLargeMessage()
                                                        : result.failure->description()});
                                return;
                            }
                            FeedAnswer answer;
                            answer.status = result.answer->status;
                            answer.headers = result.answer->headers;
                            answer.body = result.answer->body;
                            done({answer, {}});
                        });
}
