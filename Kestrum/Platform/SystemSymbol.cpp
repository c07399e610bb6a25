/*
 * Turns a symbol name into an icon in two steps: the table gives a theme icon name, then the icon
 * theme gives the picture, which systemSymbol() tints by painting over its pixmaps.
 * installFallbackIconTheme() sets Qt's global theme name and search paths, so it has to run before
 * the first icon is requested for the fallback to count.
 */
#include "Kestrum/Platform/SystemSymbol.h"

#include <QGuiApplication>
#include <QHash>
#include <QPainter>
#include <QPalette>
#include <QPixmap>
#include <QStandardPaths>

namespace {

// Add a row when a view needs a new symbol; keep the table the only place names are mapped.
const QHash<QString, QString>& symbolTable() {
    // Built on the first call and shared from then on. Several symbols may lead to one icon, as
    // both xmark symbols do to "dialog-error-symbolic", so the mapping cannot be reversed.
    static const QHash<QString, QString> table{
        {QStringLiteral("checkmark.circle.fill"), QStringLiteral("emblem-ok-symbolic")},
        {QStringLiteral("chevron.backward"), QStringLiteral("go-previous-symbolic")},
        {QStringLiteral("chevron.forward"), QStringLiteral("go-next-symbolic")},
        {QStringLiteral("xmark.octagon.fill"), QStringLiteral("dialog-error-symbolic")},
        {QStringLiteral("xmark.circle.fill"), QStringLiteral("dialog-error-symbolic")},
        {QStringLiteral("text.alignleft"), QStringLiteral("format-justify-left-symbolic")},
        {QStringLiteral("tray.full"), QStringLiteral("edit-select-all-symbolic")},
        {QStringLiteral("minus.circle"), QStringLiteral("list-remove-symbolic")},
        {QStringLiteral("exclamationmark.triangle.fill"), QStringLiteral("dialog-warning-symbolic")},
        {QStringLiteral("exclamationmark.triangle"), QStringLiteral("dialog-warning-symbolic")},
        {QStringLiteral("gearshape"), QStringLiteral("preferences-system-symbolic")},
        {QStringLiteral("terminal"), QStringLiteral("utilities-terminal-symbolic")},
        {QStringLiteral("play.fill"), QStringLiteral("media-playback-start-symbolic")},
        {QStringLiteral("stop.fill"), QStringLiteral("media-playback-stop-symbolic")},
        {QStringLiteral("trash"), QStringLiteral("edit-clear-symbolic")},
        {QStringLiteral("questionmark.circle"), QStringLiteral("help-browser-symbolic")},
        {QStringLiteral("list.bullet.indent"), QStringLiteral("view-list-bullet-symbolic")},
        {QStringLiteral("ladybug"), QStringLiteral("applications-engineering-symbolic")},
        {QStringLiteral("bookmark"), QStringLiteral("user-bookmarks-symbolic")},
        {QStringLiteral("clock"), QStringLiteral("document-open-recent-symbolic")},
        {QStringLiteral("slider.horizontal.3"), QStringLiteral("preferences-other-symbolic")},
        {QStringLiteral("hourglass"), QStringLiteral("content-loading-symbolic")},
        {QStringLiteral("textformat"), QStringLiteral("preferences-desktop-font-symbolic")},
        {QStringLiteral("paintpalette"), QStringLiteral("applications-graphics-symbolic")},
        {QStringLiteral("plus"), QStringLiteral("list-add-symbolic")},
        {QStringLiteral("minus"), QStringLiteral("list-remove-symbolic")},
        {QStringLiteral("minus.circle"), QStringLiteral("list-remove-symbolic")},
        {QStringLiteral("square.and.pencil"), QStringLiteral("document-edit-symbolic")},
        {QStringLiteral("key"), QStringLiteral("dialog-password-symbolic")},
    };
    return table;
}

} // namespace

QStringList knownSystemSymbols() {
    // The order is that of a hash, so callers must not rely on it.
    return symbolTable().keys();
}

QString freedesktopIconName(const QString& symbolName) {
    return symbolTable().value(symbolName);
}

QIcon systemSymbol(const QString& symbolName, const QColor& color) {
    const QString name = freedesktopIconName(symbolName);
    if (name.isEmpty())
        return {};
    const QIcon themed = QIcon::fromTheme(name);
    // Other icons bring their own colours, and a tint would flatten them to a single-coloured
    // shape.
    if (themed.isNull() || !name.endsWith(QStringLiteral("-symbolic")))
        return themed;
    // The palette is read now and the colour is baked into the pixmaps, so an icon has to be
    // requested again after a change of appearance.
    const QColor tint = color.isValid() ? color : QGuiApplication::palette().color(QPalette::Text);
    QIcon tinted;
    // QIcon scales the pixmaps it was given down but not up, so a tinted icon is drawn at 48
    // pixels at most even where more is asked for.
    for (const int size : {16, 24, 32, 48}) {
        QPixmap pixmap = themed.pixmap(size, size);
        // A painter cannot open on a null pixmap, so a size the theme cannot supply is left out.
        if (pixmap.isNull())
            continue;
        QPainter painter(&pixmap);
        // SourceIn takes the colour from the fill and multiplies its opacity by that of the
        // pixmap. With an opaque tint, a half-transparent edge pixel stays half transparent and a
        // clear one stays clear, so the shape and its smooth edges survive.
        painter.setCompositionMode(QPainter::CompositionMode_SourceIn);
        painter.fillRect(pixmap.rect(), tint);
        // The painter has to let go of the pixmap before the icon takes its copy.
        painter.end();
        tinted.addPixmap(pixmap);
    }
    // When no size could be rendered, the untinted theme icon is returned rather than an empty
    // one.
    return tinted.isNull() ? themed : tinted;
}

void installFallbackIconTheme() {
    const QString adwaita = QStringLiteral("Adwaita");
    QIcon::setFallbackThemeName(adwaita);
    // Without a desktop theme (the offscreen and minimal platforms, a bare X server) Qt knows no
    // theme and searches only its resources, and then never consults the fallback either.
    if (QIcon::themeName().isEmpty())
        QIcon::setThemeName(adwaita);
    // Folders are appended to the paths Qt already has, so those keep their precedence, and one
    // already listed is not added twice.
    QStringList paths = QIcon::themeSearchPaths();
    for (const QString& folder : QStandardPaths::locateAll(
             QStandardPaths::GenericDataLocation, QStringLiteral("icons"), QStandardPaths::LocateDirectory))
        if (!paths.contains(folder))
            paths << folder;
    QIcon::setThemeSearchPaths(paths);
}
