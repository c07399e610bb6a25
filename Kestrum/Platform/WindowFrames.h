#pragma once

#include <QRect>
#include <QString>

#include <optional>

class QSettings;

// Where a window was, kept in the preference store under "NSWindow Frame <name>" as
// "x y w h", so a palette or a helper window comes back where the user left it.
namespace WindowFrames {

QString key(const QString& name);
// The stored frame; none when absent, malformed or empty.
std::optional<QRect> stored(const QSettings& store, const QString& name);
void store(QSettings& store, const QString& name, const QRect& frame);
// A frame lying off every screen moved onto the nearest one; otherwise `frame` unchanged
// (a screen that was unplugged must not leave a window out of reach).
QRect onNearestScreen(const QRect& frame);

} // namespace WindowFrames
