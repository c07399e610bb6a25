/*
 * Adds redo on key chords that the platform's own Redo binding lacks. An event filter on the
 * application sees key presses before their target, asks isAddedRedo about the chord and lets
 * redoInEditableText act; when both succeed the event is consumed, otherwise it travels on.
 */
#include "Kestrum/Editing/RedoKeys.h"

#include <QAbstractSpinBox>
#include <QApplication>
#include <QComboBox>
#include <QKeyEvent>
#include <QKeySequence>
#include <QLineEdit>
#include <QPlainTextEdit>
#include <QTextEdit>

namespace {

class AddedRedoWatch : public QObject {
public:
    using QObject::QObject;

protected:
    bool eventFilter(QObject* watched, QEvent* event) override {
        // An application filter also sees events of objects that are not widgets, for which the
        // cast below would be invalid.
        if (event->type() != QEvent::KeyPress || !watched->isWidgetType())
            return false;
        return RedoKeys::isAddedRedo(static_cast<const QKeyEvent&>(*event)) &&
               RedoKeys::redoInEditableText(static_cast<QWidget*>(watched));
    }
};

} // namespace

bool RedoKeys::isAddedRedo(const QKeyEvent& event) {
    const Qt::KeyboardModifiers modifiers = event.modifiers() & ~Qt::KeypadModifier;
    const bool chord = (event.key() == Qt::Key_Y && modifiers == Qt::ControlModifier) ||
                       (event.key() == Qt::Key_Z && modifiers == (Qt::ControlModifier | Qt::ShiftModifier));
    // A chord the platform does name is left to the widget's own handling.
    return chord && !event.matches(QKeySequence::Redo);
}

bool RedoKeys::redoInEditableText(QWidget* widget) {
    // A spin box or a combo box passes its keys to the line edit it holds.
    if (auto* spinBox = qobject_cast<QAbstractSpinBox*>(widget))
        widget = spinBox->findChild<QLineEdit*>(QString(), Qt::FindDirectChildrenOnly);
    else if (auto* comboBox = qobject_cast<QComboBox*>(widget))
        widget = comboBox->lineEdit();
    // A combo box that is not editable has no line edit, so the pointer is null here and every
    // cast fails.
    if (auto* line = qobject_cast<QLineEdit*>(widget); line && !line->isReadOnly()) {
        line->redo();
        return true;
    }
    if (auto* text = qobject_cast<QTextEdit*>(widget); text && !text->isReadOnly()) {
        text->redo();
        return true;
    }
    if (auto* text = qobject_cast<QPlainTextEdit*>(widget); text && !text->isReadOnly()) {
        text->redo();
        return true;
    }
    return false;
}

void RedoKeys::install() {
    static bool installed = false;
    if (installed || !qApp)
        return;
    // Set only once an application exists, so a call made too early can be repeated.
    installed = true;
    qApp->installEventFilter(new AddedRedoWatch(qApp));
}
