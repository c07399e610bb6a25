/*
 * Draws the stages of a filter pipeline as a horizontal strip of cards, each with a title and a
 * box for the stage's result. The model's debugStagesChanged leads to showStages(), which swaps
 * single result boxes while the stages stay the same and otherwise calls rebuildStrip(). m_shown
 * holds the stages last drawn and is what new ones are compared with, so it must always match the
 * cards in m_row. Font changes rebuild the whole strip, since fonts and heights are fixed when
 * cards are made.
 */
#include "Kestrum/Panels/PipelineDebugView.h"

#include "Kestrum/Model/AppSettings.h"
#include "Kestrum/Model/SystemAppearance.h"
#include "Kestrum/Panels/ElidedLabel.h"
#include "Kestrum/Panels/PanelStyle.h"

#include <QApplication>
#include <QFrame>
#include <QHBoxLayout>
#include <QLabel>
#include <QPlainTextEdit>
#include <QProgressBar>
#include <QScrollArea>
#include <QStyle>
#include <QTextBoundaryFinder>
#include <QVBoxLayout>

#include <algorithm>

namespace {

// For results that have a state but no text to read.
QLabel* centredLabel(const QString& text, const QFont& font, const QString& name, QWidget* parent) {
    auto* label = new QLabel(text, parent);
    label->setObjectName(name);
    label->setFont(font);
    label->setAlignment(Qt::AlignCenter);
    PanelStyle::setTextTone(label, PanelStyle::Tone::secondary);
    return label;
}

} // namespace

PipelineDebugView::PipelineDebugView(WindowModel* model, QWidget* parent) : QWidget(parent), m_model(model) {
    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->setSpacing(0);
    auto* line = new QFrame(this);
    line->setFrameShape(QFrame::HLine);
    line->setFrameShadow(QFrame::Sunken);
    layout->addWidget(line);

    m_strip = new QScrollArea(this);
    m_strip->setFrameShape(QFrame::NoFrame);
    m_strip->setWidgetResizable(true);
    m_strip->setVerticalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    m_strip->setHorizontalScrollBarPolicy(Qt::ScrollBarAsNeeded);
    // A shade under the window's colour, taken again when the appearance changes.
    PanelStyle::followPalette(m_strip, [](QWidget* strip) {
        QPalette under = strip->palette();
        const QColor window = QApplication::palette().color(QPalette::Window);
        // darker() divides the brightness by the factor over 100: 125 takes 50 down to 40, and 108
        // takes 216 down to 200. A dark colour needs the larger factor for the step to be seen.
        under.setColor(QPalette::Window, SystemAppearance::isDark(QApplication::palette())
                                             ? window.darker(125)
                                             : window.darker(108));
        strip->setPalette(under);
    });
    // The viewport is what lies behind the cards. It takes its palette from the strip, so filling
    // it with the Window role brings out the shade set above.
    m_strip->viewport()->setAutoFillBackground(true);
    m_strip->viewport()->setBackgroundRole(QPalette::Window);
    layout->addWidget(m_strip);

    if (m_model)
        connect(m_model, &WindowModel::debugStagesChanged, this, [this] { showStages(); });
    AppSettings& settings = AppSettings::shared();
    connect(&settings, &AppSettings::fontNameChanged, this, [this] { rebuildStrip(); });
    connect(&settings, &AppSettings::fontSizeChanged, this, [this] { rebuildStrip(); });
    // Also the first drawing: until this call there is no row and the strip has no content.
    rebuildStrip();
}

// Grapheme boundaries are found in a prefix that grows until it holds `limit` whole characters,
// so a megabyte of output costs no more than the part that is shown. A boundary strictly inside
// the prefix is a boundary of the whole text: only the character after it decides.
PipelineDebugView::ShownText PipelineDebugView::shownText(const QString& text, int limit) {
    if (text.size() <= limit)
        return {text, false}; // each character is at least one code unit
    // With a limit of 10, prefixes of 80, 320, 1280 and so on are tried. A long text of plain
    // letters is settled in the first, at position 10.
    for (qsizetype window = qsizetype(limit) * 8;; window *= 4) {
        const qsizetype length = std::min(window, text.size());
        QTextBoundaryFinder finder(QTextBoundaryFinder::Grapheme, text.constData(), length);
        int count = 0;
        qsizetype position = 0;
        while (count < limit && (position = finder.toNextBoundary()) != -1)
            ++count;
        // A boundary at the very end of the prefix proves nothing. Take a limit of 2 and two
        // letters with nine combining marks each, 20 units in all: the prefix of 16 puts the
        // second boundary at 16, inside the second character. The next round covers all 20 units,
        // ends at 20 and returns the text whole.
        if (count == limit && position < length)
            return {text.left(position), true};
        // The whole text was searched and no boundary with text after it reached the limit, so
        // nothing is cut.
        if (length == text.size())
            return {text, false};
    }
}

int PipelineDebugView::stripHeight(const QFont& editorFont) {
    // The cards' titles are set in the editor font: a larger font makes the strip taller rather
    // than cutting the titles or the results under them.
    const int scrollBar = QApplication::style()->pixelMetric(QStyle::PM_ScrollBarExtent);
    // The two 10s are the row's margins in rebuildStrip() and the 6 is the card's spacing in
    // makeCard(); they must change together. A title 20 high and a scroll bar of 16 need 62 plus
    // kResultHeight.
    const int needed = 10 + QFontMetrics(editorFont).height() + 6 + kResultHeight + 10 + scrollBar;
    return std::max(kStripHeight, needed);
}

QString PipelineDebugView::truncationNote() {
    return QStringLiteral("… truncated at %1 chars").arg(kShownCharacters);
}

QList<QWidget*> PipelineDebugView::cards() const {
    // Children are listed in the order they were made, so card i belongs to stage i. Only direct
    // children count, and before the first rebuild there is no row to search.
    return m_row ? m_row->findChildren<QWidget*>(QStringLiteral("stageCard"), Qt::FindDirectChildrenOnly)
                 : QList<QWidget*>();
}

// Replacing only what changed keeps the strip's scroll position and, in the other cards, the
// selection and scroll position of their text.
void PipelineDebugView::showStages() {
    const QList<DebugStage> stages = m_model ? m_model->debugStages() : QList<DebugStage>();
    const QList<QWidget*> shownCards = cards();
    // The sizes are compared before std::equal, which would otherwise read past the end of
    // m_shown. An empty list never counts as the same, so it goes to rebuildStrip(), which draws
    // the hint for it.
    const bool sameStages =
        !stages.isEmpty() && stages.size() == m_shown.size() && shownCards.size() == stages.size() &&
        std::equal(stages.begin(), stages.end(), m_shown.begin(),
                   [](const DebugStage& a, const DebugStage& b) { return a.stage == b.stage; });
    if (!sameStages) {
        rebuildStrip();
        return;
    }
    for (qsizetype i = 0; i < stages.size(); ++i) {
        // If three stages are shown and only the second goes from pending to success, the first
        // and third are skipped here.
        if (stages[i].result == m_shown[i].result)
            continue;
        QWidget* card = shownCards[i];
        QWidget* old = card->findChild<QWidget*>(QStringLiteral("stageResult"), Qt::FindDirectChildrenOnly);
        if (!old) {
            // Boxes already replaced in this loop do no harm: the rebuild reads the model again
            // and draws every card anew.
            rebuildStrip();
            return;
        }
        QWidget* box = makeResult(stages[i].result, card);
        // replaceWidget() hands back the old layout item, which the caller then owns, but leaves
        // the old widget alive; hence the two deletes. The old box has to go at once, or the next
        // search for "stageResult" could find it.
        delete card->layout()->replaceWidget(old, box);
        delete old;
    }
    // Stored only after the loop, which still needs the earlier results to compare with.
    m_shown = stages;
}

void PipelineDebugView::rebuildStrip() {
    const QList<DebugStage> stages = m_model ? m_model->debugStages() : QList<DebugStage>();
    m_shown = stages;
    // takeWidget() gives up ownership, so the old row is deleted here with all its cards. On the
    // first call it returns null, which delete accepts.
    delete m_strip->takeWidget();
    // Made without a parent; setWidget() below takes ownership.
    m_row = new QWidget;
    auto* row = new QHBoxLayout(m_row);
    row->setContentsMargins(10, 10, 10, 10);
    row->setSpacing(10);
    row->setAlignment(Qt::AlignLeft | Qt::AlignTop);
    if (stages.isEmpty()) {
        auto* empty = new QLabel(QStringLiteral("No filter output yet."), m_row);
        empty->setObjectName(QStringLiteral("emptyStrip"));
        empty->setFont(PanelStyle::captionFont());
        empty->setContentsMargins(10, 10, 10, 10);
        PanelStyle::setTextTone(empty, PanelStyle::Tone::secondary);
        row->addWidget(empty, 0, Qt::AlignTop);
    }
    for (const DebugStage& stage : stages)
        row->addWidget(makeCard(stage, m_row), 0, Qt::AlignTop);
    m_row->setAutoFillBackground(false);
    m_strip->setWidget(m_row);
    // Set at each rebuild because the editor font, and with it the height of the titles, may have
    // changed.
    m_strip->setFixedHeight(stripHeight(AppSettings::shared().editorFont()));
}

QWidget* PipelineDebugView::makeCard(const DebugStage& stage, QWidget* parent) const {
    auto* card = new QWidget(parent);
    // cards() finds the card by this name, and showStages() finds the box by "stageResult"; both
    // must be kept in step.
    card->setObjectName(QStringLiteral("stageCard"));
    card->setFixedWidth(kCardWidth);
    auto* layout = new QVBoxLayout(card);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->setSpacing(6);

    // The card's width is fixed, so a long label is cut with an ellipsis at the right.
    auto* title = new ElidedLabel(Qt::ElideRight, card);
    title->setObjectName(QStringLiteral("stageTitle"));
    title->setFont(AppSettings::shared().editorFont());
    title->setText(stage.stage.label);
    PanelStyle::setTextTone(title, PanelStyle::Tone::secondary);
    layout->addWidget(title);
    layout->addWidget(makeResult(stage.result, card));
    return card;
}

// Makes a new box for each result instead of changing an old one, because the kinds need different
// widgets. makeCard() and showStages() both come through here.
QWidget* PipelineDebugView::makeResult(const StageResult& result, QWidget* parent) const {
    auto* box = new QFrame(parent);
    box->setObjectName(QStringLiteral("stageResult"));
    box->setFixedSize(kCardWidth, kResultHeight);
    // Colours written out rather than palette() references, which a style sheet resolves only once.
    PanelStyle::followPalette(box, [](QWidget* card) {
        const QPalette colours = QApplication::palette();
        card->setStyleSheet(
            QStringLiteral("QFrame#stageResult { background: %1; border: 1px solid %2; border-radius: 4px; }")
                .arg(colours.color(QPalette::Base).name(), colours.color(QPalette::Mid).name()));
    });
    auto* layout = new QVBoxLayout(box);
    // Leaves room for the 1 pixel border that the style sheet draws.
    layout->setContentsMargins(1, 1, 1, 1);
    layout->setSpacing(4);
    const QFont editorFont = AppSettings::shared().editorFont();

    switch (result.kind) {
    case StageResult::Kind::success:
    case StageResult::Kind::error: {
        // Error texts are cut like output: a stage can fail with a message as long as its input.
        const ShownText shown = shownText(result.text);
        auto* text = new QPlainTextEdit(box);
        text->setObjectName(QStringLiteral("stageText"));
        text->setReadOnly(true);
        text->setTextInteractionFlags(Qt::TextSelectableByMouse | Qt::TextSelectableByKeyboard);
        text->setFrameShape(QFrame::NoFrame);
        text->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
        text->document()->setDocumentMargin(6);
        text->setFont(editorFont);
        text->setPlainText(shown.text);
        if (result.kind == StageResult::Kind::error)
            PanelStyle::setTextTone(text, PanelStyle::Tone::warning);
        // The stretch gives the text all the height that the note, if there is one, leaves free.
        layout->addWidget(text, 1);
        if (shown.truncated) {
            auto* note = new QLabel(truncationNote(), box);
            note->setObjectName(QStringLiteral("truncationNote"));
            note->setFont(PanelStyle::caption2Font());
            note->setContentsMargins(6, 0, 6, 4);
            PanelStyle::setTextTone(note, PanelStyle::Tone::secondary);
            layout->addWidget(note);
        }
        break;
    }
    case StageResult::Kind::pending: {
        auto* spinner = new QProgressBar(box);
        spinner->setObjectName(QStringLiteral("stageSpinner"));
        // An empty range turns the bar into a busy indicator, as a pending stage has no known
        // progress.
        spinner->setRange(0, 0);
        spinner->setTextVisible(false);
        spinner->setFixedSize(60, 8);
        layout->addWidget(spinner, 0, Qt::AlignCenter);
        break;
    }
    case StageResult::Kind::cancelled:
        layout->addWidget(centredLabel(QStringLiteral("Cancelled"), PanelStyle::captionFont(),
                                       QStringLiteral("stageCancelled"), box));
        break;
    // Set in the editor font, unlike the caption used for "Cancelled".
    case StageResult::Kind::notRun:
        layout->addWidget(centredLabel(QStringLiteral("—"), editorFont, QStringLiteral("stageNotRun"), box));
        break;
    }
    return box;
}
