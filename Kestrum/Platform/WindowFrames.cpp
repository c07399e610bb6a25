#include "Kestrum/Platform/WindowFrames.h"

#include <QGuiApplication>
#include <QScreen>
#include <QSettings>
#include <QStringList>
#include <QWindow>

#include <algorithm>
#include <cmath>
#include <limits>

namespace WindowFrames {

QString key(const QString& name) {
    return QStringLiteral("NSWindow Frame ") + name;
}

std::optional<QRect> stored(const QSettings& store, const QString& name) {
    const QVariant value = store.value(key(name));
    if (value.typeId() != QMetaType::QString)
        return std::nullopt;
    // "x y w h", possibly followed by the screen's frame as other platforms write it.
    const QStringList parts = value.toString().split(QLatin1Char(' '), Qt::SkipEmptyParts);
    if (parts.size() < 4)
        return std::nullopt;
    double values[4];
    for (int i = 0; i < 4; ++i) {
        bool ok = false;
        values[i] = parts[i].toDouble(&ok);
        if (!ok)
            return std::nullopt;
    }
    if (!(values[2] > 0) || !(values[3] > 0))
        return std::nullopt;
    return withinScreenRange(QRectF(values[0], values[1], values[2], values[3]));
}

void store(QSettings& store, const QString& name, const QRect& frame) {
    store.setValue(
        key(name),
        QStringLiteral("%1 %2 %3 %4").arg(frame.x()).arg(frame.y()).arg(frame.width()).arg(frame.height()));
    store.sync();
}

QRect withinScreenRange(const QRectF& frame) {
    const auto clamped = [](double value, double low) {
        return std::isnan(value) ? 0 : int(std::lround(std::clamp(value, low, kFrameRange)));
    };
    return QRect(clamped(frame.x(), -kFrameRange), clamped(frame.y(), -kFrameRange),
                 clamped(frame.width(), 0), clamped(frame.height(), 0));
}

QRect fittedToScreen(const QRect& frame, const QMargins& margins, const QSize& minimum) {
    // The frame as the window will have it: never smaller than the window can be made.
    const QRect wanted(frame.topLeft(), frame.size().expandedTo(minimum).expandedTo(QSize(1, 1)));
    const QList<QScreen*> screens = QGuiApplication::screens();
    if (screens.isEmpty())
        return wanted;
    const QRect outer = wanted.marginsAdded(margins);
    QRect best;
    qint64 bestOverlap = 0;
    qint64 nearestDistance = std::numeric_limits<qint64>::max();
    for (const QScreen* screen : screens) {
        const QRect available = screen->availableGeometry();
        if (available.contains(outer))
            return wanted;
        const QRect overlap = available.intersected(outer);
        const qint64 overlapArea = qint64(overlap.width()) * overlap.height();
        if (overlapArea > bestOverlap) {
            bestOverlap = overlapArea;
            best = available;
            continue;
        }
        if (bestOverlap > 0)
            continue;
        const QPoint centre = outer.center();
        const qint64 dx = std::max(
            {qint64(available.left()) - centre.x(), qint64(0), qint64(centre.x()) - available.right()});
        const qint64 dy = std::max(
            {qint64(available.top()) - centre.y(), qint64(0), qint64(centre.y()) - available.bottom()});
        const qint64 distance = dx * dx + dy * dy;
        if (distance < nearestDistance) {
            nearestDistance = distance;
            best = available;
        }
    }
    // No larger than the area unless the window cannot be made smaller; then at its top left, so
    // the title bar stays within reach.
    const QRect area = best.marginsRemoved(margins);
    QRect fitted(wanted.topLeft(),
                 wanted.size().boundedTo(area.size()).expandedTo(minimum).expandedTo(QSize(1, 1)));
    fitted.moveLeft(
        std::clamp(fitted.left(), area.left(), std::max(area.left(), area.right() - fitted.width() + 1)));
    fitted.moveTop(
        std::clamp(fitted.top(), area.top(), std::max(area.top(), area.bottom() - fitted.height() + 1)));
    return fitted;
}

namespace {

// Waits for the first exposure of the window it watches, acts then, and goes.
class FirstExposure : public QObject {
public:
    FirstExposure(QWindow& window, std::function<void()> action)
        : QObject(&window), m_window(window), m_action(std::move(action)) {
        window.installEventFilter(this);
    }

protected:
    bool eventFilter(QObject* watched, QEvent* event) override {
        if (watched == &m_window && event->type() == QEvent::Expose && m_window.isExposed()) {
            m_window.removeEventFilter(this);
            deleteLater();
            m_action();
        }
        return false;
    }

private:
    QWindow& m_window;
    std::function<void()> m_action;
};

} // namespace

void whenFirstExposed(QWindow& window, std::function<void()> action) {
    new FirstExposure(window, std::move(action));
}

void refitOnceFramed(QWindow& window, const QSize& minimum, std::function<void(const QRect&)> apply) {
    whenFirstExposed(window, [&window, minimum, apply = std::move(apply)] {
        const QRect content = window.geometry();
        const QRect fitted = fittedToScreen(content, window.frameMargins(), minimum);
        if (fitted != content)
            apply(fitted);
    });
}

namespace {

// A window's content size as it fits the area left for it (at least one pixel each way).
QSize sizeWithin(const QSize& contentSize, const QRect& area) {
    return contentSize.boundedTo(area.size()).expandedTo(QSize(1, 1));
}

} // namespace

QRect cascaded(const QRect& available, const QSize& contentSize, const QMargins& margins, int index,
               int step) {
    const QRect area = available.marginsRemoved(margins);
    QRect frame(QPoint(), sizeWithin(contentSize, area));
    frame.moveCenter(area.center());
    for (int i = 0; i < index; ++i) {
        const QRect next = frame.translated(step, step);
        frame = area.contains(next) ? next : QRect(area.topLeft(), frame.size());
    }
    return frame;
}

QRect clearOf(const QRect& frame, const QList<QPoint>& taken, const QRect& available, const QMargins& margins,
              int step) {
    if (step <= 0)
        return frame;
    const QRect area = available.marginsRemoved(margins);
    // The places where the cascade starts again: one lane a step further right each time, as long
    // as the frame fits there. Each lane's places differ from every other lane's, and past the
    // edge each place lies further out than the last, so a free place is always reached.
    const int lanes = std::max(0, (area.width() - frame.width()) / step) + 1;
    int lane = 0;
    QRect place = frame;
    while (taken.contains(place.topLeft())) {
        const QRect next = place.translated(step, step);
        if (area.contains(next) || lane >= lanes)
            place = next;
        else
            place = QRect(area.topLeft() + QPoint(step * lane++, 0), frame.size());
    }
    return place;
}

QRect beside(const QSize& contentSize, const QMargins& margins, const QRect& window, int keepClearBottom,
             const QRect& available) {
    const QRect area = available.marginsRemoved(margins);
    const QSize size = sizeWithin(contentSize, area);
    const int outerWidth = size.width() + margins.left() + margins.right();
    QPoint topLeft;
    if (window.right() + kPanelGap + outerWidth <= available.right()) {
        topLeft = QPoint(window.right() + 1 + kPanelGap + margins.left(), window.top() + margins.top());
    } else if (window.left() - kPanelGap - outerWidth >= available.left()) {
        topLeft =
            QPoint(window.left() - kPanelGap - outerWidth + margins.left(), window.top() + margins.top());
    } else {
        topLeft = QPoint(window.right() - kPanelGap - outerWidth + 1 + margins.left(),
                         keepClearBottom + 1 + kPanelGap + margins.top());
    }
    topLeft.setX(std::clamp(topLeft.x(), area.left(), area.right() - size.width() + 1));
    topLeft.setY(std::clamp(topLeft.y(), area.top(), area.bottom() - size.height() + 1));
    return QRect(topLeft, size);
}

} // namespace WindowFrames
