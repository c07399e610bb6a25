#pragma once

#include "Kestrum/Editing/HighlightingTextEditor.h"

#include <QString>

// A window model stand-in for input pane tests: the text the pane edits, and how often the pane
// wrote it back.
struct InputHost {
    QString text;
    int writes = 0;
    HighlightingTextEditor::TextAccess access() {
        return {[this] { return text.toUtf8(); },
                [this](const QByteArray& value) {
                    text = QString::fromUtf8(value);
                    ++writes;
                }};
    }
};
