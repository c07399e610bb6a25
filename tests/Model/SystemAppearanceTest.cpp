#include "Kestrum/Model/SystemAppearance.h"

#include <gtest/gtest.h>

#include <QPalette>

namespace {

struct TextPair {
    const char* name;
    QColor text;
    QColor background;
};

// Every pair of text and the background it is drawn on, by the palette's roles and the two
// colours that are not roles (the error red and the caution orange).
QList<TextPair> textPairs(const QPalette& palette) {
    auto role = [&](QPalette::ColorRole which) { return palette.color(QPalette::Active, which); };
    QList<TextPair> pairs{
        {"window text on window", role(QPalette::WindowText), role(QPalette::Window)},
        {"text on base", role(QPalette::Text), role(QPalette::Base)},
        {"text on alternate base", role(QPalette::Text), role(QPalette::AlternateBase)},
        {"button text on button", role(QPalette::ButtonText), role(QPalette::Button)},
        {"highlighted text on highlight", role(QPalette::HighlightedText), role(QPalette::Highlight)},
        {"tool tip text on tool tip", role(QPalette::ToolTipText), role(QPalette::ToolTipBase)},
        {"link on base", role(QPalette::Link), role(QPalette::Base)},
        {"link on window", role(QPalette::Link), role(QPalette::Window)},
    };
    // Secondary text (captions, pane headers, the status line) is drawn on every surface.
    for (QPalette::ColorRole surface :
         {QPalette::Window, QPalette::Base, QPalette::AlternateBase, QPalette::Button})
        pairs.append({"secondary text", role(QPalette::PlaceholderText), role(surface)});
    for (QPalette::ColorRole surface : {QPalette::Window, QPalette::Base}) {
        pairs.append({"error text", SystemAppearance::errorColor(palette), role(surface)});
        pairs.append({"caution text", SystemAppearance::cautionColor(palette), role(surface)});
        pairs.append({"success text", SystemAppearance::successColor(palette), role(surface)});
    }
    return pairs;
}

} // namespace

TEST(SystemAppearance, ContrastRatioFollowsTheWcagFormula) {
    EXPECT_DOUBLE_EQ(SystemAppearance::contrastRatio(Qt::black, Qt::white), 21.0);
    EXPECT_DOUBLE_EQ(SystemAppearance::contrastRatio(Qt::white, Qt::black), 21.0);
    EXPECT_DOUBLE_EQ(SystemAppearance::contrastRatio(QColor(0x77, 0x77, 0x77), QColor(0x77, 0x77, 0x77)),
                     1.0);
    // #767676 on white is the well-known grey that just passes AA; #777777 just fails it.
    EXPECT_GE(SystemAppearance::contrastRatio(QColor(0x76, 0x76, 0x76), Qt::white), 4.5);
    EXPECT_LT(SystemAppearance::contrastRatio(QColor(0x77, 0x77, 0x77), Qt::white), 4.5);
}

TEST(SystemAppearance, EveryTextPairOfBothPalettesMeetsAA) {
    const struct {
        const char* name;
        QPalette palette;
    } appearances[] = {{"light", SystemAppearance::lightPalette()},
                       {"dark", SystemAppearance::darkPalette()}};
    for (const auto& appearance : appearances) {
        for (const TextPair& pair : textPairs(appearance.palette)) {
            SCOPED_TRACE(std::string(appearance.name) + ": " + pair.name + " " +
                         pair.text.name().toStdString() + " on " + pair.background.name().toStdString());
            // Opaque colours only: a translucent text colour has no single contrast.
            EXPECT_EQ(pair.text.alpha(), 255);
            EXPECT_GE(SystemAppearance::contrastRatio(pair.text, pair.background), 4.5);
        }
    }
}

TEST(SystemAppearance, ThePalettesAreTheAppearancesTheyClaim) {
    EXPECT_FALSE(SystemAppearance::isDark(SystemAppearance::lightPalette()));
    EXPECT_TRUE(SystemAppearance::isDark(SystemAppearance::darkPalette()));
    EXPECT_NE(SystemAppearance::errorColor(SystemAppearance::lightPalette()),
              SystemAppearance::errorColor(SystemAppearance::darkPalette()));
    // Frames and dividers stand out from both the window and the text background.
    for (const QPalette& palette : {SystemAppearance::lightPalette(), SystemAppearance::darkPalette()}) {
        EXPECT_GE(
            SystemAppearance::contrastRatio(palette.color(QPalette::Mid), palette.color(QPalette::Window)),
            1.4);
        EXPECT_GE(
            SystemAppearance::contrastRatio(palette.color(QPalette::Mid), palette.color(QPalette::Base)),
            1.4);
    }
}
