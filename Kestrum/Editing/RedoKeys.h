#pragma once

class QKeyEvent;
class QWidget;

// Redo answers both Ctrl+Shift+Z and Ctrl+Y in every editable text of the program, whatever key
// scheme the desktop session gives Qt: the scheme of a plain X session (and of GNOME and KDE)
// names only Ctrl+Shift+Z, the one Qt uses elsewhere names both.
namespace RedoKeys {

// Ctrl+Shift+Z or Ctrl+Y where the platform's Redo keys do not name it. A text widget leaves
// such a key alone, so it is acted on only when it reaches the widget: an application shortcut
// on it (a menu item's) takes it first and keeps it.
bool isAddedRedo(const QKeyEvent& event);

// Redoes in `widget` when it is an editable text (a line edit, a text edit, or the text of an
// editable combo or spin box); false, and nothing done, for anything else.
bool redoInEditableText(QWidget* widget);

// Installs, once, the application-wide watch that redoes on the added keys in every editable
// text: the desktop program does so at launch. The text panes take the keys themselves.
void install();

} // namespace RedoKeys
