#pragma once

#include <QColor>
#include <QIcon>
#include <QString>
#include <QStringList>

// The program names its icons by the symbol names of its design ("checkmark.circle.fill",
// "gearshape"). This one table maps them to freedesktop icon names, drawn from the desktop's
// icon theme with Adwaita as the fallback, so they show on every desktop and under Xvfb.

// The symbol names the table maps.
QStringList knownSystemSymbols();

// The freedesktop icon name for a symbol name; empty for a symbol the table does not know.
QString freedesktopIconName(const QString& symbolName);

// The symbol's icon. Symbolic icons are recoloured to `color` (the palette's text colour when
// invalid), since a monochrome icon must follow the light or dark appearance. A null icon for
// an unknown symbol or one the installed themes lack.
QIcon systemSymbol(const QString& symbolName, const QColor& color = {});

// Makes Adwaita the fallback icon theme (the theme itself where the platform names none) and
// searches the system's icon folders; called once at start.
void installFallbackIconTheme();
