#pragma once

#include <QByteArray>
#include <QList>
#include <QString>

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
