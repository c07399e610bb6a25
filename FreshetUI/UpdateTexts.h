#pragma once

#include <QString>

// The package's fixed texts, as written (UTF-8).
namespace UpdateTexts {
inline QString text(const char* key) {
    return QString::fromUtf8(key);
}
} // namespace UpdateTexts
