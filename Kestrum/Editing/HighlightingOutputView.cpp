/*
 * Shows one filter output at a time in a read-only pane. Each new view goes through updateView,
 * which restyles on a changed generation and calls applyOutput only when the text or a flag
 * differs from what was last taken in. applyOutput then picks one of four paths: placeholder,
 * error, plain or highlighted. The first three put text in the pane at once, while the last goes
 * through the scheduler, whose callback installs the result. The byte bound is shared by all panes
 * in the process.
 */
#include "Kestrum/Editing/HighlightingOutputView.h"

#include "Groundwork/FileRead.h"
#include "Kestrum/Editing/LineNumberRulerView.h"
#include "Kestrum/Editing/PaneRestyleQueue.h"
#include "Kestrum/Editing/PaneText.h"
#include "Kestrum/Model/Utf8Size.h"

#include <QLocale>

#include <algorithm>
#include <atomic>

#include <Qsci/qsciscintilla.h>

HighlightingOutputView::HighlightingOutputView(const View& view, QWidget* parent)
    : QWidget(parent), m_parts(buildPane(this, false)), m_scheduler([this](const HighlightResult& result) {
          installPaneText(m_parts.textView, result.utf8, result.styles);
      }),
      m_lastSkipHighlighting(view.skipHighlighting), m_lastIsError(view.isError),
      m_appliedThemeGeneration(view.themeGeneration), m_appliedFontGeneration(view.fontGeneration) {
    applyPaneAppearance(m_parts, currentPaneColors());
    // Called directly because updateView would see no change for an empty first text and leave the
    // placeholder out.
    applyOutput(view);
}

namespace {
// Zero means no bound has been set, so the input limit applies; negative values are stored as
// zero.
std::atomic<qint64> g_mostShownBytes{0};

QString dataSize(qint64 bytes) {
    return QLocale::system().formattedDataSize(bytes, 1, QLocale::DataSizeSIFormat);
}
} // namespace

qint64 HighlightingOutputView::mostShownBytes() {
    const qint64 set = g_mostShownBytes.load(std::memory_order_relaxed);
    return set > 0 ? set : inputFileLimit();
}

void HighlightingOutputView::setMostShownBytes(qint64 bytes) {
    g_mostShownBytes.store(std::max<qint64>(bytes, 0), std::memory_order_relaxed);
}

QByteArray HighlightingOutputView::shownUtf8(const QString& text, qint64 utf8Size) {
    const qint64 most = mostShownBytes();
    if (utf8Size <= most)
        return text.toUtf8();
    // Only the first part is converted: a character takes at least one byte.
    QByteArray utf8 = QStringView(text).left(qsizetype(std::min<qint64>(most, text.size()))).toUtf8();
    qsizetype cut = qsizetype(std::min<qint64>(most, utf8.size()));
    // Steps back while the first byte left out is a continuation byte, so no character is split.
    // With a bound of 4, "abcé" is 61 62 63 C3 A9: byte 4 is A9, so the cut moves to 3 and é is
    // dropped whole.
    while (cut > 0 && cut < utf8.size() && (static_cast<unsigned char>(utf8[cut]) & 0xC0) == 0x80)
        --cut;
    // Whole lines, when there is a line break to end on.
    if (const qsizetype lineEnd = utf8.lastIndexOf('\n', cut - 1); lineEnd > 0)
        cut = lineEnd;
    // From here the cut is also the size the notice reports, without the line break it may have
    // ended on.
    utf8.truncate(cut);
    utf8 += QStringLiteral("\n\n\u2026 The output pane shows the first %1 of the output's %2, as much as "
                           "Kestrum takes as input; Copy and Save\u2026 take all of it.")
                .arg(dataSize(cut), dataSize(utf8Size))
                .toUtf8();
    return utf8;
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
    // Compared before the stored flags are overwritten below.
    const bool flagsChanged =
        view.skipHighlighting != m_lastSkipHighlighting || view.isError != m_lastIsError;
    m_lastSkipHighlighting = view.skipHighlighting;
    m_lastIsError = view.isError;
    // The stored text is the full output, not the shortened one, so a long output still compares
    // equal.
    if (flagsChanged || view.text != m_latestText)
        applyOutput(view);
}

void HighlightingOutputView::restyle() {
    PaneRestyleQueue::shared().restyle(this, m_parts);
}

void HighlightingOutputView::applyOutput(const View& view) {
    m_latestText = view.text;
    // The limit counts UTF-16 units and is inclusive: 100,000 wraps, 100,001 does not.
    configureWrapping(view.isError && !view.text.isEmpty() && view.text.size() <= kLongestWrappedError);
    m_parts.ruler->setHidden(view.text.isEmpty());
    QsciScintilla* textView = m_parts.textView;
    if (view.text.isEmpty()) {
        // A pass still pending for an earlier output must not replace the placeholder.
        m_scheduler.cancel();
        installPaneText(textView, placeholderText().toUtf8(), PaneStyle::placeholder);
    } else if (view.isError) {
        m_scheduler.cancel();
        installPaneText(textView, shownUtf8(view.text, utf8ByteCount(view.text)), PaneStyle::error);
    } else if (const qint64 size = utf8ByteCount(view.text);
               view.skipHighlighting || size > kLargeTextByteLimit) {
        // A small input can produce a huge output: that one is shown plain as well.
        m_scheduler.cancel();
        installPaneText(textView, shownUtf8(view.text, size), PaneStyle::plain);
    } else {
        m_scheduler.scheduleHighlight(view.text, QByteArray(), true);
    }
}

void HighlightingOutputView::configureWrapping(bool wraps) {
    QsciScintilla* textView = m_parts.textView;
    textView->setWrapMode(wraps ? QsciScintilla::WrapWord : QsciScintilla::WrapNone);
    // Wrapped lines fit the width, so the horizontal scroll bar goes.
    textView->SendScintilla(QsciScintilla::SCI_SETHSCROLLBAR, !wraps);
}
