#pragma once

#include <QString>

#include <optional>

// The result of one run: output text, error text, or a cancellation.
struct JQOutcome {
    enum class Kind { success, error, cancelled };

    Kind kind = Kind::success;
    QString text; // output for success, error and diagnostics for error, empty when cancelled
    // For a success: the line breaks jq wrote after `text`, which the text leaves out (each
    // output is followed by one; a raw string's own come before it). `text` followed by these is
    // what jq writes to a file.
    QString lineBreaksAfter;

    static JQOutcome success(QString text, QString lineBreaksAfter = {}) {
        return {Kind::success, std::move(text), std::move(lineBreaksAfter)};
    }
    static JQOutcome error(QString text) { return {Kind::error, std::move(text), {}}; }
    static JQOutcome cancelled() { return {Kind::cancelled, {}, {}}; }

    // A filter holding a NUL character cannot reach jq whole (jq reads a NUL-terminated text,
    // and so does a process argument), so no engine runs it: a cut filter would run as
    // something else without a word.
    static std::optional<JQOutcome> refusingNul(const QString& filter) {
        if (!filter.contains(QChar(0)))
            return std::nullopt;
        return error(QStringLiteral("jq: error: the filter holds a NUL character, which jq cannot read."));
    }

    bool isSuccess() const { return kind == Kind::success; }
    bool isError() const { return kind == Kind::error; }
    bool isCancelled() const { return kind == Kind::cancelled; }
};
