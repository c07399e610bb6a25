/*
 * Turns a window's saved state into a JSON object and back. Writing puts seven keys in every
 * object and adds a key for each optional field that is set; reading demands the same seven and
 * leaves an optional field unset when its key is absent or null. All reads in one call go through
 * a single Reader, which keeps the first failure and turns the later reads into no-ops, so the
 * caller checks for failure once, at the end. The small converter functions each judge one JSON
 * value and return nothing when it has the wrong form.
 */
#include "Kestrum/Model/WindowState.h"

#include "Groundwork/NativePath.h"

#include <QJsonArray>

#include <cmath>

namespace {

// Writing and reading share these key names, so the two directions cannot drift apart. Renaming a
// required one makes states that were already saved fail to load, and renaming an optional one
// makes its saved value silently disappear.
const QString kJsonInput = QStringLiteral("jsonInput");
const QString kFilterText = QStringLiteral("filterText");
const QString kOutputText = QStringLiteral("outputText");
const QString kIsError = QStringLiteral("isError");
const QString kIsCompact = QStringLiteral("isCompact");
const QString kIsRaw = QStringLiteral("isRaw");
const QString kFrame = QStringLiteral("frame");
const QString kHistory = QStringLiteral("history");
const QString kSortKeys = QStringLiteral("sortKeys");
const QString kIndent = QStringLiteral("indent");
const QString kInputMode = QStringLiteral("inputMode");
const QString kVariables = QStringLiteral("variables");
const QString kShowsDebugPane = QStringLiteral("showsDebugPane");
const QString kDocumentURL = QStringLiteral("documentURL");
const QString kSplitFraction = QStringLiteral("splitFraction");
const QString kProjectURL = QStringLiteral("projectURL");
const QString kProjectBookmark = QStringLiteral("projectBookmark");
const QString kProjectDirty = QStringLiteral("projectDirty");
const QString kProjectDocumentDigest = QStringLiteral("projectDocumentDigest");
const QString kDroppedInputByteCount = QStringLiteral("droppedInputByteCount");
// Before "jsonInput" in the sorted keys, so that the session writer finds the two texts side by side.
const QString kKeptInput = QStringLiteral("inputKept");
const QString kKeptInputFile = QStringLiteral("file");
const QString kKeptInputByteCount = QStringLiteral("byteCount");
const QString kKeptInputDigest = QStringLiteral("digest");

// The frame is stored as two of these, origin first and then size, which is the nesting
// requiredFrame() expects.
QJsonArray pair(double a, double b) {
    return QJsonArray{a, b};
}

QString urlText(const QUrl& url) {
    return storedUrlText(url);
}

// Reads one object's keys, remembering the first failure.
class Reader {
public:
    explicit Reader(const QJsonObject& object) : m_object(object) {}

    // The error text doubles as the failure flag, so every failure must store a message that is
    // not empty.
    bool failed() const { return !m_error.isEmpty(); }
    const QString& error() const { return m_error; }

    QString requiredString(const QString& key) {
        const QJsonValue value = required(key);
        // Undefined means that required() has already recorded a failure or found an earlier one,
        // so only a present value of the wrong kind is reported here. On failure the caller still
        // gets an empty string and must look at failed().
        if (!value.isUndefined() && !value.isString())
            fail(key, QStringLiteral("a string"));
        return value.toString();
    }

    bool requiredBool(const QString& key) {
        const QJsonValue value = required(key);
        if (!value.isUndefined() && !value.isBool())
            fail(key, QStringLiteral("true or false"));
        return value.toBool();
    }

    // Reads two nested pairs into a flat array: [[10, 20], [800, 600]] becomes 10, 20, 800, 600,
    // and so a rectangle at (10, 20) that is 800 wide and 600 high. Elements beyond the second are
    // ignored at both levels, while a short array or an element that is not a number fails the
    // read.
    QRectF requiredFrame(const QString& key) {
        const QJsonValue value = required(key);
        if (value.isUndefined())
            return {};
        double numbers[4] = {};
        const QJsonArray outer = value.toArray();
        bool ok = value.isArray() && outer.size() >= 2;
        // The loop stops at the first bad pair because ok is part of its condition. Pair i fills
        // slots 2i and 2i + 1.
        for (int i = 0; ok && i < 2; ++i) {
            const QJsonArray inner = outer.at(i).toArray();
            ok = outer.at(i).isArray() && inner.size() >= 2 && inner.at(0).isDouble() &&
                 inner.at(1).isDouble();
            if (ok) {
                numbers[2 * i] = inner.at(0).toDouble();
                numbers[2 * i + 1] = inner.at(1).toDouble();
            }
        }
        if (!ok) {
            fail(key, QStringLiteral("[[x, y], [width, height]]"));
            return {};
        }
        return QRectF(numbers[0], numbers[1], numbers[2], numbers[3]);
    }

    // Absent or null gives nothing; a present value of the wrong kind fails the read.
    template <typename T, typename Convert>
    std::optional<T> optional(const QString& key, const QString& expected, Convert convert) {
        const QJsonValue value = m_object.value(key);
        // After a failure the converter is not run at all, so it can neither replace the first
        // error nor have side effects.
        if (failed() || value.isUndefined() || value.isNull())
            return std::nullopt;
        // The key is known to be present here, so an empty result can only mean a value of the
        // wrong form, never a missing one.
        std::optional<T> result = convert(value);
        if (!result)
            fail(key, expected);
        return result;
    }

private:
    // Gives Undefined both for a missing key and after any earlier failure, which lets callers
    // tell "already reported" from "present but of the wrong kind". Null counts as missing.
    QJsonValue required(const QString& key) {
        const QJsonValue value = m_object.value(key);
        if (failed())
            return QJsonValue::Undefined;
        if (value.isUndefined() || value.isNull()) {
            m_error = QStringLiteral("The key \"%1\" is missing.").arg(key);
            return QJsonValue::Undefined;
        }
        return value;
    }

    void fail(const QString& key, const QString& expected) {
        // Only the first failure is kept. Passing both texts to one arg() call fills the two
        // places in a single pass, so a percent sign in either text is not taken for a
        // placeholder.
        if (!failed())
            m_error = QStringLiteral("Expected %1 under \"%2\".").arg(expected, key);
    }

    // Held by reference, so the object must outlive the Reader; fromJson() keeps it in a local
    // variable declared before it.
    const QJsonObject& m_object;
    QString m_error;
};

std::optional<bool> toBool(const QJsonValue& v) {
    return v.isBool() ? std::optional(v.toBool()) : std::nullopt;
}

// Empty text is refused rather than read as an empty URL, so a URL field that is set always came
// from text that parsed as valid.
std::optional<QUrl> toUrl(const QJsonValue& v) {
    if (!v.isString() || v.toString().isEmpty())
        return std::nullopt;
    const QUrl url(v.toString(), QUrl::TolerantMode);
    return url.isValid() ? std::optional(urlKeepingNameBytes(url)) : std::nullopt;
}

std::optional<QByteArray> toBase64Data(const QJsonValue& v) {
    const QByteArray text = v.toString().toLatin1();
    // The length test insists on padded text, as toBase64() writes it: 5 bytes are stored as 8
    // characters and pass, while the same text without its final "=" has 7 and is refused.
    // Characters outside the Base64 alphabet are caught by the decoder below.
    if (!v.isString() || text.size() % 4 != 0)
        return std::nullopt;
    auto decoded = QByteArray::fromBase64Encoding(text, QByteArray::AbortOnBase64DecodingErrors);
    return decoded ? std::optional(*decoded) : std::nullopt;
}

// One element that is not a string rejects the whole list. An empty array gives a list that is set
// but empty, which stays distinct from an absent key.
std::optional<QStringList> toStringList(const QJsonValue& v) {
    if (!v.isArray())
        return std::nullopt;
    QStringList list;
    for (const QJsonValue& element : v.toArray()) {
        if (!element.isString())
            return std::nullopt;
        list.append(element.toString());
    }
    return list;
}

std::optional<qint64> toByteCount(const QJsonValue& v) {
    // JSON numbers are doubles, and up to the limit of 9.0e15 (just under 2^53) a double holds
    // every whole number exactly, so the cast loses nothing. A value that is not a number becomes
    // -1 and is refused, and 12.5 is refused because truncating it gives 12.
    const double number = v.toDouble(-1);
    if (!v.isDouble() || number < 0 || number > 9.0e15 || number != std::trunc(number))
        return std::nullopt;
    return qint64(number);
}

// Only a plain name: the record never leads a read out of the data folder.
std::optional<WindowState::KeptInput> toKeptInput(const QJsonValue& v) {
    const QJsonObject object = v.toObject();
    const QString name = object.value(kKeptInputFile).toString();
    const std::optional<qint64> byteCount = toByteCount(object.value(kKeptInputByteCount));
    // Missing members need no separate test: an absent name reads as empty, an absent count fails
    // toByteCount(), and an absent digest is not a string. The leading dot test also rules out "."
    // and "..".
    if (!v.isObject() || name.isEmpty() || name.contains(QLatin1Char('/')) ||
        name.startsWith(QLatin1Char('.')) || !byteCount || !object.value(kKeptInputDigest).isString())
        return std::nullopt;
    return WindowState::KeptInput{name, *byteCount, object.value(kKeptInputDigest).toString()};
}

std::optional<QList<JQVariable>> toVariables(const QJsonValue& v) {
    if (!v.isArray())
        return std::nullopt;
    QList<JQVariable> list;
    for (const QJsonValue& element : v.toArray()) {
        auto variable = JQVariable::fromJson(element);
        // One bad variable rejects the whole list, and the error then names the "variables" key,
        // not the element.
        if (!variable)
            return std::nullopt;
        list.append(*variable);
    }
    return list;
}

} // namespace

QJsonObject WindowState::toJson() const {
    QJsonObject object{
        {kJsonInput, jsonInput},
        {kFilterText, filterText},
        {kOutputText, outputText},
        {kIsError, isError},
        {kIsCompact, isCompact},
        {kIsRaw, isRaw},
        {kFrame, QJsonArray{pair(frame.x(), frame.y()), pair(frame.width(), frame.height())}},
    };
    // From here on a key is written only when its field is set, so that an unset field comes back
    // unset. A set but empty history is still written, as an empty array.
    if (history)
        object.insert(kHistory, QJsonArray::fromStringList(*history));
    if (sortKeys)
        object.insert(kSortKeys, *sortKeys);
    if (indent)
        object.insert(kIndent, indent->toJson());
    if (inputMode)
        object.insert(kInputMode, rawValue(*inputMode));
    if (variables) {
        QJsonArray array;
        for (const JQVariable& variable : *variables)
            array.append(variable.toJson());
        object.insert(kVariables, array);
    }
    if (showsDebugPane)
        object.insert(kShowsDebugPane, *showsDebugPane);
    if (documentURL)
        object.insert(kDocumentURL, urlText(*documentURL));
    if (splitFraction)
        object.insert(kSplitFraction, *splitFraction);
    if (projectURL)
        object.insert(kProjectURL, urlText(*projectURL));
    if (projectBookmark)
        object.insert(kProjectBookmark, QString::fromLatin1(projectBookmark->toBase64()));
    if (projectDirty)
        object.insert(kProjectDirty, *projectDirty);
    if (projectDocumentDigest)
        object.insert(kProjectDocumentDigest, *projectDocumentDigest);
    // QJsonValue stores this as a double, which is why toByteCount() checks for a whole number
    // within the exact range when reading it back.
    if (droppedInputByteCount)
        object.insert(kDroppedInputByteCount, double(*droppedInputByteCount));
    if (keptInput)
        object.insert(kKeptInput, QJsonObject{{kKeptInputFile, keptInput->fileName},
                                              {kKeptInputByteCount, double(keptInput->byteCount)},
                                              {kKeptInputDigest, keptInput->digest}});
    return object;
}

// Returns either a complete state or nothing; a partly filled one is discarded. The error pointer
// may be null, and its target is left untouched on success.
std::optional<WindowState> WindowState::fromJson(const QJsonValue& value, QString* error) {
    if (!value.isObject()) {
        if (error)
            *error = QStringLiteral("Expected an object for a window state.");
        return std::nullopt;
    }
    const QJsonObject object = value.toObject();
    Reader read(object);
    WindowState state;
    // The order of the reads decides which problem is reported when there are several: with both
    // "jsonInput" and "frame" missing, the message names "jsonInput".
    state.jsonInput = read.requiredString(kJsonInput);
    state.filterText = read.requiredString(kFilterText);
    state.outputText = read.requiredString(kOutputText);
    state.isError = read.requiredBool(kIsError);
    state.isCompact = read.requiredBool(kIsCompact);
    state.isRaw = read.requiredBool(kIsRaw);
    state.frame = read.requiredFrame(kFrame);
    state.history = read.optional<QStringList>(kHistory, QStringLiteral("an array of strings"), toStringList);
    state.sortKeys = read.optional<bool>(kSortKeys, QStringLiteral("true or false"), toBool);
    // Receives the more detailed message from parsing the indentation. That parser runs only if
    // nothing failed before it, so its text cannot hide an earlier error.
    QString nestedError;
    state.indent =
        read.optional<IndentStyle>(kIndent, QStringLiteral("an indentation"), [&](const QJsonValue& v) {
            return IndentStyle::fromJson(v, &nestedError);
        });
    state.inputMode =
        read.optional<InputMode>(kInputMode, QStringLiteral("an input mode"), [](const QJsonValue& v) {
            // Text that matches no input mode fails the whole read; it does not fall back to an
            // unset mode.
            return v.isString() ? inputModeFromRawValue(v.toString()) : std::nullopt;
        });
    state.variables =
        read.optional<QList<JQVariable>>(kVariables, QStringLiteral("an array of variables"), toVariables);
    state.showsDebugPane = read.optional<bool>(kShowsDebugPane, QStringLiteral("true or false"), toBool);
    state.documentURL = read.optional<QUrl>(kDocumentURL, QStringLiteral("a URL"), toUrl);
    state.splitFraction =
        read.optional<double>(kSplitFraction, QStringLiteral("a number"), [](const QJsonValue& v) {
            return v.isDouble() ? std::optional(v.toDouble()) : std::nullopt;
        });
    state.projectURL = read.optional<QUrl>(kProjectURL, QStringLiteral("a URL"), toUrl);
    state.projectBookmark =
        read.optional<QByteArray>(kProjectBookmark, QStringLiteral("Base64 data"), toBase64Data);
    state.projectDirty = read.optional<bool>(kProjectDirty, QStringLiteral("true or false"), toBool);
    state.projectDocumentDigest =
        read.optional<QString>(kProjectDocumentDigest, QStringLiteral("a string"), [](const QJsonValue& v) {
            return v.isString() ? std::optional(v.toString()) : std::nullopt;
        });
    state.droppedInputByteCount =
        read.optional<qint64>(kDroppedInputByteCount, QStringLiteral("a byte count"), toByteCount);
    state.keptInput = read.optional<KeptInput>(
        kKeptInput, QStringLiteral("{\"file\": name, \"byteCount\": number, \"digest\": text}"), toKeptInput);
    // The one check that covers all the reads above, so a new field must be read before it. A
    // nested message takes precedence over the general "Expected an indentation" one.
    if (read.failed()) {
        if (error)
            *error = nestedError.isEmpty() ? read.error() : nestedError;
        return std::nullopt;
    }
    return state;
}
