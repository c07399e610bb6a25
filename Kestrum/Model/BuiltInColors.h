#pragma once

#include "Kestrum/Model/HighlightPalette.h"
#include "Kestrum/Model/TMTheme.h"

#include <QColor>

class AppSettings;
class ColorSchemeStore;

// The token colours of the built-in scheme "Default".
const QColor& defaultKeyColor();
const QColor& defaultStringColor();
const QColor& defaultNumberColor();
const QColor& defaultKeywordColor();

// The application palette's text, secondary text and text background colours, which follow
// the current appearance.
QColor labelColor();
QColor secondaryLabelColor();
QColor textBackgroundColor();

// The built-in scheme "Default" with its colours taken for the appearance shown now.
TMTheme builtinDefaultTheme();

// The highlighting colours and font now: the scheme in use, or the built-in colours.
HighlightPalette currentPalette();
HighlightPalette currentPalette(const AppSettings& settings, const ColorSchemeStore& schemes);
