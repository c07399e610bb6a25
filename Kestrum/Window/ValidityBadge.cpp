/*
 * Shows the state of a window's input as a row of icon and text, or as a clickable banner when the
 * input is too large or its JSON check was skipped. One refresh method reads the model afresh and
 * decides in a fixed order: the banner first, then a note on the input mode, then the JSON
 * verdict. Signals from the model and the settings lead to it, as does a palette change, so no
 * caller pushes text in. A click on the banner only sets the override in the model, and the
 * display follows from the model's signal. Row and banner take turns: showing one hides the other.
 */
#include "Kestrum/Window/ValidityBadge.h"

#include "Kestrum/Model/AppSettings.h"
#include "Kestrum/Model/SystemAppearance.h"
#include "Kestrum/Model/Utf8Size.h"
#include "Kestrum/Model/WindowModel.h"
#include "Kestrum/Platform/SystemSymbol.h"
#include "Kestrum/Window/ValidityCheck.h"

#include <QEvent>
#include <QHBoxLayout>
#include <QLabel>
#include <QLocale>
#include <QPainter>
#include <QPainterPath>

namespace {

constexpr int kSymbolSize = 14;

// Scales the size the widget has at the time of the call: 10 points become 8.5.
void useCaptionFont(QWidget* widget) {
    QFont font = widget->font();
    font.setPointSizeF(font.pointSizeF() * 0.85);
    widget->setFont(font);
}

// Plain text keeps QLabel from guessing the format, so a text that looks like markup is shown as
// written.
QLabel* captionLabel(QWidget* parent) {
    auto* label = new QLabel(parent);
    useCaptionFont(label);
    label->setTextFormat(Qt::PlainText);
    return label;
}

// Once set on the label, the WindowText role no longer follows the parent's palette, so callers
// must set it again when the palette changes.
void setTextColor(QLabel* label, const QColor& color) {
    QPalette palette = label->palette();
    palette.setColor(QPalette::WindowText, color);
    label->setPalette(palette);
}

QColor secondaryColor(const QWidget* widget) {
    return widget->palette().color(QPalette::PlaceholderText);
}

// An empty name, or a symbol that gives no icon, clears the pixmap and hides the label, so the
// layout leaves no gap before the text.
void setSymbol(QLabel* icon, const QString& symbol, const QColor& color) {
    const QIcon image = symbol.isEmpty() ? QIcon() : systemSymbol(symbol, color);
    icon->setPixmap(image.isNull() ? QPixmap() : image.pixmap(kSymbolSize, kSymbolSize));
    icon->setVisible(!image.isNull());
}

} // namespace

QString largeFileBannerLabel(qint64 inputByteCount) {
    // SI units count in thousands, here with one decimal: 12,345,678 bytes read as 12.3 MB, with
    // the locale's decimal mark.
    return QStringLiteral("Large file mode (%1)")
        .arg(QLocale().formattedDataSize(inputByteCount, 1, QLocale::DataSizeSIFormat));
}

QString largeFileBannerHelp(bool hugeFileOverride, qint64 inputByteCount, qint64 liveRunLimit) {
    // With a limit of 100, an input of 100 bytes gets the first text and one of 101 the second,
    // unless the override is set.
    if (hugeFileOverride || inputByteCount <= liveRunLimit)
        return QStringLiteral(
            "Highlighting and the JSON validity check are disabled because the input is large. "
            "Click to enable them anyway — may impact responsiveness.");
    return QStringLiteral("Highlighting, JSON validity check, and auto-run are disabled because the input is "
                          "large. Click to enable them anyway — may impact responsiveness.");
}

LargeFileBanner::LargeFileBanner(QWidget* parent) : QAbstractButton(parent) {
    setCursor(Qt::PointingHandCursor);
    useCaptionFont(this);
    auto* row = new QHBoxLayout(this);
    row->setContentsMargins(6, 2, 6, 2);
    row->setSpacing(4);
    m_icon = new QLabel(this);
    m_label = captionLabel(this);
    m_separator = captionLabel(this);
    m_separator->setText(QStringLiteral("·"));
    m_action = captionLabel(this);
    m_action->setText(QStringLiteral("Enable highlighting"));
    // Mouse events pass through the labels to the button beneath, so a press on a word counts as a
    // press on the banner.
    for (QLabel* label : {m_icon, m_label, m_separator, m_action}) {
        label->setAttribute(Qt::WA_TransparentForMouseEvents);
        row->addWidget(label, 0, Qt::AlignVCenter);
    }
    setAccessibleName(QStringLiteral("Enable highlighting"));
    restyle();
}

void LargeFileBanner::setInputByteCount(qint64 bytes) {
    m_label->setText(largeFileBannerLabel(bytes));
    setAccessibleDescription(m_label->text());
    // The new text may be wider or narrower, so the parent's layout is told to ask for sizeHint
    // again.
    updateGeometry();
}

QString LargeFileBanner::labelText() const {
    return m_label->text();
}

QSize LargeFileBanner::sizeHint() const {
    return layout()->sizeHint();
}

void LargeFileBanner::restyle() {
    const QColor orange = SystemAppearance::cautionColor(palette());
    setSymbol(m_icon, QStringLiteral("exclamationmark.triangle.fill"), orange);
    setTextColor(m_label, orange);
    setTextColor(m_separator, secondaryColor(this));
    setTextColor(m_action, palette().color(QPalette::Highlight));
}

// Restyling sets palettes on the child labels, not on the banner itself, so it does not raise this
// event again.
void LargeFileBanner::changeEvent(QEvent* event) {
    QAbstractButton::changeEvent(event);
    if (event->type() == QEvent::PaletteChange || event->type() == QEvent::StyleChange)
        restyle();
}

// Draws only the rounded background, stronger while pressed; the child labels paint themselves on
// top of it.
void LargeFileBanner::paintEvent(QPaintEvent*) {
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing);
    QColor background = SystemAppearance::cautionColor(palette());
    background.setAlphaF(isDown() ? 0.3 : 0.15);
    QPainterPath shape;
    shape.addRoundedRect(QRectF(rect()), 4, 4);
    painter.fillPath(shape, background);
}

ValidityBadge::ValidityBadge(WindowModel& model, AppSettings& settings, QWidget* parent)
    : QWidget(parent), m_model(model), m_settings(settings) {
    auto* row = new QHBoxLayout(this);
    row->setContentsMargins(0, 0, 0, 0);
    row->setSpacing(0);
    m_labelRow = new QWidget(this);
    auto* labelRow = new QHBoxLayout(m_labelRow);
    labelRow->setContentsMargins(0, 0, 0, 0);
    labelRow->setSpacing(4);
    m_icon = new QLabel(m_labelRow);
    m_text = captionLabel(m_labelRow);
    labelRow->addWidget(m_icon, 0, Qt::AlignVCenter);
    labelRow->addWidget(m_text, 0, Qt::AlignVCenter);
    row->addWidget(m_labelRow);
    m_banner = new LargeFileBanner(this);
    row->addWidget(m_banner);
    connect(m_banner, &QAbstractButton::clicked, this, &ValidityBadge::enableLargeFileFeatures);

    // The loop compiles only while these signals share one signature; a signal with other
    // parameters needs its own connect.
    for (auto signal : {&WindowModel::jsonValidityChanged, &WindowModel::inputModeChanged,
                        &WindowModel::jsonInputByteCountChanged, &WindowModel::hugeFileOverrideChanged})
        connect(&model, signal, this, &ValidityBadge::refresh);
    // The raw badge counts lines, which an edit of the same size can change.
    connect(&model, &WindowModel::jsonInputChanged, this, [this] {
        if (m_model.inputMode() == InputMode::raw)
            refresh();
    });
    // The banner's help names auto-run by the live-run limit, which follows the engine.
    connect(&settings, &AppSettings::engineChoiceRawChanged, this, &ValidityBadge::refresh);
    // Signals report only later changes, so the first state is read here.
    refresh();
}

// isHidden reflects the banner's own show or hide, not that of its window, so the answer also
// holds before the window is shown.
bool ValidityBadge::isBannerShown() const {
    return !m_banner->isHidden();
}

// The label keeps its last text while the banner is up, so that stale text is held back here.
QString ValidityBadge::text() const {
    return isBannerShown() ? QString() : m_text->text();
}

void ValidityBadge::enableLargeFileFeatures() {
    // The model's signal brings the refresh. In JSON mode a verdict still at skipped keeps the
    // banner up until another verdict replaces it.
    m_model.setHugeFileOverride(true);
}

void ValidityBadge::changeEvent(QEvent* event) {
    QWidget::changeEvent(event);
    if (event->type() == QEvent::PaletteChange) {
        // Forgetting the colour makes the comparison in showLabel fail, so the symbol is drawn
        // again even when its name and the text are unchanged.
        m_textColor = QColor();
        refresh();
    }
}

void ValidityBadge::showLabel(const QString& text, const QString& symbol, const QColor& color) {
    // The swap must come before the comparison: if an input grows into the banner and shrinks
    // back, text, symbol and colour may all match, and returning first would leave the banner up.
    m_banner->hide();
    m_labelRow->show();
    // Every edit of the input refreshes the badge; the symbol is drawn again only when it changes.
    if (text == m_text->text() && symbol == m_symbolName && color == m_textColor)
        return;
    m_text->setText(text);
    setTextColor(m_text, color);
    m_symbolName = symbol;
    m_textColor = color;
    setSymbol(m_icon, symbol, color);
}

void ValidityBadge::showInputModeBadge() {
    switch (m_model.inputMode()) {
    case InputMode::raw: {
        const qint64 lines = m_model.jsonInputRawLineCount();
        showLabel(QStringLiteral("Raw input · %1 line%2").arg(lines).arg(lines == 1 ? "" : "s"),
                  QStringLiteral("text.alignleft"), secondaryColor(this));
        break;
    }
    case InputMode::slurp:
        showLabel(QStringLiteral("Slurp mode · validity not checked"), QStringLiteral("tray.full"),
                  secondaryColor(this));
        break;
    case InputMode::nullInput:
        showLabel(QStringLiteral("Null input · filter starts from null"), QStringLiteral("minus.circle"),
                  secondaryColor(this));
        break;
    // refresh handles JSON mode itself and does not call this method for it; the case would just
    // empty the label.
    case InputMode::json:
        showLabel(QString(), QString(), secondaryColor(this));
        break;
    }
}

void ValidityBadge::refresh() {
    // An input of exactly the limit is not large. The validity checker draws the same boundary, so
    // the two must change together. Size counts in every mode: a large raw input gets the banner,
    // not its line count.
    const bool largeFileMode =
        m_model.jsonInputByteCount() > kLargeTextByteLimit && !m_model.hugeFileOverride();
    const JSONValidity& validity = m_model.jsonValidity();
    if (largeFileMode ||
        (m_model.inputMode() == InputMode::json && validity.kind == JSONValidity::Kind::skipped)) {
        m_labelRow->hide();
        m_banner->setInputByteCount(m_model.jsonInputByteCount());
        m_banner->setToolTip(largeFileBannerHelp(m_model.hugeFileOverride(), m_model.jsonInputByteCount(),
                                                 m_settings.liveRunLimit()));
        m_banner->show();
        return;
    }
    if (m_model.inputMode() != InputMode::json) {
        showInputModeBadge();
        return;
    }
    // Only JSON mode reaches this point, so the verdict always concerns the text as JSON.
    switch (validity.kind) {
    case JSONValidity::Kind::valid:
        showLabel(validity.summary, QStringLiteral("checkmark.circle.fill"),
                  SystemAppearance::successColor(palette()));
        break;
    case JSONValidity::Kind::ndjson:
        // One document reads "1 doc", three read "3 docs".
        showLabel(QStringLiteral("JSON Lines · %1 doc%2")
                      .arg(validity.documentCount)
                      .arg(validity.documentCount == 1 ? "" : "s"),
                  QStringLiteral("checkmark.circle.fill"), SystemAppearance::successColor(palette()));
        break;
    case JSONValidity::Kind::unknown:
        showLabel(QStringLiteral("Checking…"), QString(), secondaryColor(this));
        break;
    case JSONValidity::Kind::empty:
        showLabel(QStringLiteral("No JSON loaded"), QString(), secondaryColor(this));
        break;
    case JSONValidity::Kind::invalid:
        showLabel(QStringLiteral("Invalid JSON"), QStringLiteral("xmark.circle.fill"),
                  SystemAppearance::errorColor(palette()));
        break;
    // Already shown as the banner above; the case only completes the switch.
    case JSONValidity::Kind::skipped:
        break;
    }
}
