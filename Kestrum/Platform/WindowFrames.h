#pragma once

#include <QList>
#include <QMargins>
#include <QPoint>
#include <QRect>
#include <QRectF>
#include <QString>

#include <functional>
#include <optional>

class QSettings;
class QWindow;

// Where a window was, kept in the preference store under "NSWindow Frame <name>" as
// "x y w h", so a palette or a helper window comes back where the user left it.
namespace WindowFrames {

QString key(const QString& name);
// The stored frame; none when absent, malformed or empty.
std::optional<QRect> stored(const QSettings& store, const QString& name);
void store(QSettings& store, const QString& name, const QRect& frame);
// A stored frame (a window's content, decorations of `margins` around it, never smaller than
// `minimum`) fitted into a screen's available area, decorations included: as stored where it lies
// within one; else made no larger than the area of the screen it lies on most (the nearest one
// when it lies on none: a screen that was unplugged must not leave a window out of reach) and
// moved inside it. A window whose minimum is larger than the area goes to the area's top left.
QRect fittedToScreen(const QRect& frame, const QMargins& margins = {}, const QSize& minimum = {});
// Runs `action` once, at the first exposure of `window` after this call: under X, once the window
// manager has mapped and framed it. Nothing is run once the window is gone.
void whenFirstExposed(QWindow& window, std::function<void()> action);
// Once the window manager has framed `window` (its first exposure after this call), fits it again
// as fittedToScreen does, with the decorations it now has: under X they are known only then, and
// a frame fitted before with none would leave the title bar above the screen or the bottom border
// below it. `apply` gets the content frame when it differs (a widget's setGeometry, so that the
// widget learns it). Nothing is done once the window is gone.
void refitOnceFramed(QWindow& window, const QSize& minimum, std::function<void(const QRect&)> apply);
// A stored frame in whole pixels, each value first brought into a range far beyond any screen,
// so a damaged one (x = 3e9, 1e308) can never overflow the conversion to int or the edge
// arithmetic after it.
QRect withinScreenRange(const QRectF& frame);
inline constexpr double kFrameRange = 1 << 20;

// Where the window opened `index`-th without a stored frame goes (its content, decorations
// around it of `margins`): the first centred on `available`, each further one `step` lower and
// further right; a step that would leave the area starts the cascade again at its top left. The
// window and its decorations always lie within the area: a window larger than it is made as
// large as it.
QRect cascaded(const QRect& available, const QSize& contentSize, const QMargins& margins, int index,
               int step);
// `frame` (a window's content, decorations of `margins`) moved on along the cascade until its
// top left is none of `taken` (the open windows'), so no window hides another whole: each further
// place `step` lower and further right while it stays within `available`, else at the area's top
// left, one `step` further right each time the cascade starts again there; where the area holds
// no such place, on past its edge. `frame` itself when its place is free.
QRect clearOf(const QRect& frame, const QList<QPoint>& taken, const QRect& available, const QMargins& margins,
              int step);

// Where a panel shown for the first time stands (its content, decorations of `margins`): beside
// `window` (a frame, decorations included), right of it where the area has room, else left of
// it, top edges level; with no room on either side, inside the window's right edge below
// `keepClearBottom` (the bottom of the window's menu bar and toolbar), which it then covers only
// where the area is too low. Always within `available`.
QRect beside(const QSize& contentSize, const QMargins& margins, const QRect& window, int keepClearBottom,
             const QRect& available);
inline constexpr int kPanelGap = 8;

} // namespace WindowFrames
