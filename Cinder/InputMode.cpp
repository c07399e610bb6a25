/*
 * Maps each input mode to its stored text, its label and its jq flag, and finds a mode from its
 * stored text. The search compares against the same texts that are written out, so the two
 * directions cannot drift apart; a new mode needs a case in each switch and an entry in
 * kAllInputModes to be found.
 */
#include "Cinder/InputMode.h"

QString rawValue(InputMode mode) {
    switch (mode) {
    case InputMode::json:
        return QStringLiteral("json");
    case InputMode::raw:
        return QStringLiteral("raw");
    case InputMode::slurp:
        return QStringLiteral("slurp");
    case InputMode::nullInput:
        return QStringLiteral("nullInput");
    }
    return {};
}

std::optional<InputMode> inputModeFromRawValue(const QString& text) {
    for (InputMode mode : kAllInputModes)
        if (rawValue(mode) == text)
            return mode;
    return std::nullopt;
}

QString shortLabel(InputMode mode) {
    switch (mode) {
    case InputMode::json:
        return QStringLiteral("JSON");
    case InputMode::raw:
        return QStringLiteral("Raw");
    case InputMode::slurp:
        return QStringLiteral("Slurp");
    case InputMode::nullInput:
        return QStringLiteral("Null");
    }
    return {};
}

std::optional<QString> argFlag(InputMode mode) {
    switch (mode) {
    case InputMode::json:
        // With no flag, JQOptions::toArgs adds nothing for the mode.
        return std::nullopt;
    case InputMode::raw:
        return QStringLiteral("-R");
    case InputMode::slurp:
        return QStringLiteral("-s");
    case InputMode::nullInput:
        return QStringLiteral("-n");
    }
    return std::nullopt;
}
