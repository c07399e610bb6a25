#pragma once

#include <QColor>
#include <QFont>
#include <QString>

#include <functional>

class QFrame;
class QLabel;
class QPalette;
class QWidget;
class WindowModel;

// Shared looks of the panels: text styles, the secondary and warning colours, and the small
// pieces (section headers, placeholders, titles) that several panels draw alike.
namespace PanelStyle {

// Secondary label colour: dimmed text for headers, hints and placeholders.
QColor secondaryColor(const QPalette& palette);
// The colour of a value the user should look at again (an invalid name, a missing file), in the
// application's appearance.
QColor warningColor();
// The caption and the smaller second caption text styles.
QFont captionFont();
QFont caption2Font();
// Sets the colour `widget` draws its text in (labels and text fields alike).
void setTextColor(QWidget* widget, const QColor& color);
// The colours of text that follow the appearance: the palette's text, its secondary text, the
// appearance's error red and its caution orange.
enum class Tone { primary, secondary, warning, caution };
// Draws `widget`'s text in `tone` of the application's palette, now and after every change of
// appearance (a colour set once would keep the old appearance's value).
void setTextTone(QWidget* widget, Tone tone);
QColor toneColor(Tone tone);
// Keeps `apply` in force for `widget`: runs it now and whenever the application's palette changes.
void followPalette(QWidget* widget, std::function<void(QWidget*)> apply);
// An upper-case semibold caption in the secondary colour with widened letter spacing.
QLabel* sectionHeader(const QString& title, QWidget* parent = nullptr);
// The flat line between the rows of a form or a list, in the palette's mid colour.
QFrame* separatorLine(QWidget* parent);
// A literal text drawn with inline Markdown: parts between backquotes in the code style.
QLabel* markdownLabel(const QString& text, QWidget* parent = nullptr);
// "No document", centred in all the space offered.
QWidget* noDocumentPlaceholder(QWidget* parent = nullptr);
// "<base> — <file name>" for a model whose input came from a file, else `base`.
QString paletteTitle(const QString& base, const WindowModel* model);

} // namespace PanelStyle
