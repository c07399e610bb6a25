#pragma once

#include <QString>

// The result of one run: output text, error text, or a cancellation.
struct JQOutcome {
    enum class Kind { success, error, cancelled };

    Kind kind = Kind::success;
    QString text; // output for success, error and diagnostics for error, empty when cancelled

    static JQOutcome success(QString text) { return {Kind::success, std::move(text)}; }
    static JQOutcome error(QString text) { return {Kind::error, std::move(text)}; }
    static JQOutcome cancelled() { return {Kind::cancelled, {}}; }

    bool isSuccess() const { return kind == Kind::success; }
    bool isError() const { return kind == Kind::error; }
    bool isCancelled() const { return kind == Kind::cancelled; }
};
