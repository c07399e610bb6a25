/*
 * Judges header text and URLs from their characters and parts alone, with no network lookup, and
 * keeps request headers in a list. mayCarrySecrets consults isLoopback only when the scheme is
 * http. HeaderList stores what it is given without running the validity tests, so those are a
 * separate step for its callers.
 */
#include "HttpCore/HttpRules.h"

#include <QHostAddress>

namespace HttpRules {

bool isValidHeaderName(const QString& name) {
    if (name.isEmpty())
        return false;
    static const QString symbols = QStringLiteral("!#$%&'*+-.^_`|~");
    for (const QChar c : name) {
        // Explicit ASCII ranges keep out letters such as "é", which QChar::isLetter would accept.
        const bool alphanumeric = (c >= QLatin1Char('a') && c <= QLatin1Char('z')) ||
                                  (c >= QLatin1Char('A') && c <= QLatin1Char('Z')) ||
                                  (c >= QLatin1Char('0') && c <= QLatin1Char('9'));
        if (!alphanumeric && !symbols.contains(c))
            return false;
    }
    return true;
}

// An empty value passes.
bool isValidHeaderValue(const QString& value) {
    for (const QChar c : value)
        if (c == QLatin1Char('\r') || c == QLatin1Char('\n') || c == QChar(0))
            return false;
    return true;
}

bool isLoopback(const QUrl& url) {
    const QString host = url.host().toLower();
    if (host == QLatin1String("localhost"))
        return true;
    // Only a literal address parses; a host name gives a null address and counts as not loopback,
    // without being resolved.
    const QHostAddress address(host);
    return !address.isNull() && address.isLoopback();
}

bool mayCarrySecrets(const QUrl& url) {
    const QString scheme = url.scheme().toLower();
    if (scheme == QLatin1String("https"))
        return true;
    return scheme == QLatin1String("http") && isLoopback(url);
}

QString origin(const QUrl& url) {
    const QString scheme = url.scheme().toLower();
    const int defaultPort = scheme == QLatin1String("https")  ? 443
                            : scheme == QLatin1String("http") ? 80
                                                              : -1;
    return scheme + QStringLiteral("://") + url.host().toLower() + QLatin1Char(':') +
           QString::number(url.port(defaultPort));
}

} // namespace HttpRules

void HeaderList::set(const QString& name, const QString& value) {
    for (auto& entry : m_entries) {
        if (entry.first.compare(name, Qt::CaseInsensitive) == 0) {
            // The name is replaced too, so the latest spelling is kept.
            entry = {name, value};
            return;
        }
    }
    m_entries.append({name, value});
}

void HeaderList::remove(const QString& name) {
    m_entries.removeIf(
        [&name](const auto& entry) { return entry.first.compare(name, Qt::CaseInsensitive) == 0; });
}

std::optional<QString> HeaderList::value(const QString& name) const {
    // set() leaves at most one entry per name, so the first match is the only one.
    for (const auto& entry : m_entries)
        if (entry.first.compare(name, Qt::CaseInsensitive) == 0)
            return entry.second;
    return std::nullopt;
}
