#include "Kestrum/App/KestrumStyle.h"
#include "Kestrum/Model/SystemAppearance.h"
#include "Kestrum/Model/WindowModel.h"
#include "Kestrum/Panels/OptionsPopover.h"

#include <gtest/gtest.h>

#include <QAbstractButton>
#include <QApplication>
#include <QButtonGroup>
#include <QHash>
#include <QImage>

#include <memory>

namespace {

// The colour that covers most of `image`: a segment's fill.
QColor fillColor(const QImage& image) {
    QHash<QRgb, int> counts;
    for (int y = 0; y < image.height(); ++y) {
        for (int x = 0; x < image.width(); ++x)
            ++counts[image.pixel(x, y)];
    }
    QRgb most = 0;
    int mostCount = -1;
    for (auto it = counts.cbegin(); it != counts.cend(); ++it) {
        if (it.value() > mostCount) {
            most = it.key();
            mostCount = it.value();
        }
    }
    return QColor::fromRgb(most);
}

// The strongest contrast of any pixel of `image` with `fill`: that of its text.
double textContrast(const QImage& image, const QColor& fill) {
    double best = 1;
    for (int y = 0; y < image.height(); ++y) {
        for (int x = 0; x < image.width(); ++x)
            best = std::max(best, SystemAppearance::contrastRatio(QColor::fromRgb(image.pixel(x, y)), fill));
    }
    return best;
}

void styleAll(QWidget* root, QStyle* style) {
    root->setStyle(style);
    for (QWidget* child : root->findChildren<QWidget*>())
        child->setStyle(style);
}

struct SegmentLook {
    double fillContrast; // chosen segment's fill against another's
    double chosenText;   // chosen segment's text against its fill
};

// The segments as the popover draws them, each over what stands behind it.
SegmentLook lookOf(QWidget* popover, QButtonGroup* group) {
    const QImage whole = popover->grab().toImage();
    const auto imageOf = [&](QAbstractButton* button) {
        return whole.copy(QRect(button->mapTo(popover, QPoint(0, 0)), button->size()));
    };
    QAbstractButton* chosen = group->checkedButton();
    const QImage chosenImage = imageOf(chosen);
    const QColor chosenFill = fillColor(chosenImage);
    double weakest = 21;
    for (QAbstractButton* button : group->buttons()) {
        if (button != chosen)
            weakest =
                std::min(weakest, SystemAppearance::contrastRatio(chosenFill, fillColor(imageOf(button))));
    }
    return {weakest, textContrast(chosenImage, chosenFill)};
}

} // namespace

// The options' segmented pickers (input mode, indent) show which segment is chosen as plainly in
// the dark appearance as in the light one, with its text readable on it.
TEST(KestrumStyle, TheChosenSegmentStandsOutInBothAppearances) {
    const QPalette before = QApplication::palette();
    KestrumStyle style;
    for (const bool dark : {false, true}) {
        SCOPED_TRACE(dark ? "dark" : "light");
        QApplication::setPalette(dark ? SystemAppearance::darkPalette() : SystemAppearance::lightPalette());
        WindowModel model;
        OptionsPopover popover(&model, {}, false);
        styleAll(&popover, &style);
        popover.show();
        for (QButtonGroup* group : {popover.inputModeControl(), popover.indentControl()}) {
            ASSERT_NE(group->checkedButton(), nullptr);
            const SegmentLook look = lookOf(&popover, group);
            // Fusion's own shading gives about 1.6 in either appearance, which the dark one hides.
            EXPECT_GE(look.fillContrast, 2.0);
            EXPECT_GE(look.chosenText, 4.5);
        }
    }
    QApplication::setPalette(before);
}
