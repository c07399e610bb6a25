#pragma once

#include <QList>
#include <QSettings>
#include <QString>

#include <optional>

// The two jq engines, and the choice between them as the preference store keeps it. QtCore only:
// the command-line program reads the choice without any GUI library.
struct EngineSelection {
    enum Value { libjq, appleJQ };
    Value value = libjq;

    static QList<EngineSelection> allCases();
    static std::optional<EngineSelection> fromRaw(const QString& raw);
    // The engine that runs for a stored choice: the one it names, the built-in one for any other text.
    static EngineSelection inEffect(const QString& storedChoice);
    QString rawValue() const;

    // The preference store's key of the choice ("jqEngine").
    static QString storeKey();
    // The choice as `store` holds it, the texts of earlier versions mapped.
    static QString storedChoice(const QSettings& store);
    // The engine that runs filters as `store` holds it.
    static EngineSelection stored(const QSettings& store);

    bool operator==(const EngineSelection&) const = default;
};

size_t qHash(EngineSelection engine, size_t seed = 0);
