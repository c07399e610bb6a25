#include "Kestrum/Editing/HighlightingTextEditor.h"

#include <Qsci/qsciscintilla.h>

#include <QScopedValueRollback>

HighlightingTextEditor::HighlightingTextEditor(TextAccess text, const View& view, QWidget* parent)
    : QWidget(parent), m_text(std::move(text)), m_parts(buildPane(this, true)),
      m_scheduler([this](const QByteArray& utf8, const QByteArray& styles) { install(utf8, styles); }),
      m_lastSkipHighlighting(view.skipHighlighting), m_appliedThemeGeneration(view.themeGeneration),
      m_appliedFontGeneration(view.fontGeneration) {
    QsciScintilla* textView = m_parts.textView;
    connect(textView, &QsciScintillaBase::SCN_MODIFIED, this, [this](int, int type) { textModified(type); });
    restyle();
    applyText(m_text.get());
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
    const QString text = m_text.get();
    if (skipChanged || text != m_latestText)
        applyText(text);
}

bool HighlightingTextEditor::replaceText(const QString& text, const QString& actionName) {
    QsciScintilla* textView = m_parts.textView;
    if (textView->isReadOnly())
        return false;
    // The pane may still be colouring a text from outside; the replacement must start from it,
    // or replacing an empty document with empty text would change nothing.
    if (!m_editPending && m_latestText.toUtf8() != paneBytes(textView)) {
        m_scheduler.cancel();
        install(m_latestText.toUtf8(), QByteArray());
    }
    const QByteArray utf8 = text.toUtf8();
    {
        QScopedValueRollback naming(m_namingReplacement, true);
        textView->beginUndoAction();
        textView->SendScintilla(QsciScintilla::SCI_TARGETWHOLEDOCUMENT);
        textView->SendScintilla(QsciScintilla::SCI_REPLACETARGET, utf8.size(), utf8.constData());
        textView->endUndoAction();
    }
    m_undoName = actionName;
    commitEdit();
    return true;
}

QString HighlightingTextEditor::undoActionName() const {
    return m_parts.textView->isUndoAvailable() ? m_undoName : QString();
}

void HighlightingTextEditor::restyle() {
    applyPaneAppearance(m_parts, currentPaneColors());
}

void HighlightingTextEditor::applyText(const QString& text) {
    // A text from outside replaces whatever the user typed since the last write-back.
    m_editPending = false;
    m_latestText = text;
    if (m_lastSkipHighlighting) {
        m_scheduler.cancel();
        install(text.toUtf8(), QByteArray());
    } else {
        m_scheduler.scheduleHighlight(text, QByteArray(), true);
    }
}

void HighlightingTextEditor::textModified(int type) {
    if (m_installing || !(type & (QsciScintilla::SC_MOD_INSERTTEXT | QsciScintilla::SC_MOD_DELETETEXT)))
        return;
    if (!m_namingReplacement)
        m_undoName.clear();
    // One keystroke can be several changes (typing over a selection deletes, then inserts);
    // the model is written once, when the keystroke has been handled.
    if (m_editPending)
        return;
    m_editPending = true;
    QMetaObject::invokeMethod(
        this, [this] { commitEdit(); }, Qt::QueuedConnection);
}

void HighlightingTextEditor::commitEdit() {
    if (!m_editPending)
        return;
    m_editPending = false;
    const QByteArrayView bytes = paneBytes(m_parts.textView);
    const QString text = QString::fromUtf8(bytes);
    if (text != m_text.get())
        m_text.set(text);
    m_latestText = text;
    if (m_lastSkipHighlighting)
        m_scheduler.cancel();
    else
        m_scheduler.scheduleHighlight(text, bytes.toByteArray(), false);
}

void HighlightingTextEditor::install(const QByteArray& utf8, const QByteArray& styles) {
    QScopedValueRollback guard(m_installing, true);
    installPaneText(m_parts.textView, utf8, styles);
}
