/*
 * Builds engine options, variables and newline-joined text from short argument lists.
 */
#pragma once

#include "Cinder/JQOptions.h"

#include <QStringList>

namespace enginetest {

inline JQOptions options(InputMode mode = InputMode::json, bool compact = false, bool raw = false,
                         bool sortKeys = false, IndentStyle indent = IndentStyle::defaultStyle()) {
    // Values go by position: mode, the first parameter, comes fifth.
    return JQOptions{compact, raw, sortKeys, indent, mode, {}};
}

// Equal arguments still get a fresh id per call.
inline JQVariable variable(const QString& name, JQVariable::Kind kind, const QString& value) {
    return JQVariable{QUuid::createUuid(), name, kind, value};
}

// No newline follows the last part.
inline QString lines(const QStringList& parts) {
    return parts.join(QLatin1Char('\n'));
}

} // namespace enginetest
