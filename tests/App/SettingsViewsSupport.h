#pragma once

#include <QComboBox>
#include <QLineEdit>
#include <QTest>

namespace settingstest {

// Chooses the item at `index` with the keyboard, as a user would, so the picker reports it
// as the user's choice.
inline void pick(QComboBox* picker, int index) {
    for (int guard = 0; picker->currentIndex() < index && guard < 1000; ++guard)
        QTest::keyClick(picker, Qt::Key_Down);
    for (int guard = 0; picker->currentIndex() > index && guard < 1000; ++guard)
        QTest::keyClick(picker, Qt::Key_Up);
}

// Replaces the field's text by typing and ends the editing with Return.
inline void typeAndCommit(QLineEdit* field, const QString& text) {
    field->setFocus();
    field->selectAll();
    QTest::keyClick(field, Qt::Key_Backspace);
    QTest::keyClicks(field, text);
    QTest::keyClick(field, Qt::Key_Return);
}

} // namespace settingstest
