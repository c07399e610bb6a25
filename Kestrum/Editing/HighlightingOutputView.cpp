#include "Kestrum/Editing/HighlightingOutputView.h"

#include "Kestrum/Editing/LineNumberRulerView.h"
#include "Kestrum/Editing/PaneRestyleQueue.h"
#include "Kestrum/Editing/PaneText.h"
#include "Kestrum/Model/Utf8Size.h"

#include <Qsci/qsciscintilla.h>

HighlightingOutputView::HighlightingOutputView(const View& view, QWidget* parent)
    : QWidget(parent), m_parts(buildPane(this, false)), m_scheduler([this](const HighlightResult& result) {
          installPaneText(m_parts.textView, result.utf8, result.styles);
      }),
      m_lastSkipHighlighting(view.skipHighlighting), m_lastIsError(view.isError),
      m_appliedThemeGeneration(view.themeGeneration), m_appliedFontGeneration(view.fontGeneration) {
    applyPaneAppearance(m_parts, currentPaneColors());
    applyOutput(view);
}

QString HighlightingOutputView::placeholderText() {
    return QStringLiteral("Run a filter to see results\u2026");
}

void HighlightingOutputView::updateView(const View& view) {
    if (m_appliedThemeGeneration != view.themeGeneration || m_appliedFontGeneration != view.fontGeneration) {
        m_appliedThemeGeneration = view.themeGeneration;
        m_appliedFontGeneration = view.fontGeneration;
        restyle();
    }
    const bool flagsChanged =
        view.skipHighlighting != m_lastSkipHighlighting || view.isError != m_lastIsError;
    m_lastSkipHighlighting = view.skipHighlighting;
    m_lastIsError = view.isError;
    if (flagsChanged || view.text != m_latestText)
        applyOutput(view);
}

void HighlightingOutputView::restyle() {
    PaneRestyleQueue::shared().restyle(this, m_parts);
}

void HighlightingOutputView::applyOutput(const View& view) {
    m_latestText = view.text;
    configureWrapping(view.isError && !view.text.isEmpty() && view.text.size() <= kLongestWrappedError);
    m_parts.ruler->setHidden(view.text.isEmpty());
    QsciScintilla* textView = m_parts.textView;
    if (view.text.isEmpty()) {
        m_scheduler.cancel();
        installPaneText(textView, placeholderText().toUtf8(), PaneStyle::placeholder);
    } else if (view.isError) {
        m_scheduler.cancel();
        installPaneText(textView, view.text.toUtf8(), PaneStyle::error);
    } else if (view.skipHighlighting || utf8ByteCount(view.text) > kLargeTextByteLimit) {
        // A small input can produce a huge output: that one is shown plain as well.
        m_scheduler.cancel();
        installPaneText(textView, view.text.toUtf8(), PaneStyle::plain);
    } else {
        m_scheduler.scheduleHighlight(view.text, QByteArray(), true);
    }
}

void HighlightingOutputView::configureWrapping(bool wraps) {
    QsciScintilla* textView = m_parts.textView;
    textView->setWrapMode(wraps ? QsciScintilla::WrapWord : QsciScintilla::WrapNone);
    textView->SendScintilla(QsciScintilla::SCI_SETHSCROLLBAR, !wraps);
}
