#include "Kestrum/Platform/SystemSymbol.h"

#include <QGuiApplication>
#include <QHash>
#include <QPainter>
#include <QPalette>
#include <QPixmap>

namespace {

// Add a row when a view needs a new symbol; keep the table the only place names are mapped.
const QHash<QString, QString>& symbolTable() {
    static const QHash<QString, QString> table{
        {QStringLiteral("checkmark.circle.fill"), QStringLiteral("emblem-ok-symbolic")},
        {QStringLiteral("chevron.backward"), QStringLiteral("go-previous-symbolic")},
        {QStringLiteral("chevron.forward"), QStringLiteral("go-next-symbolic")},
        {QStringLiteral("xmark.octagon.fill"), QStringLiteral("dialog-error-symbolic")},
        {QStringLiteral("exclamationmark.triangle.fill"), QStringLiteral("dialog-warning-symbolic")},
        {QStringLiteral("exclamationmark.triangle"), QStringLiteral("dialog-warning-symbolic")},
        {QStringLiteral("gearshape"), QStringLiteral("preferences-system-symbolic")},
        {QStringLiteral("terminal"), QStringLiteral("utilities-terminal-symbolic")},
        {QStringLiteral("play.fill"), QStringLiteral("media-playback-start-symbolic")},
        {QStringLiteral("stop.fill"), QStringLiteral("media-playback-stop-symbolic")},
        {QStringLiteral("trash"), QStringLiteral("edit-clear-symbolic")},
        {QStringLiteral("questionmark.circle"), QStringLiteral("help-browser-symbolic")},
        {QStringLiteral("textformat"), QStringLiteral("preferences-desktop-font-symbolic")},
        {QStringLiteral("paintpalette"), QStringLiteral("applications-graphics-symbolic")},
        {QStringLiteral("plus"), QStringLiteral("list-add-symbolic")},
        {QStringLiteral("minus"), QStringLiteral("list-remove-symbolic")},
    };
    return table;
}

} // namespace

QString freedesktopIconName(const QString& symbolName) {
    return symbolTable().value(symbolName);
}

QIcon systemSymbol(const QString& symbolName, const QColor& color) {
    const QString name = freedesktopIconName(symbolName);
    if (name.isEmpty())
        return {};
    const QIcon themed = QIcon::fromTheme(name);
    if (themed.isNull() || !name.endsWith(QStringLiteral("-symbolic")))
        return themed;
    const QColor tint = color.isValid() ? color : QGuiApplication::palette().color(QPalette::Text);
    QIcon tinted;
    for (const int size : {16, 24, 32, 48}) {
        QPixmap pixmap = themed.pixmap(size, size);
        if (pixmap.isNull())
            continue;
        QPainter painter(&pixmap);
        painter.setCompositionMode(QPainter::CompositionMode_SourceIn);
        painter.fillRect(pixmap.rect(), tint);
        painter.end();
        tinted.addPixmap(pixmap);
    }
    return tinted.isNull() ? themed : tinted;
}

void installFallbackIconTheme() {
    QIcon::setFallbackThemeName(QStringLiteral("Adwaita"));
}
