/*
 * Builds the fonts, colours and small widgets that panels share, and keeps colours in step with
 * the application's palette. followPalette() applies a look once and attaches a PaletteFollower,
 * which applies it again after each applicationPaletteChanged. setTextTone() builds on this and
 * stores the tone in a property of the widget, so that one follower also serves later changes of
 * tone. setTextColor() alone sets a colour once and follows nothing.
 */
#include "Kestrum/Panels/PanelStyle.h"

#include "Groundwork/NativePath.h"
#include "Kestrum/Model/SystemAppearance.h"
#include "Kestrum/Model/WindowModel.h"

#include <QApplication>
#include <QEvent>
#include <QFrame>
#include <QLabel>
#include <QPalette>
#include <QVBoxLayout>

namespace {

// Runs a widget's look again whenever the application's palette changes. It listens to the
// application rather than to the widget: a widget under a style sheet keeps its own palette and
// is never told.
class PaletteFollower : public QObject {
    Q_OBJECT
public:
    // Being a child of the widget, the follower ends with it, so the captured plain pointer is not
    // used after the widget is gone.
    PaletteFollower(QWidget* widget, std::function<void(QWidget*)> apply) : QObject(widget) {
        connect(&SystemAppearance::shared(), &SystemAppearance::applicationPaletteChanged, this,
                [widget, apply = std::move(apply)] { apply(widget); });
    }
};

// Holds the tone as an int; its mere presence also tells setTextTone() that a follower is already
// attached.
const char* const kToneProperty = "panelStyleTone";

} // namespace

namespace PanelStyle {

QColor secondaryColor(const QPalette& palette) {
    return palette.color(QPalette::PlaceholderText);
}

QColor warningColor() {
    return toneColor(Tone::warning);
}

QColor toneColor(Tone tone) {
    // Read from the application, not from a widget, whose own palette may already carry a colour
    // set by setTextColor().
    const QPalette palette = QApplication::palette();
    switch (tone) {
    case Tone::secondary:
        return palette.color(QPalette::PlaceholderText);
    case Tone::warning:
        return SystemAppearance::errorColor(palette);
    case Tone::caution:
        return SystemAppearance::cautionColor(palette);
    case Tone::primary:
        break;
    }
    return palette.color(QPalette::Text);
}

void followPalette(QWidget* widget, std::function<void(QWidget*)> apply) {
    // Must come before the next line, which moves the function away. Every call attaches one more
    // follower that stays for the widget's life.
    apply(widget);
    new PaletteFollower(widget, std::move(apply));
}

void setTextTone(QWidget* widget, Tone tone) {
    const bool following = widget->property(kToneProperty).isValid();
    widget->setProperty(kToneProperty, int(tone));
    auto apply = [](QWidget* target) {
        // The tone is read from the property at each run, not captured, so a follower made for
        // secondary draws warning after a later call asks for it.
        setTextColor(target, toneColor(Tone(target->property(kToneProperty).toInt())));
    };
    if (following)
        apply(widget);
    else
        followPalette(widget, apply);
}

QFont captionFont() {
    QFont font = QApplication::font();
    // Relative to the application's font: 10 points become 8.5.
    font.setPointSizeF(font.pointSizeF() * 0.85);
    return font;
}

QFont caption2Font() {
    QFont font = QApplication::font();
    font.setPointSizeF(font.pointSizeF() * 0.78);
    return font;
}

void setTextColor(QWidget* widget, const QColor& color) {
    QPalette palette = widget->palette();
    // Labels draw with WindowText and text fields with Text, so both are set.
    palette.setColor(QPalette::WindowText, color);
    palette.setColor(QPalette::Text, color);
    widget->setPalette(palette);
}

QLabel* sectionHeader(const QString& title, QWidget* parent) {
    auto* label = new QLabel(title.toUpper(), parent);
    QFont font = captionFont();
    font.setWeight(QFont::DemiBold);
    font.setLetterSpacing(QFont::AbsoluteSpacing, 0.5);
    label->setFont(font);
    setTextColor(label, secondaryColor(label->palette()));
    return label;
}

QFrame* separatorLine(QWidget* parent) {
    auto* line = new QFrame(parent);
    line->setFrameShape(QFrame::HLine);
    line->setFrameShadow(QFrame::Plain);
    line->setForegroundRole(QPalette::Mid);
    return line;
}

QLabel* markdownLabel(const QString& text, QWidget* parent) {
    auto* label = new QLabel(parent);
    label->setTextFormat(Qt::MarkdownText);
    label->setText(text);
    return label;
}

QWidget* noDocumentPlaceholder(QWidget* parent) {
    auto* area = new QWidget(parent);
    auto* layout = new QVBoxLayout(area);
    layout->setContentsMargins(20, 20, 20, 20);
    auto* label = new QLabel(QStringLiteral("No document"), area);
    label->setObjectName(QStringLiteral("noDocumentLabel"));
    label->setAlignment(Qt::AlignCenter);
    setTextColor(label, secondaryColor(label->palette()));
    layout->addWidget(label);
    return area;
}

QString paletteTitle(const QString& base, const WindowModel* model) {
    if (!model || !model->documentURL())
        return base;
    QString path = model->documentURL()->path();
    // "/data/in.json/" is cut to "/data/in.json" and yields "in.json". A lone "/" is kept by the
    // size test, yields an empty name and so gives the bare base title.
    while (path.size() > 1 && path.endsWith(QLatin1Char('/')))
        path.chop(1);
    const QString name = path.section(QLatin1Char('/'), -1);
    if (name.isEmpty())
        return base;
    return base + QStringLiteral(" — ") + readablePath(name);
}

} // namespace PanelStyle

#include "PanelStyle.moc"
