/*
 * Supplies the colours used when no scheme is in effect and assembles the palette the highlighter
 * draws with. Token colours are fixed constants, while text, secondary text and background are
 * read from the application palette at each call and so follow the appearance. Results are
 * snapshots: a caller that keeps a theme or palette must ask again after the appearance, scheme or
 * font changes.
 */
#include "Kestrum/Model/BuiltInColors.h"

#include "Kestrum/Model/AppSettings.h"
#include "Kestrum/Model/ColorSchemeStore.h"

#include <QGuiApplication>
#include <QPalette>

namespace {

// Without an application object a default-constructed palette stands in, so the colour functions
// can be called before one exists.
QPalette applicationPalette() {
    return qApp ? QGuiApplication::palette() : QPalette();
}

} // namespace

// Built on first call and kept for the process, so the returned reference stays valid. The same
// holds for the three functions that follow.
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
    const QPalette palette = applicationPalette();
    QColor colour = palette.color(QPalette::Active, QPalette::PlaceholderText);
    if (colour.alpha() == 255)
        return colour;
    // The text panes draw colours opaque: a translucent secondary colour is laid over the text
    // background here, so it keeps its dimmed look instead of turning as dark as the text.
    const QColor base = palette.color(QPalette::Active, QPalette::Base);
    // Each channel is mixed as colour × alpha + base × (1 − alpha): black at alpha 0.4 over white
    // gives 0 × 0.4 + 1 × 0.6 = 0.6, a mid grey. The result is opaque, as fromRgbF() defaults
    // alpha to 1.
    const double alpha = colour.alphaF();
    return QColor::fromRgbF(colour.redF() * alpha + base.redF() * (1 - alpha),
                            colour.greenF() * alpha + base.greenF() * (1 - alpha),
                            colour.blueF() * alpha + base.blueF() * (1 - alpha));
}

QColor textBackgroundColor() {
    return applicationPalette().color(QPalette::Active, QPalette::Base);
}

TMTheme builtinDefaultTheme() {
    // The values are positional and must follow the field order of TMTheme; two colours swapped
    // here would still compile.
    return TMTheme{QStringLiteral("Default"), textBackgroundColor(), labelColor(),
                   defaultKeyColor(),         defaultStringColor(),  defaultNumberColor(),
                   defaultKeywordColor(),     secondaryLabelColor()};
}

HighlightPalette currentPalette() {
    return currentPalette(AppSettings::shared(), ColorSchemeStore::shared());
}

// The font comes from the settings in both cases; a scheme supplies colours only. Both lists are
// positional and must keep the same order.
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
