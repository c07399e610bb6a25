/*
 * Searches a QScintilla view for the text of a line edit, in either direction. No match position
 * is kept here: a search starts from the view's selection or caret, and a match becomes the new
 * selection, from which the next step goes on. The search text stays while the bar is hidden, so
 * next and previous work then too.
 */
#include "Kestrum/Editing/FindBar.h"

#include <Qsci/qsciscintilla.h>

#include <QHBoxLayout>
#include <QKeyEvent>
#include <QLabel>
#include <QLineEdit>
#include <QToolButton>

FindBar::FindBar(QsciScintilla* textView, QWidget* parent)
    : QWidget(parent), m_textView(textView), m_field(new QLineEdit(this)), m_status(new QLabel(this)) {
    auto* layout = new QHBoxLayout(this);
    layout->setContentsMargins(6, 3, 6, 3);
    m_field->setPlaceholderText(QStringLiteral("Find"));
    m_field->setClearButtonEnabled(true);
    m_field->installEventFilter(this);
    layout->addWidget(m_field, 1);
    layout->addWidget(m_status);
    auto addButton = [&](const QString& text, auto slot) {
        auto* button = new QToolButton(this);
        button->setText(text);
        button->setAutoRaise(true);
        connect(button, &QToolButton::clicked, this, slot);
        layout->addWidget(button);
    };
    addButton(QStringLiteral("Previous"), [this] { findPrevious(); });
    addButton(QStringLiteral("Next"), [this] { findNext(); });
    addButton(QStringLiteral("Done"), [this] { hideBar(); });
    // Searching from the selection's start lets a match grow in place: with "ab" selected at
    // column 4, typing "c" can still find "abc" at 4, where a search from column 6 would pass it
    // by.
    connect(m_field, &QLineEdit::textEdited, this, [this] { showResult(find(true, true)); });
    hide();
}

void FindBar::perform(Action action) {
    switch (action) {
    case Action::showFindInterface:
        showBar();
        break;
    case Action::next:
        findNext();
        break;
    case Action::previous:
        findPrevious();
        break;
    // setText() does not emit textEdited, so taking over the selection starts no search.
    case Action::setFindString:
        // Without a selection the search text stays as it is.
        if (m_textView->hasSelectedText())
            m_field->setText(m_textView->selectedText());
        break;
    }
}

void FindBar::showBar() {
    show();
    m_field->setFocus(Qt::ShortcutFocusReason);
    m_field->selectAll();
}

void FindBar::hideBar() {
    hide();
    m_status->clear();
    m_textView->setFocus(Qt::OtherFocusReason);
}

bool FindBar::findNext() {
    const bool found = find(true, false);
    showResult(found);
    return found;
}

bool FindBar::findPrevious() {
    const bool found = find(false, true);
    showResult(found);
    return found;
}

bool FindBar::find(bool forward, bool fromSelectionStart) {
    const QString pattern = m_field->text();
    if (pattern.isEmpty())
        return false;
    // All four stay -1 when nothing is selected, and the caret is the start then. A forward step
    // begins at the selection's end, as from its start it would find the same match again.
    int lineFrom = -1, indexFrom = -1, lineTo = -1, indexTo = -1;
    m_textView->getSelection(&lineFrom, &indexFrom, &lineTo, &indexTo);
    if (lineFrom < 0)
        m_textView->getCursorPosition(&lineFrom, &indexFrom);
    else if (!fromSelectionStart) {
        lineFrom = lineTo;
        indexFrom = indexTo;
    }
    // The first three flags turn off regular expressions, case sensitivity and whole words; the
    // last unfolds hidden lines to show the match.
    return m_textView->findFirst(pattern, false, false, false, true, forward, lineFrom, indexFrom, true);
}

void FindBar::showResult(bool found) {
    // find() also returns false for an empty pattern, which must not read as a failed search.
    m_status->setText(found || m_field->text().isEmpty() ? QString() : QStringLiteral("Not found"));
}

// Escape and Return are consumed here before the line edit sees them.
bool FindBar::eventFilter(QObject* watched, QEvent* event) {
    if (watched == m_field && event->type() == QEvent::KeyPress) {
        const auto* key = static_cast<QKeyEvent*>(event);
        if (key->key() == Qt::Key_Escape) {
            hideBar();
            return true;
        }
        if (key->key() == Qt::Key_Return || key->key() == Qt::Key_Enter) {
            if (key->modifiers() & Qt::ShiftModifier)
                findPrevious();
            else
                findNext();
            return true;
        }
    }
    return QWidget::eventFilter(watched, event);
}
