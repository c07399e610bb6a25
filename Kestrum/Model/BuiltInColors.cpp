#include "Kestrum/Model/BuiltInColors.h"

#include "Kestrum/Model/AppSettings.h"
#include "Kestrum/Model/ColorSchemeStore.h"

#include <QGuiApplication>
#include <QPalette>

namespace {

QPalette applicationPalette() {
    return qApp ? QGuiApplication::palette() : QPalette();
}

} // namespace

const QColor& defaultKeyColor() {
    static const QColor color = QColor::fromRgbF(0.2f, 0.55f, 0.9f);
    return color;
}

const QColor& defaultStringColor() {
    static const QColor color = QColor::fromRgbF(0.75f, 0.45f, 0.2f);
    return color;
}

const QColor& defaultNumberColor() {
    static const QColor color = QColor::fromRgbF(0.25f, 0.65f, 0.25f);
    return color;
}

const QColor& defaultKeywordColor() {
    static const QColor color = QColor::fromRgbF(0.25f, 0.5f, 0.85f);
    return color;
}

QColor labelColor() {
    return applicationPalette().color(QPalette::Active, QPalette::Text);
}

QColor secondaryLabelColor() {
    return applicationPalette().color(QPalette::Active, QPalette::PlaceholderText);
}

QColor textBackgroundColor() {
    return applicationPalette().color(QPalette::Active, QPalette::Base);
}

TMTheme builtinDefaultTheme() {
    return TMTheme{QStringLiteral("Default"), textBackgroundColor(), labelColor(),
                   defaultKeyColor(),         defaultStringColor(),  defaultNumberColor(),
                   defaultKeywordColor(),     secondaryLabelColor()};
}

HighlightPalette currentPalette() {
    return currentPalette(AppSettings::shared(), ColorSchemeStore::shared());
}

HighlightPalette currentPalette(const AppSettings& settings, const ColorSchemeStore& schemes) {
    const QFont font = settings.editorFont();
    if (const std::optional<TMTheme>& theme = schemes.theme())
        return {theme->foreground, theme->key,         theme->string, theme->number,
                theme->keyword,    theme->punctuation, font};
    return {labelColor(),
            defaultKeyColor(),
            defaultStringColor(),
            defaultNumberColor(),
            defaultKeywordColor(),
            secondaryLabelColor(),
            font};
}
