/*
 * Fetches a URL with the credentials of a profile. APIClient gathers all that a request needs into
 * a shared Plan and starts a FetchTask, which goes through begin() (checks and headers),
 * authenticate() (the secret and, for OAuth, a token) and send() (the exchange and its redirects).
 * Each step continues from the answer of the one before, and every outcome ends in complete(),
 * which reports once and disposes of the task. Cancelling works at any stage, because later
 * answers look at m_done before they act.
 */
#include "Lanyard/APIClient.h"

#include "Groundwork/BackgroundWork.h"
#include "HttpCore/HttpExchange.h"
#include "HttpCore/HttpRules.h"
#include "Lanyard/JsonRead.h"
#include "Lanyard/KeyringQueue.h"
#include "Lanyard/OAuthTokenProvider.h"
#include "Lanyard/SecretStore.h"

#include <QNetworkAccessManager>
#include <QStringDecoder>
#include <QTimer>

QString FetchResult::text() const {
    // Stateless makes a sequence cut off at the end count as an error: a body that ends in a lone
    // C3 byte gives an empty string, not a partial text. An empty result can therefore mean an
    // empty body or one that is not UTF-8.
    QStringDecoder decoder(QStringDecoder::Utf8, QStringDecoder::Flag::Stateless);
    QString text = decoder(m_data);
    return decoder.hasError() ? QString() : text;
}

// All that one fetch works with, shared by the task and the redirect rule of its request. It holds
// its own references to the secret store and token provider, so the client may go while a fetch
// runs; the network manager is a plain pointer and has to outlive the fetch.
struct FetchTask::Plan {
    QNetworkAccessManager* network = nullptr;
    std::shared_ptr<SecretStore> secrets;
    std::shared_ptr<OAuthTokenProvider> tokenProvider;
    qint64 maxBodyBytes = 0;
    std::optional<QUrl> url; // none: the endpoint text gave no URL
    CredentialProfile profile;
    QList<HeaderField> extraHeaders;
    // Empty until begin() fills it; authenticate() adds the credential header last.
    HeaderList headers;
    // The profile's OAuth token as sent, while the request still carries it.
    std::optional<QString> token;
    APIClient::Completion done;
};

namespace {

// The headers the program sends on its own, whoever the request goes to.
HeaderList programHeaders() {
    HeaderList headers;
    headers.set(QStringLiteral("Accept"), QStringLiteral("application/json"));
    return headers;
}

// The headers of a hop to another origin: no credential header, and the program's own headers
// as the program sets them.
HeaderList acrossOrigins(const HeaderList& headers) {
    HeaderList kept;
    for (const auto& [name, value] : headers.entries())
        if (!isCredentialHeader(name))
            kept.set(name, value);
    // Set again at the end, so that a profile's own Accept value, for example, does not travel to
    // the other origin.
    const HeaderList own = programHeaders();
    for (const auto& [name, value] : own.entries())
        kept.set(name, value);
    return kept;
}

} // namespace

FetchTask::FetchTask(std::shared_ptr<Plan> plan) : m_plan(std::move(plan)) {}

// Without an exchange the task is waiting for its first turn or for the keyring, neither of which
// can be interrupted, so it is ended directly.
void FetchTask::cancel() {
    if (m_done)
        return;
    if (m_exchange)
        m_exchange->cancel(); // its completion ends the task
    else
        fail(LanyardError::withCode(LanyardError::Code::cancelled));
}

void FetchTask::await(const std::function<QPointer<HttpExchange>()>& start) {
    // A step may answer inside the call that starts it (a cached token does) and start the
    // next one from there: then the handle this call returns is spent, and the one that
    // answer stored is the one to keep.
    const quint64 answersBefore = m_answers;
    // With a cached token, m_answers is 0 before the call; the token's answer makes it 1 and
    // starts the HTTP exchange through a nested await(), which finds 1 before and after and stores
    // its handle. Back here 0 no longer equals 1, so the token's spent handle does not overwrite
    // the live one.
    QPointer<HttpExchange> exchange = start();
    if (m_answers == answersBefore && !m_done)
        m_exchange = exchange;
}

// Each answer has to call this before it goes on: it tells await() that the step is over, and it
// keeps complete() from cancelling an exchange that has already finished.
void FetchTask::answered() {
    ++m_answers;
    m_exchange.clear();
}

void FetchTask::complete(FetchOutcome outcome) {
    if (m_done)
        return;
    // Set before the cancel below, whose completion may come back into this task and must find it
    // ended.
    m_done = true;
    // Nothing of this task may run on after it ends (its answer would find the task gone).
    if (const QPointer<HttpExchange> running = std::exchange(m_exchange, {}))
        running->cancel();
    const APIClient::Completion done = std::move(m_plan->done);
    // While a keyring read is out, its answer still needs the task; readSecret() then does the
    // deleting.
    if (!m_readPending)
        deleteLater();
    // Called last and from a local copy, so nothing here touches the task after the caller's code
    // has run.
    if (done)
        done(outcome);
}

void FetchTask::fail(LanyardError error) {
    complete(FetchOutcome{std::nullopt, std::move(error)});
}

// Checks all that can be checked without a secret, so that a malformed request fails before the
// keyring is read or anything is sent.
void FetchTask::begin() {
    Plan& plan = *m_plan;
    if (!plan.url || plan.url->scheme().isEmpty())
        return fail(LanyardError::withCode(LanyardError::Code::invalidURL));
    const QString scheme = plan.url->scheme().toLower();
    if (scheme != QLatin1String("http") && scheme != QLatin1String("https"))
        return fail(LanyardError::withCode(LanyardError::Code::unsupportedScheme, scheme));

    // Later rows replace earlier ones of the same name: the program's defaults, then the profile's
    // rows, then those of this request.
    plan.headers = programHeaders();
    for (const HeaderField& row : plan.profile.headers)
        if (row.isUsable())
            plan.headers.set(row.name, row.value);
    for (const HeaderField& row : plan.extraHeaders)
        if (row.isUsable())
            plan.headers.set(row.name, row.value);
    // Tested ahead of the general name check, so that an empty name gets an error of its own.
    if (const auto* key = plan.profile.auth.as<AuthMethod::ApiKey>(); key && key->headerName.isEmpty())
        return fail(LanyardError::withCode(LanyardError::Code::missingHeaderName));
    // Both errors carry the header's name and not its value, which may be a credential.
    for (const auto& [name, value] : plan.headers.entries()) {
        if (!HttpRules::isValidHeaderName(name))
            return fail(LanyardError::withCode(LanyardError::Code::invalidHeaderName, name));
        if (!HttpRules::isValidHeaderValue(value))
            return fail(LanyardError::withCode(LanyardError::Code::invalidHeaderValue, name));
    }
    if (const auto* key = plan.profile.auth.as<AuthMethod::ApiKey>();
        key && !HttpRules::isValidHeaderName(key->headerName))
        return fail(LanyardError::withCode(LanyardError::Code::invalidHeaderName, key->headerName));
    // Applies only to methods that use a secret; a profile without one may go to any http or https
    // URL.
    if (!plan.profile.auth.secretKinds().isEmpty() && !HttpRules::mayCarrySecrets(*plan.url))
        return fail(LanyardError::withCode(LanyardError::Code::insecureTransport));
    authenticate();
}

// Looks the secret up on the keyring queue and calls `next` with it, or fails the task. The worker
// gets copies of the store pointer and the account name, so it does not touch the task. An empty
// stored secret counts as missing, and `next` can rely on a text that is not empty.
void FetchTask::readSecret(SecretKind kind, std::function<void(const QString&)> next) {
    const QString account = m_plan->profile.secretAccount(kind);
    // The task stays alive until the read has answered (see complete()).
    m_readPending = true;
    runInBackground(
        Lanyard::keyringQueue(), this,
        [secrets = m_plan->secrets, account] { return secrets->secret(account); },
        [this, kind, next = std::move(next)](const SecretLookup& lookup) {
            // Cleared before any fail() below: complete() leaves the deletion to this function
            // while the flag is set, and the task would never be deleted.
            m_readPending = false;
            // The task ended during the read, by a cancel for instance, so the deletion that
            // complete() put off happens now.
            if (m_done) {
                deleteLater();
                return;
            }
            if (lookup.error)
                return fail(LanyardError::withCode(LanyardError::Code::keyring, lookup.error->description()));
            if (!lookup.secret || lookup.secret->isEmpty())
                return fail(LanyardError::missingSecret(kind));
            next(*lookup.secret);
        });
}

void FetchTask::authenticate() {
    Plan& plan = *m_plan;
    // The last step of each method that uses a secret. The value is checked only here because it
    // was not known in begin(); a secret with a line break in it, for example, must not reach the
    // header list.
    auto setAuthorization = [this](const QString& name, const QString& value, LanyardError::Code badValue) {
        if (!HttpRules::isValidHeaderValue(value))
            return fail(LanyardError::withCode(badValue, name));
        m_plan->headers.set(name, value);
        send();
    };
    switch (plan.profile.auth.kind()) {
    case AuthMethod::Kind::none:
        return send();
    case AuthMethod::Kind::basic:
        return readSecret(SecretKind::password, [this, setAuthorization](const QString& password) {
            const QString username = m_plan->profile.auth.as<AuthMethod::Basic>()->username;
            // Username "a" and password "b" are joined as "a:b" and sent as "Basic YTpi".
            setAuthorization(
                QStringLiteral("Authorization"),
                QStringLiteral("Basic ") +
                    QString::fromLatin1((username + QLatin1Char(':') + password).toUtf8().toBase64()),
                LanyardError::Code::invalidHeaderValue);
        });
    case AuthMethod::Kind::bearerToken:
        return readSecret(SecretKind::token, [setAuthorization](const QString& token) {
            setAuthorization(QStringLiteral("Authorization"), QStringLiteral("Bearer ") + token,
                             LanyardError::Code::invalidHeaderValue);
        });
    case AuthMethod::Kind::apiKey:
        return readSecret(SecretKind::apiKey, [this, setAuthorization](const QString& key) {
            setAuthorization(m_plan->profile.auth.as<AuthMethod::ApiKey>()->headerName, key,
                             LanyardError::Code::invalidHeaderValue);
        });
    case AuthMethod::Kind::oauth2ClientCredentials:
        // The client secret first, so a missing one fails even while a token is cached.
        return readSecret(SecretKind::clientSecret, [this, setAuthorization](const QString& clientSecret) {
            const OAuth2Config config =
                m_plan->profile.auth.as<AuthMethod::OAuth2ClientCredentials>()->config;
            // The provider may answer after the task is gone, so its callback goes through a
            // guarded pointer.
            const QPointer<FetchTask> self(this);
            await([&] {
                return m_plan->tokenProvider->token(
                    lanyardjson::uuidText(m_plan->profile.id), config, clientSecret,
                    [self, prefix = config.tokenPrefix, setAuthorization](const TokenOutcome& outcome) {
                        if (!self || self->m_done)
                            return;
                        self->answered();
                        if (outcome.error)
                            return self->fail(*outcome.error);
                        // Kept apart from the header so that a 401 can name the exact token to
                        // reject.
                        self->m_plan->token = *outcome.token;
                        setAuthorization(QStringLiteral("Authorization"),
                                         prefix + QLatin1Char(' ') + *outcome.token,
                                         LanyardError::Code::invalidToken);
                    });
            });
        });
    }
}

void FetchTask::send() {
    if (m_done)
        return;
    HttpRequest request;
    request.url = *m_plan->url;
    request.headers = m_plan->headers;
    request.maxBodyBytes = m_plan->maxBodyBytes;
    // Only to http or https, at most maxRedirects hops, never from https to http. Every
    // credential header the user or the profile set (Authorization, an API key, a key typed as
    // a header row, cookies) belongs to the origin the user typed: a hop to another origin keeps
    // only the program's own headers, and no later hop gets the others back.
    request.redirects = [plan = m_plan](const QUrl& from, const QUrl& target, int hops, HeaderList& headers) {
        const QString targetScheme = target.scheme().toLower();
        if (targetScheme != QLatin1String("http") && targetScheme != QLatin1String("https"))
            return RedirectVerdict::refuse(int(LanyardError::Code::unsupportedRedirect));
        if (hops >= LanyardError::maxRedirects)
            return RedirectVerdict::refuse(int(LanyardError::Code::tooManyRedirects));
        if (from.scheme().toLower() == QLatin1String("https") && targetScheme == QLatin1String("http"))
            return RedirectVerdict::refuse(int(LanyardError::Code::insecureRedirect));
        // Compared with the previous hop, not with the typed URL: going from A to B and back to A,
        // the credentials are dropped at B and stay dropped. Forgetting the token as well keeps a
        // 401 from the other origin from rejecting a token it was never sent.
        if (HttpRules::origin(target) != HttpRules::origin(from)) {
            headers = acrossOrigins(headers);
            plan->token.reset();
        }
        return RedirectVerdict::follow();
    };
    const QPointer<FetchTask> self(this);
    await([&] {
        return HttpExchange::start(
            m_plan->network, std::move(request), [self](const HttpExchangeResult& exchange) {
                if (!self || self->m_done)
                    return;
                self->answered();
                if (exchange.failure)
                    return self->fail(LanyardError::fromExchange(*exchange.failure));
                // Any HTTP status is a result, not a failure: a 404 or 500 reaches the caller with
                // its body and headers.
                const HttpAnswer& answer = *exchange.answer;
                // The API refused the token it was sent: the next fetch asks for a new one (this
                // one is not tried again).
                if (answer.status == 401 && self->m_plan->token)
                    self->m_plan->tokenProvider->reject(lanyardjson::uuidText(self->m_plan->profile.id),
                                                        *self->m_plan->token);
                FetchResult result;
                result.m_data = answer.body;
                result.m_statusCode = answer.status;
                result.m_headers = answer.headers;
                result.m_url = answer.url;
                self->complete(FetchOutcome{std::move(result), std::nullopt});
            });
    });
}

APIClient::APIClient(QNetworkAccessManager* network, std::shared_ptr<SecretStore> secrets,
                     std::shared_ptr<OAuthTokenProvider> tokenProvider, qint64 maxBodyBytes)
    : m_network(network), m_secrets(std::move(secrets)), m_tokenProvider(std::move(tokenProvider)),
      m_maxBodyBytes(maxBodyBytes) {}

// Appends the usable rows to the URL's own query: "x=1" with a row a = b becomes "x=1&a=b". The
// existing part is taken fully encoded and set in strict mode, so its escapes are kept as they
// are. If the outcome is not a valid URL, the original is returned without the added rows.
QUrl APIClient::buildURL(const QUrl& url, const QList<QueryParam>& queryParams) {
    QByteArray added;
    for (const QueryParam& row : queryParams) {
        if (!row.isUsable())
            continue;
        if (!added.isEmpty())
            added += '&';
        added += OAuthTokenProvider::formEncode(row.name) + '=' + OAuthTokenProvider::formEncode(row.value);
    }
    if (added.isEmpty())
        return url;
    QUrl built = url;
    const QString own = url.query(QUrl::FullyEncoded);
    built.setQuery(own.isEmpty() ? QString::fromLatin1(added)
                                 : own + QLatin1Char('&') + QString::fromLatin1(added),
                   QUrl::StrictMode);
    return built.isValid() ? built : url;
}

QPointer<FetchTask> APIClient::fetch(const QString& urlString, const CredentialProfile& profile,
                                     const QList<HeaderField>& extraHeaders,
                                     const QList<QueryParam>& queryParams, Completion done) const {
    const QString trimmed = urlString.trimmed();
    // Stays unset for a blank or unreadable text; begin() turns that into invalidURL, so the
    // caller hears of it through `done` like any other error. A text such as "api/items" does
    // parse, but has no scheme and ends the same way.
    std::optional<QUrl> url;
    if (!trimmed.isEmpty()) {
        const QUrl parsed(trimmed, QUrl::TolerantMode);
        if (parsed.isValid())
            url = parsed;
    }
    return start(url, profile, extraHeaders, queryParams, std::move(done));
}

QPointer<FetchTask> APIClient::fetch(const QUrl& url, const CredentialProfile& profile,
                                     const QList<HeaderField>& extraHeaders,
                                     const QList<QueryParam>& queryParams, Completion done) const {
    return start(url, profile, extraHeaders, queryParams, std::move(done));
}

QPointer<FetchTask> APIClient::start(std::optional<QUrl> url, const CredentialProfile& profile,
                                     const QList<HeaderField>& extraHeaders,
                                     const QList<QueryParam>& queryParams, Completion done) const {
    auto plan = std::make_shared<FetchTask::Plan>();
    plan->network = m_network;
    plan->secrets = m_secrets;
    plan->tokenProvider = m_tokenProvider;
    plan->maxBodyBytes = m_maxBodyBytes;
    if (url)
        plan->url = buildURL(*url, queryParams);
    plan->profile = profile;
    plan->done = std::move(done);
    plan->extraHeaders = extraHeaders;
    // The task has no parent and deletes itself after it completes, which is why callers get a
    // guarded pointer.
    auto* task = new FetchTask(plan);
    // Begun on the next turn of the event loop, so the caller holds the handle before `done` can
    // be called, even for an error found at once.
    QTimer::singleShot(0, task, [task] { task->begin(); });
    return task;
}
