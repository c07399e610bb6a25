#include "Kestrum/Editing/HighlightingTextEditor.h"

#include <Qsci/qsciscintilla.h>

#include <QPointer>
#include <QScopedValueRollback>

#include <algorithm>

HighlightingTextEditor::HighlightingTextEditor(TextAccess text, const View& view, QWidget* parent)
    : QWidget(parent), m_text(std::move(text)), m_parts(buildPane(this, true)),
      m_scheduler([this](const HighlightResult& result) { install(result); }),
      m_lastSkipHighlighting(view.skipHighlighting), m_appliedThemeGeneration(view.themeGeneration),
      m_appliedFontGeneration(view.fontGeneration) {
    QsciScintilla* textView = m_parts.textView;
    connect(textView, &QsciScintillaBase::SCN_MODIFIED, this,
            [this](int position, int type, const char*, int length, int, int, int, int, int token) {
                if (type & QsciScintilla::SC_MOD_CONTAINER)
                    namedStepMarkerPassed(type, token);
                else
                    textModified(position, type, length);
            });
    m_restyleTimer = new QTimer(this);
    m_restyleTimer->setSingleShot(true);
    connect(m_restyleTimer, &QTimer::timeout, this, [this] { scheduleRestyle(); });
    restyle();
    applyText(m_text.get());
}

HighlightingTextEditor::~HighlightingTextEditor() {
    // The host's reader reads this pane: the host takes the bytes while they are still here.
    if (hostHoldsPaneText())
        m_text.get();
}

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
    // The pane may still be colouring a text from outside; the replacement must start from it,
    // or replacing an empty document with empty text would change nothing.
    if (!m_editPending && !m_latestIsPane && m_latestUtf8 != paneBytes(textView)) {
        m_scheduler.cancel();
        installPlain(m_latestUtf8);
    }
    const QByteArray utf8 = text.toUtf8();
    // The step is marked at both ends, so that undoing or redoing it is reported when it starts
    // and when it is done, whichever way through it goes.
    const long marker = long(m_namedSteps.size());
    m_namedSteps.push_back({actionName, m_undoName, {}});
    {
        QScopedValueRollback naming(m_namingReplacement, true);
        textView->beginUndoAction();
        textView->SendScintilla(QsciScintilla::SCI_ADDUNDOACTION, marker, 0L);
        textView->SendScintilla(QsciScintilla::SCI_TARGETWHOLEDOCUMENT);
        textView->SendScintilla(QsciScintilla::SCI_REPLACETARGET, utf8.size(), utf8.constData());
        textView->SendScintilla(QsciScintilla::SCI_ADDUNDOACTION, marker, 0L);
        textView->endUndoAction();
    }
    // A whole new text: its own widest line decides the horizontal scroll range.
    textView->SendScintilla(QsciScintilla::SCI_SETSCROLLWIDTH, 1);
    m_undoName = actionName;
    m_redoName.clear();
    commitEdit();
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
    // The first marker opens the step; its text changes follow, then the second marker.
    if (m_stepInPassage != marker) {
        m_stepInPassage = marker;
        return;
    }
    m_stepInPassage = -1;
    NamedStep& step = m_namedSteps[size_t(marker)];
    if (undoing) {
        step.redoAbove = m_redoName;
        m_undoName = step.below;
        m_redoName = step.name;
    } else {
        m_undoName = step.name;
        m_redoName = step.redoAbove;
    }
}

void HighlightingTextEditor::restyle() {
    applyPaneAppearance(m_parts, currentPaneColors());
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
        m_scheduler.scheduleHighlight(QString(), utf8, true);
    }
}

void HighlightingTextEditor::textModified(int position, int type, int length) {
    // Reported just before the change (see buildPane): the text is still the old one, and
    // everything that reads it runs on a later turn of the event loop.
    const bool inserted = type & QsciScintilla::SC_MOD_BEFOREINSERT;
    if (!inserted && !(type & QsciScintilla::SC_MOD_BEFOREDELETE))
        return;
    ++m_documentGeneration;
    noteEdit(position, length, inserted);
    if (m_installing)
        return;
    if (!m_namingReplacement && m_stepInPassage < 0) {
        // Typing starts a new history above the top step; undoing or redoing an unnamed step
        // leaves a top step whose name is not known here.
        m_undoName.clear();
        m_redoName.clear();
    }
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
        const QPointer<QsciScintilla> view(textView);
        m_unread.setUnread(textView->SendScintilla(QsciScintilla::SCI_GETLENGTH),
                           [view, copies = m_copies] { return view ? copies->copy(view) : QByteArray(); });
    } else {
        m_latestUtf8 = paneBytesCopy(textView);
        m_text.set(m_latestUtf8);
    }
    if (m_lastSkipHighlighting) {
        m_scheduler.cancel();
        return;
    }
    if (m_latestIsPane && textView->SendScintilla(QsciScintilla::SCI_GETLENGTH) >= kLargeRestyleBytes)
        m_restyleTimer->start(kLargeRestyleDelayMs);
    else
        scheduleRestyle();
}

void HighlightingTextEditor::scheduleRestyle() {
    m_restyleTimer->stop();
    // One copy of the text serves the host and the highlighting pass.
    const QByteArray utf8 = !m_latestIsPane       ? m_latestUtf8
                            : hostHoldsPaneText() ? m_text.get()
                                                  : m_copies->copy(m_parts.textView);
    const auto [from, to] = m_edited.value_or(std::pair<qsizetype, qsizetype>{0, 0});
    m_scheduler.scheduleRestyle(utf8, m_documentGeneration, {m_appliedStyles, from, to});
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
    }
    m_appliedStyles = result.styles;
    m_edited.reset();
}

void HighlightingTextEditor::installPlain(const QByteArray& utf8) {
    HighlightResult plain;
    plain.utf8 = utf8;
    install(plain);
}
