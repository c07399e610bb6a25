#pragma once

#include "Lanyard/CredentialProfile.h"
#include "Lanyard/LanyardError.h"

#include <QByteArray>
#include <QList>
#include <QObject>
#include <QPair>
#include <QPointer>
#include <QString>
#include <QUrl>

#include <functional>
#include <memory>
#include <optional>

class HttpExchange;
class OAuthTokenProvider;
class QNetworkAccessManager;
class SecretStore;

// The answer to a fetch, whatever its status.
class FetchResult {
public:
    const QByteArray& data() const { return m_data; }
    int statusCode() const { return m_statusCode; }
    // The response's headers as sent, and the URL that answered (after redirects).
    const QList<QPair<QByteArray, QByteArray>>& headers() const { return m_headers; }
    const QUrl& url() const { return m_url; }
    bool isSuccess() const { return m_statusCode >= 200 && m_statusCode <= 299; }
    // The body as UTF-8, or the empty text when it is not valid UTF-8.
    QString text() const;

private:
    friend class FetchTask;
    FetchResult() = default;

    QByteArray m_data;
    int m_statusCode = 0;
    QList<QPair<QByteArray, QByteArray>> m_headers;
    QUrl m_url;
};

// A fetch's end: a result (any HTTP status) or an error.
struct FetchOutcome {
    std::optional<FetchResult> result;
    std::optional<LanyardError> error;
};

// One fetch in flight. It deletes itself after its completion has been called (and any
// keyring read it started has answered).
class FetchTask : public QObject {
    Q_OBJECT

public:
    // Ends the fetch; its completion gets `cancelled` (unless it has already been called).
    void cancel();

private:
    friend class APIClient;
    struct Plan;
    explicit FetchTask(std::shared_ptr<Plan> plan);
    void begin();
    void fail(LanyardError error);
    void readSecret(SecretKind kind, std::function<void(const QString&)> next);
    void authenticate();
    void send();
    // Runs `start` and keeps the exchange it returns as the step in flight.
    void await(const std::function<QPointer<HttpExchange>()>& start);
    // Called first by every step's completion.
    void answered();
    void complete(FetchOutcome outcome);

    std::shared_ptr<Plan> m_plan;
    QPointer<HttpExchange> m_exchange; // the step in flight: what cancel() ends
    quint64 m_answers = 0;
    bool m_done = false;
    bool m_readPending = false;
};

// Sends one GET request to an endpoint the user typed, with the query parameters and headers
// of the request being built and the authentication of a credential profile, and hands back
// the raw answer. Lives on the thread of its network manager (the main thread); secrets are
// read from the SecretStore on a pool thread, so a slow keyring never holds that thread.
//
// What keeps credentials safe: header names must be tokens and values free of CR, LF and NUL;
// a secret goes only over https or to this computer; redirects are followed by our own loop,
// only to http or https, at most 5 hops, never from https to http, and a hop to another origin
// drops every header but the program's own Accept (Authorization, the API-key header, the
// profile's and the request's own headers, cookies). Bodies are capped at
// LanyardError::maxBodyBytes() (the program's input limit). A 401 to a request that carried the
// profile's OAuth token drops that token from the provider's cache, so the next fetch asks for a
// new one; the refused fetch is not tried again.
class APIClient {
public:
    using Completion = std::function<void(const FetchOutcome&)>;

    APIClient(QNetworkAccessManager* network, std::shared_ptr<SecretStore> secrets,
              std::shared_ptr<OAuthTokenProvider> tokenProvider,
              qint64 maxBodyBytes = LanyardError::maxBodyBytes());

    // `done` is called exactly once, later, on the network manager's thread. The task may be
    // used to cancel the fetch until then.
    QPointer<FetchTask> fetch(const QString& urlString, const CredentialProfile& profile,
                              const QList<HeaderField>& extraHeaders, const QList<QueryParam>& queryParams,
                              Completion done) const;
    QPointer<FetchTask> fetch(const QUrl& url, const CredentialProfile& profile,
                              const QList<HeaderField>& extraHeaders, const QList<QueryParam>& queryParams,
                              Completion done) const;

    // `url` with the usable rows appended to its own query items, in order; unchanged
    // without usable rows.
    static QUrl buildURL(const QUrl& url, const QList<QueryParam>& queryParams);

private:
    QPointer<FetchTask> start(std::optional<QUrl> url, const CredentialProfile& profile,
                              const QList<HeaderField>& extraHeaders, const QList<QueryParam>& queryParams,
                              Completion done) const;

    QNetworkAccessManager* m_network;
    std::shared_ptr<SecretStore> m_secrets;
    std::shared_ptr<OAuthTokenProvider> m_tokenProvider;
    qint64 m_maxBodyBytes;
};
