#pragma once

#include <QSet>
#include <QString>
#include <QUrl>

// Which links the update views may offer: https on the feed's own host or on the built-in
// trusted download host. Subdomains, ports, paths and user information are not looked at.
class HostPolicy {
public:
    explicit HostPolicy(const QUrl& feedURL);

    // The lower-case host of the feed URL, or "" without a host.
    const QString& feedHost() const { return m_feedHost; }
    static const QSet<QString>& alwaysAllowedHosts();

    bool allows(const QUrl& url) const;

    // The host as the URL writes it (percent-escapes kept), in lower case; "" without one.
    static QString hostOf(const QUrl& url);

    bool operator==(const HostPolicy&) const = default;

private:
    QString m_feedHost;
};
