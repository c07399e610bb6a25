#pragma once

#include <QString>

// The package's fixed texts, as written (UTF-8).
namespace UpdateTexts {
inline QString text(const char* key) {
    return QString::fromUtf8(key);
}
// A text of the feed set into one of ours: isolated as a run of its own direction, so that its
// direction marks (a right-to-left override in a version) never turn the sentence around it.
inline QString feedText(const QString& text) {
    return QChar(0x2068) + text + QChar(0x2069);
}
} // namespace UpdateTexts
