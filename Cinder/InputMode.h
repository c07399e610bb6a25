#pragma once

#include <QString>

#include <array>
#include <optional>

// How a run's input text becomes jq inputs.
enum class InputMode { json, raw, slurp, nullInput };

inline constexpr std::array<InputMode, 4> kAllInputModes = {InputMode::json, InputMode::raw, InputMode::slurp,
                                                            InputMode::nullInput};

// The stored form: "json", "raw", "slurp", "nullInput".
QString rawValue(InputMode mode);
// Exactly the four stored texts (case-sensitive); anything else gives nothing.
std::optional<InputMode> inputModeFromRawValue(const QString& text);
QString shortLabel(InputMode mode);
// jq's flag for the mode: -R, -s, -n, or none for JSON.
std::optional<QString> argFlag(InputMode mode);
