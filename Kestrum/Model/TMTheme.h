#pragma once

#include <QByteArray>
#include <QColor>
#include <QString>
#include <QVariant>

#include <optional>

// A colour scheme for JSON highlighting, read from a TextMate theme (.tmTheme) file.
struct TMTheme {
    QString name;
    QColor background;
    QColor foreground;
    QColor key;
    QColor string;
    QColor number;
    QColor keyword;
    QColor punctuation;

    bool operator==(const TMTheme&) const = default;
};

// Reads an XML property list. Dictionaries become QVariantMap, arrays QVariantList, strings
// QString, integers qint64, reals double, booleans bool, data QByteArray and dates QDateTime.
// None when the bytes are not a well-formed property list.
std::optional<QVariant> readPropertyList(const QByteArray& bytes);

// The scheme in a theme file, or none when the bytes are not a usable theme.
std::optional<TMTheme> parseTMTheme(const QByteArray& bytes);

// A colour written as "#rgb", "#rrggbb" or "#rrggbbaa" (blanks and tabs around it allowed);
// none for anything else, including a value that is not text.
std::optional<QColor> parseHexColor(const QVariant& value);

// `length` hexadecimal digits of `text` from `offset`, scaled to 0...1 (one digit by 15, two by 255).
std::optional<double> hexComponent(const QString& text, qsizetype offset, qsizetype length);
