#pragma once

#include <QByteArray>
#include <QList>
#include <QNetworkRequest>
#include <QObject>
#include <QPair>
#include <QSslConfiguration>
#include <QString>
#include <QUrl>

#include <functional>
#include <optional>

class QNetworkAccessManager;

// The answer to one feed request: the status (none when the answer is not HTTP), the
// headers and the body.
struct FeedAnswer {
    std::optional<int> status;
    QList<QPair<QByteArray, QByteArray>> headers;
    QByteArray body;

    // The value of header `name` (names compare without regard to case).
    std::optional<QByteArray> header(const QByteArray& name) const;
};

// Either an answer or the text of the failure that kept one from arriving.
struct FeedFetchResult {
    std::optional<FeedAnswer> answer;
    QString error;
};

// The one operation through which the update checker downloads its feed. `done` is called
// exactly once, on the thread that called fetch (the main thread).
class FeedTransport {
public:
    using Completion = std::function<void(const FeedFetchResult&)>;
    virtual ~FeedTransport() = default;
    virtual void fetch(const QNetworkRequest& request, Completion done) = 0;
};

// Decides a redirect of a feed request: https only, and to the host of the request as first
// sent (every hop is compared with that host, not with the previous one).
class SameHostRedirectGuard {
public:
    explicit SameHostRedirectGuard(const QUrl& firstURL);
    bool shouldFollowRedirect(const QUrl& target) const;

private:
    QString m_host;
};

// The transport over its own QNetworkAccessManager and the program's one HTTP exchange
// (HttpCore): no cookie jar, no cache, no stored credentials, redirects followed under
// SameHostRedirectGuard for at most `maxRedirects` hops, a body capped at `maxBodyBytes` once
// decoded (read as it arrives, never whole beyond the cap).
class NetworkFeedTransport : public QObject, public FeedTransport {
    Q_OBJECT

public:
    static constexpr int maxRedirects = 5;
    static constexpr qint64 maxBodyBytes = 1024 * 1024;

    // `tls` replaces the system's TLS settings (tests trust their own certificate this way).
    explicit NetworkFeedTransport(std::optional<QSslConfiguration> tls = std::nullopt,
                                  QObject* parent = nullptr);
    ~NetworkFeedTransport() override;

    void fetch(const QNetworkRequest& request, Completion done) override;

    static QString tooLargeMessage();
    // A redirect the guard refuses (another host, or not https), and one past `maxRedirects`.
    static QString redirectRefusedMessage();
    static QString tooManyRedirectsMessage();

private:
    QNetworkAccessManager* m_network;
    std::optional<QSslConfiguration> m_tls;
};
