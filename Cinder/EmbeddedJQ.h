#pragma once

#include <QString>

// The jq library the in-process engine is built on.
namespace EmbeddedJQ {
inline const QString version = QStringLiteral("1.8.2");
// Compiles and runs "1+1" and checks the answer.
bool selfTest();
} // namespace EmbeddedJQ
