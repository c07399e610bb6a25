#pragma once

#include "Cinder/IndentStyle.h"
#include "Cinder/InputMode.h"
#include "Cinder/JQVariable.h"

#include <QList>
#include <QStringList>

// The options of one run, copied from the window at the start of every run.
struct JQOptions {
    bool compact = false;
    bool raw = false;
    bool sortKeys = false;
    IndentStyle indent = IndentStyle::defaultStyle();
    InputMode inputMode = InputMode::json;
    QList<JQVariable> variables;

    bool operator==(const JQOptions&) const = default;

    // jq's command-line arguments for these options (without filter and input path).
    QStringList toArgs() const;
};
