/*
 * Decides whether a link may be offered by comparing its scheme and normalized host with the
 * feed's host and a fixed set.
 */
#include "Freshet/HostPolicy.h"

HostPolicy::HostPolicy(const QUrl& feedURL) : m_feedHost(hostOf(feedURL)) {}

const QSet<QString>& HostPolicy::alwaysAllowedHosts() {
    static const QSet<QString> hosts{QStringLiteral("github.com")};
    return hosts;
}

QString HostPolicy::hostOf(const QUrl& url) {
    return url.host(QUrl::FullyEncoded).toLower();
}

bool HostPolicy::allows(const QUrl& url) const {
    if (url.scheme().toLower() != QLatin1String("https"))
        return false;
    const QString host = hostOf(url);
    // An empty feed host would otherwise equal the empty host of a link.
    if (host.isEmpty())
        return false;
    return host == m_feedHost || alwaysAllowedHosts().contains(host);
}
