#pragma once

#include <QList>
#include <QMessageBox>
#include <QString>

#include <functional>

// One warning box: its texts and buttons, in the order they are added.
struct Alert {
    struct Button {
        QString text;
        QMessageBox::ButtonRole role = QMessageBox::AcceptRole;
    };
    QString windowTitle;
    QString text;
    QString informativeText;
    QList<Button> buttons;
    // Indexes into `buttons`; -1: the box's own choice.
    int defaultButton = -1;
    int escapeButton = -1;
    // The texts shown as written, never read as rich text.
    bool plainText = false;
};

// The window that a box or file panel asked for from `widget` belongs to: the widget's window,
// or for a popup (which closes as the box opens and takes its children with it) the window it
// hangs from. Null for null, and for a popup that hangs from nothing.
QWidget* dialogParent(QWidget* widget);

// Shows `alert` without a nested event loop (QMessageBox::open()): window-modal over
// dialogParent(`parent`), else application-modal. `done`, if given, gets the index of the button
// clicked, or -1 when the box closed without one. The box deletes itself once closed.
void showAlert(QWidget* parent, const Alert& alert, std::function<void(int)> done = {});
