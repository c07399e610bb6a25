#pragma once

#include "Kestrum/Model/ThemeLibrary.h"
#include "tests/support/TestSupport.h"

#include <QByteArray>
#include <QList>
#include <QObject>
#include <QString>

#include <algorithm>
#include <optional>
#include <utility>

// A .tmTheme file with the given global colours and scoped rules (scope, foreground).
inline QByteArray themeFile(const QString& name, const QString& background, const QString& foreground,
                            const QList<std::pair<QString, QString>>& rules = {}) {
    QString xml = QStringLiteral(R"(<?xml version="1.0" encoding="UTF-8"?>
<!DOCTYPE plist PUBLIC "-//Apple//DTD PLIST 1.0//EN" "http://www.apple.com/DTDs/PropertyList-1.0.dtd">
<plist version="1.0"><dict>)");
    if (!name.isNull())
        xml += QStringLiteral("<key>name</key><string>%1</string>").arg(name);
    xml += QStringLiteral("<key>settings</key><array><dict><key>settings</key><dict>"
                          "<key>background</key><string>%1</string>"
                          "<key>foreground</key><string>%2</string></dict></dict>")
               .arg(background, foreground);
    for (const auto& [scope, color] : rules)
        xml += QStringLiteral("<dict><key>scope</key><string>%1</string><key>settings</key><dict>"
                              "<key>foreground</key><string>%2</string></dict></dict>")
                   .arg(scope, color);
    xml += QStringLiteral("</array></dict></plist>\n");
    return xml.toUtf8();
}

// A scheme file of at least `bytes` bytes, and less than one rule more: the global colours and a
// string rule, then as many rules of one length for scopes no pane colours as it takes.
inline QByteArray themeOfAtLeast(qint64 bytes) {
    const auto withRules = [](qint64 count) {
        QList<std::pair<QString, QString>> rules{{QStringLiteral("string"), QStringLiteral("#00ff00")}};
        for (qint64 n = 0; n < count; ++n)
            rules.append({QStringLiteral("meta.unused.rule-%1").arg(n, 9, 10, QLatin1Char('0')),
                          QStringLiteral("#123456")});
        return themeFile(QStringLiteral("Big"), QStringLiteral("#101010"), QStringLiteral("#eeeeee"), rules);
    };
    const qint64 base = withRules(0).size();
    const qint64 perRule = withRules(1).size() - base;
    return withRules(std::max<qint64>(0, (bytes - base + perRule - 1) / perRule));
}

// The scheme of that name once its file has been read (user schemes are read in the background).
inline std::optional<TMTheme> loadedTheme(ThemeLibrary& library, const QString& name) {
    library.themeNamed(name);
    // A file near the size limit takes seconds under a sanitizer on a loaded machine.
    testsupport::waitFor([&] { return !library.isLoading(); }, 60'000);
    return library.themeNamed(name);
}

// Reads every user scheme now, so that a store finds each at hand.
inline void loadUserThemes(ThemeLibrary& library) {
    for (const ThemeLibrary::Entry& entry : library.entries())
        if (entry.kind == ThemeLibrary::Entry::Kind::user)
            loadedTheme(library, entry.name);
}

// Imports the file at `path` and gives what the import ended with.
inline ThemeLibrary::ImportResult importResult(ThemeLibrary& library, const QString& path) {
    std::optional<ThemeLibrary::ImportResult> result;
    QObject context;
    library.importTheme(path, &context, [&](const ThemeLibrary::ImportResult& outcome) { result = outcome; });
    testsupport::waitFor([&] { return result.has_value(); }, 60'000);
    return result.value_or(ThemeLibrary::ImportResult{});
}

// Imports the file at `path` and gives the name it was listed under.
inline std::optional<QString> importedTheme(ThemeLibrary& library, const QString& path) {
    return importResult(library, path).name;
}
