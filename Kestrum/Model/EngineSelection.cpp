#include "Kestrum/Model/EngineSelection.h"

#include "Kestrum/Model/StoredValues.h"

#include <QHash>

namespace {
const QString kSystemJQ = QStringLiteral("cli-apple");
} // namespace

QList<EngineSelection> EngineSelection::allCases() {
    return {{libjq}, {appleJQ}};
}

std::optional<EngineSelection> EngineSelection::fromRaw(const QString& raw) {
    return StoredValues::fromRawValue<EngineSelection>(raw);
}

EngineSelection EngineSelection::inEffect(const QString& storedChoice) {
    return fromRaw(storedChoice).value_or(EngineSelection{libjq});
}

QString EngineSelection::rawValue() const {
    return value == appleJQ ? kSystemJQ : QStringLiteral("libjq");
}

QString EngineSelection::storeKey() {
    return QStringLiteral("jqEngine");
}

QString EngineSelection::storedChoice(const QSettings& store) {
    // Earlier versions offered a Homebrew or a custom jq; both now mean the system jq. The store
    // keeps the old text until the user picks an engine again.
    const QString stored = StoredValues::textValue(store, storeKey(), QStringLiteral("libjq"));
    if (stored == u"cli" || stored == u"cli-homebrew" || stored == u"cli-custom")
        return kSystemJQ;
    return stored;
}

EngineSelection EngineSelection::stored(const QSettings& store) {
    return inEffect(storedChoice(store));
}

size_t qHash(EngineSelection engine, size_t seed) {
    return ::qHash(int(engine.value), seed);
}
