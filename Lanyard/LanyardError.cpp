/*
 * Turns error codes into the text the user sees, and failed HTTP exchanges into error codes. The
 * two directions depend on each other: fromExchange() stores in `detail` either a bare item, such
 * as a scheme or header name, that description() builds a sentence around, or a finished sentence
 * that description() returns unchanged. A code moved from one group to the other must change in
 * both functions. Several cases make a temporary HttpFailure just to borrow its wording, so both
 * types say the same thing.
 */
#include "Lanyard/LanyardError.h"

#include "Groundwork/FileRead.h"
#include "HttpCore/HttpExchange.h"

#include <QLocale>
#include <QTextBoundaryFinder>

namespace {

// The first `count` user-perceived characters of `text`.
QString firstCharacters(const QString& text, int count) {
    // Grapheme boundaries keep the cut from splitting a surrogate pair or a letter from its
    // combining accent. For "e", U+0301, "x", "y" and a count of 2, the boundaries are 2 and 3, so
    // the first three code units are kept.
    QTextBoundaryFinder finder(QTextBoundaryFinder::Grapheme, text);
    qsizetype end = 0;
    for (int i = 0; i < count; ++i) {
        const qsizetype next = finder.toNextBoundary();
        // The text ran out before `count` characters, so all of it is returned.
        if (next < 0)
            return text;
        end = next;
    }
    return text.left(end);
}

QString quoted(const QString& text) {
    return QChar(0x201C) + text + QChar(0x201D);
}

// How many characters of an address an error text shows.
constexpr int maxShownAddress = 200;

} // namespace

QString LanyardError::description() const {
    switch (code) {
    case Code::missingSecret:
        return QStringLiteral("No ") + rawValue(secretKind) +
               QStringLiteral(" is saved for this credential.");
    case Code::tokenRequestFailed: {
        QString text = QStringLiteral("Requesting an access token failed (HTTP ") + QString::number(status) +
                       QLatin1Char(')');
        // The detail is the response body, which may be a whole web page, so only its first 300
        // characters are shown. An empty body leaves just the status.
        if (!detail.isEmpty())
            text += QStringLiteral(" \u2014 ") + firstCharacters(detail, 300);
        return text;
    }
    case Code::tokenFieldMissing:
        return QStringLiteral("The token response had no ") + quoted(detail) +
               QStringLiteral(" field. Check the Token Name in the credential.");
    case Code::invalidResponse:
        return HttpFailure{HttpFailure::Kind::notHttp, {}, 0}.description();
    case Code::invalidURL:
        return QStringLiteral("That endpoint URL isn't valid.");
    case Code::unsupportedScheme:
        return HttpFailure{HttpFailure::Kind::unsupportedScheme, detail, 0}.description();
    case Code::missingHeaderName:
        return QStringLiteral("The API key header has no name. Enter the header name in the credential.");
    case Code::invalidHeaderName:
        return quoted(detail) +
               QStringLiteral(" isn't a valid header name. A header name may hold only letters, "
                              "digits and the characters !#$%&'*+-.^_`|~.");
    case Code::invalidHeaderValue:
        return HttpFailure{HttpFailure::Kind::invalidHeaderValue, detail, 0}.description();
    case Code::invalidToken:
        return QStringLiteral("The access token from the server holds a line break or a NUL character, "
                              "which can't be sent.");
    case Code::insecureTransport:
        return QStringLiteral("This credential is sent only over https. Plain http is allowed only to this "
                              "computer.");
    case Code::insecureRedirect:
        return QStringLiteral(
            "The server redirected from https to plain http. The redirect was not followed.");
    case Code::unsupportedRedirect: {
        // The reason first and the address last: a long address must not hide why.
        const QString shown = firstCharacters(detail, maxShownAddress);
        // The shown part is shorter than the detail only when it was cut, so an address of exactly
        // 200 characters gets no ellipsis and one of 201 does.
        return QStringLiteral("The redirect was not followed: only http:// and https:// addresses can be "
                              "fetched, not ") +
               quoted(shown.size() < detail.size() ? shown + QChar(0x2026) : shown) + QLatin1Char('.');
    }
    case Code::tooManyRedirects:
        return QStringLiteral("The server redirected more than %1 times.").arg(maxRedirects);
    case Code::responseTooLarge:
        // Decimal units with one decimal, in the system's locale: a limit of 50,000,000 bytes
        // reads "50.0 MB" in English.
        return QStringLiteral("The response is larger than %1.")
            .arg(QLocale::system().formattedDataSize(maxBodyBytes(), 1, QLocale::DataSizeSIFormat));
    case Code::invalidJSON:
        return QStringLiteral("The token response isn't valid JSON: ") + detail;
    case Code::cancelled:
        return QStringLiteral("The fetch was cancelled.");
    case Code::keyring:
    case Code::network:
    case Code::undecodableResponse:
        return detail;
    }
    // Reached only by a value that matches no enumerator, which the cast in fromExchange() could
    // produce.
    return detail;
}

// The message above and the limit given to token requests both come from here, so the size the
// user reads is the size that was set.
qint64 LanyardError::maxBodyBytes() {
    return inputFileLimit();
}

LanyardError LanyardError::fromExchange(const HttpFailure& failure) {
    using Kind = HttpFailure::Kind;
    switch (failure.kind) {
    case Kind::cancelled:
        return withCode(Code::cancelled);
    case Kind::tooLarge:
        return withCode(Code::responseTooLarge);
    case Kind::unsupportedEncoding:
    case Kind::damagedBody:
        return withCode(Code::undecodableResponse, failure.description());
    case Kind::notHttp:
        return withCode(Code::invalidResponse);
    case Kind::unsupportedScheme:
        return withCode(Code::unsupportedScheme, failure.detail);
    case Kind::invalidHeaderName:
        return withCode(Code::invalidHeaderName, failure.detail);
    case Kind::invalidHeaderValue:
        return withCode(Code::invalidHeaderValue, failure.detail);
    case Kind::redirectRefused:
        // The refusal is cast straight to Code, so whoever sets it on a request must use this
        // enum's values.
        return withCode(Code(failure.refusal), failure.detail);
    case Kind::timedOut:
    case Kind::network:
        return withCode(Code::network, failure.description());
    }
    return withCode(Code::network, failure.description());
}
