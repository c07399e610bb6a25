/*
 * Draws widgets through Fusion, changing colours in the style options on the way. Where Fusion
 * still does the drawing it gets a copy, so the caller's option keeps its palette. Outlines are
 * corrected by altering the window colour that Fusion derives them from. A checked segment takes
 * two calls whose conditions must agree: drawPrimitive fills the panel with the accent, and
 * drawControl puts the label in the highlighted text colour.
 */
#include "Kestrum/App/KestrumStyle.h"

#include "Kestrum/Model/SystemAppearance.h"

#include <QAbstractButton>
#include <QButtonGroup>
#include <QPainter>
#include <QStyleFactory>
#include <QStyleOption>

namespace {

// Callers cast to the concrete option type first, since a copy made through the QStyleOption base
// would lose the derived fields.
template <typename Option> Option outlined(const Option& option) {
    Option copy(option);
    copy.palette = KestrumStyle::withVisibleOutlines(option.palette);
    return copy;
}

bool isOutlinedPrimitive(QStyle::PrimitiveElement element) {
    switch (element) {
    case QStyle::PE_IndicatorCheckBox:
    case QStyle::PE_IndicatorRadioButton:
    case QStyle::PE_FrameLineEdit:
    case QStyle::PE_PanelLineEdit:
        return true;
    default:
        return false;
    }
}

// A segment of a segmented picker: a button of an exclusive group. A tool button's panel comes
// with a plain option, so the widget tells it apart from a toolbar's toggle.
bool isSegment(const QWidget* widget) {
    // The cast gives null for a null widget, so drawing without a widget never counts as a
    // segment.
    const auto* button = qobject_cast<const QAbstractButton*>(widget);
    return button && button->group() && button->group()->exclusive();
}

} // namespace

// QProxyStyle takes ownership of the created style.
KestrumStyle::KestrumStyle() : QProxyStyle(QStyleFactory::create(QStringLiteral("Fusion"))) {}

QPalette KestrumStyle::withVisibleOutlines(const QPalette& palette) {
    if (!SystemAppearance::isDark(palette))
        return palette;
    QPalette outlined(palette);
    // Fusion divides the brightness by 1.4, so it is multiplied by 1.4 here: a mid value of 100
    // becomes 140 and comes back as 100. Above 182 the product would be capped at 255 and the
    // outline would miss the mid colour. Mid itself stays untouched, so passing a palette through
    // twice changes nothing more.
    for (QPalette::ColorGroup group : {QPalette::Active, QPalette::Inactive, QPalette::Disabled})
        outlined.setColor(group, QPalette::Window, palette.color(group, QPalette::Mid).lighter(140));
    return outlined;
}

void KestrumStyle::drawPrimitive(PrimitiveElement element, const QStyleOption* option, QPainter* painter,
                                 const QWidget* widget) const {
    // The copies keep the option's own type: Fusion reads the fields of a button or frame option.
    if (option && isOutlinedPrimitive(element)) {
        if (const auto* button = qstyleoption_cast<const QStyleOptionButton*>(option)) {
            const QStyleOptionButton copy = outlined(*button);
            QProxyStyle::drawPrimitive(element, &copy, painter, widget);
            return;
        }
        if (const auto* frame = qstyleoption_cast<const QStyleOptionFrame*>(option)) {
            const QStyleOptionFrame copy = outlined(*frame);
            QProxyStyle::drawPrimitive(element, &copy, painter, widget);
            return;
        }
    }
    if (option && element == PE_PanelButtonCommand && (option->state & State_On) &&
        (option->type == QStyleOption::SO_Button || isSegment(widget))) {
        // The accent itself, not Fusion's lightened gradient of it, so that the label in the
        // highlighted text colour keeps its contrast in both appearances.
        const QColor accent = option->palette.color(QPalette::Highlight);
        // The pen, brush and render hint set here would otherwise carry over into whatever the
        // caller paints next.
        painter->save();
        painter->setRenderHint(QPainter::Antialiasing);
        painter->setPen(accent.darker(125));
        painter->setBrush(accent);
        // The one-pixel pen is centred on the path, so the half-pixel inset keeps the border
        // inside the rectangle: 60 by 24 gives a path of 59 by 23.
        painter->drawRoundedRect(QRectF(option->rect).adjusted(0.5, 0.5, -0.5, -0.5), 2, 2);
        painter->restore();
        return;
    }
    QProxyStyle::drawPrimitive(element, option, painter, widget);
}

void KestrumStyle::drawControl(ControlElement element, const QStyleOption* option, QPainter* painter,
                               const QWidget* widget) const {
    if (element == CE_PushButtonLabel && option && (option->state & State_On)) {
        if (const auto* button = qstyleoption_cast<const QStyleOptionButton*>(option)) {
            QStyleOptionButton copy(*button);
            // The colour is read from the option's current colour group but set for all groups, so
            // the label gets it whichever group is drawn.
            copy.palette.setColor(QPalette::ButtonText, option->palette.color(QPalette::HighlightedText));
            QProxyStyle::drawControl(element, &copy, painter, widget);
            return;
        }
    }
    if (element == CE_ToolButtonLabel && option && (option->state & State_On) && isSegment(widget)) {
        if (const auto* button = qstyleoption_cast<const QStyleOptionToolButton*>(option)) {
            QStyleOptionToolButton copy(*button);
            copy.palette.setColor(QPalette::ButtonText, option->palette.color(QPalette::HighlightedText));
            QProxyStyle::drawControl(element, &copy, painter, widget);
            return;
        }
    }
    QProxyStyle::drawControl(element, option, painter, widget);
}

void KestrumStyle::drawComplexControl(ComplexControl control, const QStyleOptionComplex* option,
                                      QPainter* painter, const QWidget* widget) const {
    // Fusion paints a spin box's frame within the complex control, so the outlined primitives do
    // not cover it.
    if (control == CC_SpinBox && option) {
        if (const auto* spinBox = qstyleoption_cast<const QStyleOptionSpinBox*>(option)) {
            const QStyleOptionSpinBox copy = outlined(*spinBox);
            QProxyStyle::drawComplexControl(control, &copy, painter, widget);
            return;
        }
    }
    QProxyStyle::drawComplexControl(control, option, painter, widget);
}
