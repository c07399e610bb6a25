#pragma once

#include <QProxyStyle>

// Fusion, with three things its drawing lacks in the dark appearance: Fusion outlines fields,
// check boxes and radio buttons by darkening the window colour, which on a dark window gives a
// line as dark as the field inside it; here those outlines take the palette's mid colour instead.
// And the chosen segment of a segmented picker (a checked push button, or a checked button of an
// exclusive group) is filled with the accent colour in both appearances, where Fusion only shades
// it a little, which the dark appearance hides.
class KestrumStyle : public QProxyStyle {
    Q_OBJECT

public:
    KestrumStyle();

    void drawPrimitive(PrimitiveElement element, const QStyleOption* option, QPainter* painter,
                       const QWidget* widget = nullptr) const override;
    void drawControl(ControlElement element, const QStyleOption* option, QPainter* painter,
                     const QWidget* widget = nullptr) const override;
    void drawComplexControl(ComplexControl control, const QStyleOptionComplex* option, QPainter* painter,
                            const QWidget* widget = nullptr) const override;

    // `palette` with its window colour set so that Fusion's outline (the window colour darkened
    // by 140 %) comes out as the palette's mid colour; `palette` itself in a light appearance.
    static QPalette withVisibleOutlines(const QPalette& palette);
};
