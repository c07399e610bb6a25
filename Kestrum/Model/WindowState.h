#pragma once

#include "Cinder/IndentStyle.h"
#include "Cinder/InputMode.h"
#include "Cinder/JQVariable.h"

#include <QByteArray>
#include <QJsonObject>
#include <QList>
#include <QRectF>
#include <QString>
#include <QStringList>
#include <QUrl>

#include <optional>

// The stored form of one document window (session file and project files). The first seven
// fields are required; an absent optional field is left out when written, never null.
struct WindowState {
    QString jsonInput;
    QString filterText;
    QString outputText;
    bool isError = false;
    bool isCompact = false;
    bool isRaw = false;
    QRectF frame;
    std::optional<QStringList> history;
    std::optional<bool> sortKeys;
    std::optional<IndentStyle> indent;
    std::optional<InputMode> inputMode;
    std::optional<QList<JQVariable>> variables;
    std::optional<bool> showsDebugPane;
    std::optional<QUrl> documentURL;
    std::optional<double> splitFraction;
    std::optional<QUrl> projectURL;
    std::optional<QByteArray> projectBookmark;
    std::optional<bool> projectDirty;
    // The session's own record (never in a project document): the digest of the project's
    // document.json that this state was taken from or written as (ProjectDocument::contentsDigest).
    // A package whose document no longer has it was changed after this copy was made.
    std::optional<QString> projectDocumentDigest;
    // The session's own record too: the size in UTF-8 bytes of an input too large to keep in the
    // session, which is stored empty. A window that comes back without it says why.
    std::optional<qint64> droppedInputByteCount;
    // The session's own record too: the file of the data folder that holds an input too large for
    // the session file, which stores it empty. Once read back, the state holds that input again
    // with the record, which stands for as long as the input is the file's text.
    struct KeptInput {
        QString fileName; // a name of the data folder, never a path
        qint64 byteCount = 0;
        QString digest; // ProjectDocument::contentsDigest of the file's bytes

        bool operator==(const KeptInput&) const = default;
    };
    std::optional<KeptInput> keptInput;

    bool operator==(const WindowState&) const = default;

    QJsonObject toJson() const;
    // Fails (nothing, with `error` set) on a missing, null or mistyped required key and on an
    // optional key of the wrong type or with an unreadable value; null optional keys and
    // unknown keys are ignored.
    static std::optional<WindowState> fromJson(const QJsonValue& value, QString* error = nullptr);
};

// The result of the last input file read.
struct LoadOutcome {
    enum class Kind { loaded, failed };

    Kind kind = Kind::loaded;
    QString fileName;
    QString errorDescription; // `failed` only

    static LoadOutcome loaded(QString fileName) { return {Kind::loaded, std::move(fileName), {}}; }
    static LoadOutcome failed(QString fileName, QString description) {
        return {Kind::failed, std::move(fileName), std::move(description)};
    }

    bool operator==(const LoadOutcome&) const = default;
};

// The result of one stage of the pipeline debugger.
struct StageResult {
    enum class Kind { success, error, pending, cancelled, notRun };

    Kind kind = Kind::pending;
    QString text; // the output for `success`, the error text for `error`

    static StageResult success(QString output) { return {Kind::success, std::move(output)}; }
    static StageResult error(QString message) { return {Kind::error, std::move(message)}; }
    static StageResult pending() { return {Kind::pending, {}}; }
    static StageResult cancelled() { return {Kind::cancelled, {}}; }
    static StageResult notRun() { return {Kind::notRun, {}}; }

    bool operator==(const StageResult&) const = default;
};

// The validity summary of a window's input.
struct JSONValidity {
    enum class Kind { valid, ndjson, unknown, empty, invalid, skipped };

    Kind kind = Kind::unknown;
    QString summary;          // `valid`: a short description for the status badge
    qint64 documentCount = 0; // `ndjson`: how many documents

    static JSONValidity valid(QString summary) { return {Kind::valid, std::move(summary), 0}; }
    static JSONValidity ndjson(qint64 count) { return {Kind::ndjson, {}, count}; }
    static JSONValidity unknown() { return {}; }
    static JSONValidity empty() { return {Kind::empty, {}, 0}; }
    static JSONValidity invalid() { return {Kind::invalid, {}, 0}; }
    static JSONValidity skipped() { return {Kind::skipped, {}, 0}; }

    bool operator==(const JSONValidity&) const = default;
};
