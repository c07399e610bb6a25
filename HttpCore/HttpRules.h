#pragma once

#include <QByteArray>
#include <QList>
#include <QPair>
#include <QString>
#include <QUrl>

#include <optional>

// The rules every request of the package keeps before anything is sent: header names are
// tokens, values hold no CR, LF or NUL, and secrets travel only over https or to this
// computer.
namespace HttpRules {

// RFC 9110 token: letters, digits and !#$%&'*+-.^_`|~, at least one.
bool isValidHeaderName(const QString& name);
// Free of CR, LF and NUL.
bool isValidHeaderValue(const QString& value);
// https, or http to a loopback address ("localhost", 127.0.0.0/8, ::1).
bool mayCarrySecrets(const QUrl& url);
bool isLoopback(const QUrl& url);
// Scheme, host and port (the scheme's default port when none is given) of `url`.
QString origin(const QUrl& url);

} // namespace HttpRules

// Request headers in order, a later setting replacing an earlier one of the same name
// (names compare without regard to case) in its place.
class HeaderList {
public:
    void set(const QString& name, const QString& value);
    void remove(const QString& name);
    std::optional<QString> value(const QString& name) const;
    const QList<QPair<QString, QString>>& entries() const { return m_entries; }

private:
    QList<QPair<QString, QString>> m_entries;
};
