#pragma once

#include <QCoreApplication>
#include <QString>

// The package's fixed texts: Qt translations with the English text as the key, so an
// untranslated text shows as written. Looked up each time a view is built.
namespace UpdateTexts {
inline QString text(const char* key) {
    return QCoreApplication::translate("FreshetUI", key);
}
} // namespace UpdateTexts
