#pragma once

#include "Lanyard/AuthMethod.h"

#include <QString>

struct HttpFailure;

// Why a fetch or a token request ended without an answer. The first five codes are the
// package's own failures; then the refusals that keep credentials safe; then failures of the
// keyring, the network and the JSON reader, whose texts are carried unchanged in `detail`.
// `description()` is the text shown to the user.
struct LanyardError {
    enum class Code {
        missingSecret,      // `secretKind`
        tokenRequestFailed, // `status`, `detail` = the body
        tokenFieldMissing,  // `detail` = the token field's name
        invalidResponse,
        invalidURL,
        unsupportedScheme,   // `detail` = the scheme
        missingHeaderName,   // an API-key method without a header name
        invalidHeaderName,   // `detail` = the name
        invalidHeaderValue,  // `detail` = the header's name
        invalidToken,        // an access token that cannot be sent in a header
        insecureTransport,   // a secret would travel over plain http to another computer
        insecureRedirect,    // https redirected to http
        unsupportedRedirect, // a redirect to neither http nor https; `detail` = its target
        tooManyRedirects,
        responseTooLarge,
        undecodableResponse, // `detail` = why
        keyring,             // `detail` = the keyring's text
        network,             // `detail` = the network's text
        invalidJSON,         // `detail` = the JSON reader's text
        cancelled,
    };

    static constexpr int maxRedirects = 5;
    // The largest response body kept: the program's input limit, as the body becomes a window's
    // input.
    static qint64 maxBodyBytes();

    Code code = Code::invalidResponse;
    SecretKind secretKind = SecretKind::password;
    int status = 0;
    QString detail;

    static LanyardError missingSecret(SecretKind kind) { return {Code::missingSecret, kind, 0, {}}; }
    static LanyardError tokenRequestFailed(int status, QString body) {
        return {Code::tokenRequestFailed, {}, status, std::move(body)};
    }
    static LanyardError tokenFieldMissing(QString name) {
        return {Code::tokenFieldMissing, {}, 0, std::move(name)};
    }
    static LanyardError withCode(Code code, QString detail = {}) { return {code, {}, 0, std::move(detail)}; }
    // The package's error for a failed exchange; a refused redirect carries our own code.
    static LanyardError fromExchange(const HttpFailure& failure);

    QString description() const;

    bool operator==(const LanyardError&) const = default;
};
