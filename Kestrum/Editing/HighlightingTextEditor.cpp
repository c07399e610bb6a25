#include "Kestrum/Editing/HighlightingTextEditor.h"

#include "Kestrum/Editing/PaneRestyleQueue.h"
#include "Kestrum/Editing/PaneStyle.h"
#include "Kestrum/Model/Utf8Size.h"

#include <Qsci/qsciscintilla.h>

#include <QScopedValueRollback>

#include <algorithm>

namespace {

// Line feeds in bytes [position, position + length) of the pane. A short range (a key) is read
// byte by byte, which leaves the editor's gap where it is.
qint64 paneNewlines(QsciScintilla* textView, long position, long length) {
    if (length <= 0)
        return 0;
    if (length <= 256) {
        qint64 count = 0;
        for (long at = position; at < position + length; ++at)
            count += textView->SendScintilla(QsciScintilla::SCI_GETCHARAT, at) == '\n';
        return count;
    }
    return countNewlines(QByteArrayView(reinterpret_cast<const char*>(textView->SendScintilla(
                                            QsciScintilla::SCI_GETRANGEPOINTER, position, length)),
                                        length));
}

} // namespace

HighlightingTextEditor::HighlightingTextEditor(TextAccess text, const View& view, QWidget* parent)
    : QWidget(parent), m_text(std::move(text)), m_parts(buildPane(this, true)),
      m_scheduler([this](const HighlightResult& result) { install(result); }),
      m_lastSkipHighlighting(view.skipHighlighting), m_appliedThemeGeneration(view.themeGeneration),
      m_appliedFontGeneration(view.fontGeneration) {
    PaneTextView* textView = m_parts.textView;
    connect(textView, &PaneTextView::undoRedoDone, this, &HighlightingTextEditor::carryOutNamedStep);
    connect(textView, &QsciScintillaBase::SCN_MODIFIED, this,
            [this](int position, int type, const char* text, int length, int, int, int, int, int token) {
                if (type & QsciScintilla::SC_MOD_CONTAINER)
                    namedStepMarkerPassed(type, token);
                else
                    textModified(position, type, text, length);
            });
    m_restyleTimer = new QTimer(this);
    m_restyleTimer->setSingleShot(true);
    connect(m_restyleTimer, &QTimer::timeout, this, [this] { scheduleRestyle(); });
    applyPaneAppearance(m_parts, currentPaneColors());
    applyText(m_text.get());
}

HighlightingTextEditor::~HighlightingTextEditor() = default;

bool HighlightingTextEditor::hostHoldsPaneText() const {
    return m_latestIsPane && m_unread.isUnread && m_unread.isUnread();
}

void HighlightingTextEditor::updateView(const View& view) {
    if (m_appliedThemeGeneration != view.themeGeneration || m_appliedFontGeneration != view.fontGeneration) {
        m_appliedThemeGeneration = view.themeGeneration;
        m_appliedFontGeneration = view.fontGeneration;
        // Styles carry the colours, so the text keeps its highlight and its scroll position.
        restyle();
    }
    const bool skipChanged = view.skipHighlighting != m_lastSkipHighlighting;
    m_lastSkipHighlighting = view.skipHighlighting;
    // The host still holds the pane's own text, unread: nothing to show.
    if (!skipChanged && hostHoldsPaneText())
        return;
    // After a write-back the access hands back the very bytes the pane wrote: no compare then.
    const QByteArray utf8 = m_text.get();
    // The host has read the pane's text since: those bytes are the pane's own.
    if (m_latestIsPane && !m_editPending && paneBytes(m_parts.textView) == QByteArrayView(utf8)) {
        m_latestIsPane = false;
        m_latestUtf8 = utf8;
    }
    const bool same = utf8.size() == m_latestUtf8.size() &&
                      (utf8.constData() == m_latestUtf8.constData() || utf8 == m_latestUtf8);
    if (skipChanged || !same)
        applyText(utf8);
}

bool HighlightingTextEditor::replaceText(const QString& text, const QString& actionName) {
    QsciScintilla* textView = m_parts.textView;
    if (textView->isReadOnly())
        return false;
    const ViewPlace placeBefore = viewPlace();
    // The pane may still be colouring a text from outside; the replacement must start from it,
    // or replacing an empty document with empty text would change nothing.
    if (!m_editPending && !m_latestIsPane && m_latestUtf8 != paneBytes(textView)) {
        m_scheduler.cancel();
        installPlain(m_latestUtf8);
    }
    // The marker below ends the redo history.
    dropUndoneSteps();
    NamedStep step;
    step.name = actionName;
    step.below = m_undoName;
    step.placeBefore = placeBefore;
    step.textBefore = paneBytesCopy(textView);
    step.stylesBefore = currentStyles(step.textBefore.size());
    const QByteArray utf8 = text.toUtf8();
    step.textAfter = utf8;
    const long marker = long(m_namedSteps.size());
    m_namedSteps.push_back(std::move(step));
    textView->beginUndoAction();
    textView->SendScintilla(QsciScintilla::SCI_ADDUNDOACTION, marker, 0L);
    textView->endUndoAction();
    putText(utf8, {});
    m_undoName = actionName;
    m_redoName.clear();
    return true;
}

QString HighlightingTextEditor::undoActionName() const {
    return m_parts.textView->isUndoAvailable() ? m_undoName : QString();
}

QString HighlightingTextEditor::redoActionName() const {
    return m_parts.textView->isRedoAvailable() ? m_redoName : QString();
}

void HighlightingTextEditor::namedStepMarkerPassed(int type, int marker) {
    const bool undoing = type & QsciScintilla::SC_PERFORMED_UNDO;
    if ((!undoing && !(type & QsciScintilla::SC_PERFORMED_REDO)) || marker < 0 ||
        size_t(marker) >= m_namedSteps.size())
        return;
    // The editor changes no text while it undoes: the step is carried out once it is done.
    m_stepReached = std::pair{marker, undoing};
}

void HighlightingTextEditor::carryOutNamedStep() {
    if (!m_stepReached)
        return;
    const auto [marker, undoing] = *std::exchange(m_stepReached, std::nullopt);
    NamedStep& step = m_namedSteps[size_t(marker)];
    // The place the user leaves, and the colours of the text there, are kept for the way back.
    const QByteArray& leaving = undoing ? step.textAfter : step.textBefore;
    (undoing ? step.placeAfter : step.placeBefore) = viewPlace();
    (undoing ? step.stylesAfter : step.stylesBefore) = currentStyles(leaving.size());
    step.undone = undoing;
    if (undoing) {
        step.redoAbove = m_redoName;
        m_undoName = step.below;
        m_redoName = step.name;
    } else {
        m_undoName = step.name;
        m_redoName = step.redoAbove;
    }
    const ViewPlace place = undoing ? step.placeBefore : step.placeAfter;
    putText(undoing ? step.textBefore : step.textAfter, undoing ? step.stylesBefore : step.stylesAfter);
    restoreViewPlace(place);
}

void HighlightingTextEditor::dropUndoneSteps() {
    // The steps undone are the last ones made: those above every step still done.
    while (!m_namedSteps.empty() && m_namedSteps.back().undone)
        m_namedSteps.pop_back();
}

QByteArray HighlightingTextEditor::currentStyles(qsizetype size) const {
    return !m_edited && m_appliedStyles.size() == size ? m_appliedStyles : QByteArray();
}

void HighlightingTextEditor::putText(const QByteArray& utf8, const QByteArray& styles) {
    m_scheduler.cancel();
    m_restyleTimer->stop();
    {
        QScopedValueRollback guard(m_installing, true);
        installPaneText(m_parts.textView, utf8, styles, PaneHistory::kept);
    }
    // The pane holds exactly these bytes: the next snapshot starts from them, not from a log.
    restartSnapshots(utf8);
    if (styles.size() == utf8.size()) {
        m_appliedStyles = styles;
        m_edited.reset();
    } else {
        // Put in plain, even where the text was the pane's already.
        m_edited = std::pair<qsizetype, qsizetype>{0, utf8.size()};
    }
    m_editPending = true;
    commitEdit();
}

HighlightingTextEditor::ViewPlace HighlightingTextEditor::viewPlace() const {
    QsciScintilla* textView = m_parts.textView;
    const long caret = textView->SendScintilla(QsciScintilla::SCI_GETCURRENTPOS);
    return {textView->SendScintilla(QsciScintilla::SCI_GETFIRSTVISIBLELINE),
            textView->SendScintilla(QsciScintilla::SCI_GETXOFFSET),
            textView->SendScintilla(QsciScintilla::SCI_LINEFROMPOSITION, caret),
            textView->SendScintilla(QsciScintilla::SCI_GETCOLUMN, caret)};
}

void HighlightingTextEditor::restoreViewPlace(const ViewPlace& place) {
    QsciScintilla* textView = m_parts.textView;
    // The same line and column where the text has them, else its nearest; the caret is placed
    // without scrolling, then the view.
    const long lastLine = textView->SendScintilla(QsciScintilla::SCI_GETLINECOUNT) - 1;
    const long caretLine = std::clamp(place.caretLine, 0L, std::max(lastLine, 0L));
    textView->SendScintilla(
        QsciScintilla::SCI_SETEMPTYSELECTION,
        textView->SendScintilla(QsciScintilla::SCI_FINDCOLUMN, caretLine, place.caretColumn));
    textView->SendScintilla(QsciScintilla::SCI_SETFIRSTVISIBLELINE, place.firstLine);
    textView->SendScintilla(QsciScintilla::SCI_SETXOFFSET, place.xOffset);
}

void HighlightingTextEditor::restyle() {
    PaneRestyleQueue::shared().restyle(this, m_parts);
}

void HighlightingTextEditor::applyText(const QByteArray& utf8) {
    // A text from outside replaces whatever the user typed since the last write-back.
    m_editPending = false;
    m_latestIsPane = false;
    m_restyleTimer->stop();
    m_latestUtf8 = utf8;
    if (m_lastSkipHighlighting) {
        m_scheduler.cancel();
        installPlain(utf8);
    } else {
        // A line longer than kLongLineBytes is laid out whole whenever its styles change: shown
        // plain first, it would be laid out again when its colours land (half a second or more
        // for a line of 20 MB, the main thread held both times). It waits for its colours.
        m_scheduler.scheduleHighlight(QString(), utf8, !hasLongLine(utf8));
    }
}

void HighlightingTextEditor::textModified(int position, int type, const char* text, int length) {
    // Reported just before the change (see buildPane): the text is still the old one, and
    // everything that reads it runs on a later turn of the event loop.
    const bool inserted = type & QsciScintilla::SC_MOD_BEFOREINSERT;
    if (!inserted && !(type & QsciScintilla::SC_MOD_BEFOREDELETE))
        return;
    ++m_documentGeneration;
    noteEdit(position, length, inserted);
    // The previous insertion is complete and nothing has changed since: its bytes are there.
    readPendingInsertion();
    // An install starts the snapshots again from the text it puts in.
    if (m_installing)
        return;
    // A new edit ends the redo history.
    if (type & QsciScintilla::SC_PERFORMED_USER)
        dropUndoneSteps();
    if (inserted) {
        // The editor reports an insertion before it is made, with its bytes only sometimes:
        // they are read from the pane once made, before the next change or the snapshot.
        if (text) {
            m_newlineCount += countNewlines(QByteArrayView(text, length));
            m_unsnappedEdits.push_back({position, 0, QByteArray(text, length)});
        } else {
            m_insertionToRead = std::pair<qsizetype, qsizetype>{position, length};
        }
    } else {
        m_newlineCount -= paneNewlines(m_parts.textView, position, length);
        m_unsnappedEdits.push_back({position, length, QByteArray()});
    }
    // Typing starts a new history above the top step; undoing or redoing an unnamed step
    // leaves a top step whose name is not known here.
    m_undoName.clear();
    m_redoName.clear();
    // One keystroke can be several changes (typing over a selection deletes, then inserts);
    // the model is written once, when the keystroke has been handled.
    if (m_editPending)
        return;
    m_editPending = true;
    QMetaObject::invokeMethod(
        this, [this] { commitEdit(); }, Qt::QueuedConnection);
}

void HighlightingTextEditor::noteEdit(qsizetype position, qsizetype length, bool inserted) {
    auto [from, to] = m_edited.value_or(std::pair{position, position});
    from = std::min(from, position);
    if (inserted)
        to = std::max(to > position ? to + length : to, position + length);
    else
        to = std::max(to > position + length ? to - length : std::min(to, position), position);
    m_edited = std::pair{from, to};
}

void HighlightingTextEditor::commitEdit() {
    if (!m_editPending)
        return;
    m_editPending = false;
    QsciScintilla* textView = m_parts.textView;
    if (m_unread.setUnread) {
        // Set before the write-back: the host may ask for the text straight away.
        m_latestIsPane = true;
        m_latestUtf8.clear();
        takeSnapshot();
        const qint64 length = textView->SendScintilla(QsciScintilla::SCI_GETLENGTH);
        const bool endsWithLineFeed =
            length > 0 && textView->SendScintilla(QsciScintilla::SCI_GETCHARAT,
                                                  static_cast<unsigned long>(length - 1)) == '\n';
        m_unread.setUnread(
            m_snapshot->size(), [snapshot = m_snapshot] { return snapshot->bytes(); }, m_newlineCount,
            endsWithLineFeed);
    } else {
        m_latestUtf8 = paneBytesCopy(textView);
        restartSnapshots(m_latestUtf8);
        m_text.set(m_latestUtf8);
    }
    if (m_lastSkipHighlighting) {
        m_scheduler.cancel();
        return;
    }
    // A text put back with its colours has nothing to highlight.
    if (!m_edited)
        return;
    if (m_latestIsPane && textView->SendScintilla(QsciScintilla::SCI_GETLENGTH) >= kLargeRestyleBytes)
        m_restyleTimer->start(kLargeRestyleDelayMs);
    else
        scheduleRestyle();
}

void HighlightingTextEditor::readPendingInsertion() {
    if (!m_insertionToRead)
        return;
    const auto [position, length] = *std::exchange(m_insertionToRead, std::nullopt);
    if (length <= 0)
        return;
    // Just before the editor's gap, where the insertion left it: reading it moves nothing.
    const QByteArray inserted(reinterpret_cast<const char*>(m_parts.textView->SendScintilla(
                                  QsciScintilla::SCI_GETRANGEPOINTER, long(position), long(length))),
                              length);
    m_newlineCount += countNewlines(inserted);
    m_unsnappedEdits.push_back({position, 0, inserted});
}

void HighlightingTextEditor::takeSnapshot() {
    readPendingInsertion();
    const qsizetype length = m_parts.textView->SendScintilla(QsciScintilla::SCI_GETLENGTH);
    qsizetype expected = m_snapshot->size();
    for (const TextSnapshot::Edit& edit : m_unsnappedEdits)
        expected += edit.inserted.size() - edit.removed;
    // The log must account for every byte; if it does not, the text is copied instead.
    if (expected != length) {
        ++m_copiedSnapshots;
        restartSnapshots(paneBytesCopy(m_parts.textView));
        return;
    }
    if (m_unsnappedEdits.empty())
        return;
    m_snapshot = std::make_shared<TextSnapshot>(m_snapshot, std::exchange(m_unsnappedEdits, {}), length);
}

void HighlightingTextEditor::restartSnapshots(const QByteArray& utf8) {
    m_snapshot = std::make_shared<TextSnapshot>(utf8);
    m_newlineCount = countNewlines(utf8);
    m_unsnappedEdits.clear();
    m_insertionToRead.reset();
}

void HighlightingTextEditor::scheduleRestyle() {
    m_restyleTimer->stop();
    // The key still waiting for its write-back restyles once it is written.
    if (m_editPending)
        return;
    const auto [from, to] = m_edited.value_or(std::pair<qsizetype, qsizetype>{0, 0});
    if (!m_latestIsPane) {
        m_scheduler.scheduleRestyle(m_latestUtf8, m_documentGeneration, {m_appliedStyles, from, to});
        return;
    }
    // The pass builds the text from the snapshot on its own thread (the host's reads share it).
    m_scheduler.scheduleRestyle([snapshot = m_snapshot] { return snapshot->bytes(); }, m_documentGeneration,
                                {m_appliedStyles, from, to});
}

void HighlightingTextEditor::install(const HighlightResult& result) {
    QScopedValueRollback guard(m_installing, true);
    if (result.documentGeneration) {
        // A pass over the pane's own text fits only while that text is unchanged; after a
        // later edit a newer pass follows.
        if (*result.documentGeneration != m_documentGeneration)
            return;
        stylePaneRange(m_parts.textView, result.styles, result.changedFrom, result.changedTo);
    } else {
        installPaneText(m_parts.textView, result.utf8, result.styles);
        // A text from outside starts a new history.
        if (!m_parts.textView->isUndoAvailable() && !m_parts.textView->isRedoAvailable()) {
            m_namedSteps.clear();
            m_undoName.clear();
            m_redoName.clear();
        }
        restartSnapshots(result.utf8);
    }
    m_appliedStyles = result.styles;
    m_edited.reset();
}

void HighlightingTextEditor::installPlain(const QByteArray& utf8) {
    HighlightResult plain;
    plain.utf8 = utf8;
    install(plain);
}
