#include "Kestrum/Editing/PaneStyle.h"

#include "Kestrum/Language/JSONHighlighter.h"
#include "Kestrum/Model/BuiltInColors.h"
#include "Kestrum/Model/ColorSchemeStore.h"

#include <algorithm>
#include <cstring>

namespace {

// The red of error texts, as the platform's system red.
const QColor kErrorColor = QColor::fromRgb(0xFF, 0x3B, 0x30);

// Calls `lineFound(from, to)` for every line [from, to) of `utf8` longer than kLongLineBytes,
// line ends counted as the editor counts them (LF, CR, or CR LF).
template <typename LineFound> void forEachLongLine(QByteArrayView utf8, LineFound&& lineFound) {
    const auto isLineEnd = [](char c) { return c == '\n' || c == '\r'; };
    const char* const begin = utf8.data();
    const char* const end = begin + utf8.size();
    for (const char* line = begin; line < end;) {
        const char* const lineEnd = std::find_if(line, end, isLineEnd);
        if (lineEnd - line > kLongLineBytes && !lineFound(line - begin, lineEnd - begin))
            return;
        line = lineEnd + (lineEnd < end ? 1 : 0);
    }
}

} // namespace

QColor blendedColor(const QColor& color, const QColor& background, double alpha) {
    const auto mix = [alpha](double top, double bottom) { return top * alpha + bottom * (1 - alpha); };
    return QColor::fromRgbF(mix(color.redF(), background.redF()), mix(color.greenF(), background.greenF()),
                            mix(color.blueF(), background.blueF()));
}

PaneColors currentPaneColors() {
    PaneColors colors;
    colors.palette = currentPalette();
    colors.error = kErrorColor;
    if (const std::optional<TMTheme>& theme = ColorSchemeStore::shared().theme()) {
        colors.background = theme->background;
        colors.rulerNumbers = blendedColor(theme->foreground, theme->background, 0.45);
        colors.placeholder = blendedColor(theme->foreground, theme->background, 0.4);
    } else {
        colors.background = textBackgroundColor();
        colors.rulerNumbers = secondaryLabelColor();
        colors.placeholder = secondaryLabelColor();
    }
    return colors;
}

bool hasLongLine(QByteArrayView utf8) {
    bool found = false;
    forEachLongLine(utf8, [&](qsizetype, qsizetype) {
        found = true;
        return false; // one is enough
    });
    return found;
}

bool alternateLongLineStyles(QByteArrayView utf8, char* styles) {
    bool found = false;
    forEachLongLine(utf8, [&](qsizetype from, qsizetype to) {
        found = true;
        // The alternation restarts with every run, so an edit changes the styles of the edited
        // run only, never the rest of the line.
        int previous = -1;
        bool twin = false;
        for (qsizetype at = from; at < to;) {
            const qsizetype width =
                std::min(jsonhighlight::scalarLength(static_cast<unsigned char>(utf8[at])), to - at);
            const int base = static_cast<unsigned char>(styles[at]);
            twin = base == previous && !twin;
            previous = base;
            std::memset(styles + at, base + (twin ? PaneStyle::twin : 0), size_t(width));
            at += width;
        }
        return true;
    });
    return found;
}
