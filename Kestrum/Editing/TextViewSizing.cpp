#include "Kestrum/Editing/TextViewSizing.h"

#include "Kestrum/Editing/FindBar.h"
#include "Kestrum/Editing/LineNumberRulerView.h"
#include "Kestrum/Editing/PaneAccessibility.h"
#include "Kestrum/Editing/PaneRestyleQueue.h"
#include "Kestrum/Editing/PaneTextView.h"
#include "Kestrum/Editing/RedoKeys.h"
#include "Kestrum/Language/JSONHighlighter.h"

#include <Qsci/qscicommand.h>
#include <Qsci/qscicommandset.h>
#include <Qsci/qsciscintilla.h>

#include <QKeyEvent>
#include <QVBoxLayout>

namespace {

void setStyle(QsciScintilla* view, int style, const QColor& color) {
    view->SendScintilla(QsciScintilla::SCI_STYLESETFORE, style, color);
    view->SendScintilla(QsciScintilla::SCI_STYLESETFORE, style + PaneStyle::twin, color);
}

// Undo and redo in an editable pane answer exactly the keys that the program's other text fields
// answer: the platform's (QKeyEvent::matches, however many the platform names) and the redo keys
// added to them (RedoKeys), so that the pane, the filter field and every other field take the
// same ones; the editor's own map has other keys (Alt+Backspace) and room for two only.
class StandardUndoKeys : public QObject {
    Q_OBJECT
public:
    explicit StandardUndoKeys(QsciScintilla* view) : QObject(view) {
        for (QsciCommand::Command command : {QsciCommand::Undo, QsciCommand::Redo}) {
            if (QsciCommand* bound = view->standardCommands()->find(command)) {
                bound->setKey(0);
                bound->setAlternateKey(0);
            }
        }
        view->installEventFilter(this);
    }

protected:
    bool eventFilter(QObject* watched, QEvent* event) override {
        if (event->type() != QEvent::ShortcutOverride && event->type() != QEvent::KeyPress)
            return false;
        auto* view = static_cast<QsciScintilla*>(watched);
        const auto* key = static_cast<QKeyEvent*>(event);
        const bool undo = key->matches(QKeySequence::Undo);
        // An added redo key is never claimed ahead of an application shortcut: only its press,
        // when it comes here, redoes.
        const bool redo = key->matches(QKeySequence::Redo) ||
                          (event->type() == QEvent::KeyPress && RedoKeys::isAddedRedo(*key));
        if ((!undo && !redo) || view->isReadOnly())
            return false;
        // The override keeps an application shortcut from taking the platform's keys; the press
        // acts.
        event->accept();
        if (event->type() == QEvent::KeyPress) {
            if (undo)
                view->undo();
            else
                view->redo();
        }
        return true;
    }
};

} // namespace

PaneParts buildPane(QWidget* owner, bool editable) {
    PaneParts parts;
    installPaneAccessibility();
    PaneRestyleQueue::shared();
    auto* view = new PaneTextView(owner);
    announcePaneChanges(view);
    parts.textView = view;
    view->setUtf8(true);
    view->setFrameShape(QFrame::NoFrame);
    // Styles come only from our highlighter; the container lexer leaves them alone.
    view->SendScintilla(QsciScintilla::SCI_SETLEXER, QsciScintilla::SCLEX_CONTAINER);
    // An edit leaves the editor's styled end at the edit, and a paint of text past it asks the
    // container for styles. The panes set their styles themselves (the typed text stays plain
    // until the next pass), so the answer is that the styles stand as they are. Left unanswered,
    // the question comes back at every paint, and each one counts as a change of styles: the
    // editor then compares every painted line with its layout byte by byte, which on a line of
    // megabytes is half a second at every blink of the caret.
    QObject::connect(view, &QsciScintillaBase::SCN_STYLENEEDED, view, [view](int position) {
        view->SendScintilla(QsciScintilla::SCI_STARTSTYLING, long(position), 0L);
    });
    view->SendScintilla(QsciScintilla::SCI_SETWRAPMODE, QsciScintilla::SC_WRAP_NONE);
    view->SendScintilla(QsciScintilla::SCI_SETSCROLLWIDTH, 1);
    view->SendScintilla(QsciScintilla::SCI_SETSCROLLWIDTHTRACKING, true);
    // The editor's cache of measured runs holds every run a long line is drawn in (one character
    // in one of two styles, see alternateLongLineStyles), even for text in a script of thousands
    // of characters; 1,024 runs, the default, hold only the ASCII ones, and every other
    // character is then shaped anew at every layout of the line: 10-15 s for 20 MB of CJK text at
    // each change of colours or font instead of about 1 s. A prime size spreads the runs over
    // the cache's two slots per run. It costs 2 MB per pane.
    view->SendScintilla(QsciScintilla::SCI_SETPOSITIONCACHE, 131'071L);
    view->SendScintilla(QsciScintilla::SCI_SETMARGINLEFT, 0, 4);
    view->SendScintilla(QsciScintilla::SCI_SETEXTRAASCENT, 1);
    view->SendScintilla(QsciScintilla::SCI_SETEXTRADESCENT, 1);
    view->setReadOnly(!editable);
    new StandardUndoKeys(view);
    // Edits are reported before they happen only. The widget's own handling of an after-edit
    // report converts the edit's byte position into a character count by walking the text
    // from its start, which on a large text costs more than the edit itself; assistive tools
    // hear of edits through announcePaneChanges instead. The markers of named undo steps are
    // reported as they are undone and redone.
    view->SendScintilla(QsciScintilla::SCI_SETMODEVENTMASK, QsciScintilla::SC_MOD_BEFOREINSERT |
                                                                QsciScintilla::SC_MOD_BEFOREDELETE |
                                                                QsciScintilla::SC_MOD_CONTAINER);
    parts.ruler = new LineNumberRulerView(view);
    parts.findBar = new FindBar(view, owner);

    auto* layout = new QVBoxLayout(owner);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->setSpacing(0);
    layout->addWidget(parts.findBar);
    layout->addWidget(view, 1);
    // The find keys belong to the Edit menu's find items, which send their action to the
    // focused pane's find bar.
    owner->setFocusProxy(view);
    return parts;
}

void releaseKeyBindings(QsciScintilla* textView, const QList<QKeySequence>& keys) {
    for (const QKeySequence& sequence : keys) {
        const int key = sequence[0].toCombined();
        while (QsciCommand* command = textView->standardCommands()->boundTo(key)) {
            if (command->key() == key)
                command->setKey(0);
            if (command->alternateKey() == key)
                command->setAlternateKey(0);
        }
    }
}

void applyPaneAppearance(PaneParts& parts, const PaneColors& colors) {
    if (parts.appearance == colors)
        return;
    parts.appearance = colors;
    QsciScintilla* view = parts.textView;
    const QFont& font = colors.palette.font;
    const QByteArray family = font.family().toUtf8();
    const int defaultStyle = QsciScintilla::STYLE_DEFAULT;
    view->SendScintilla(QsciScintilla::SCI_STYLESETFONT, defaultStyle, family.constData());
    view->SendScintilla(QsciScintilla::SCI_STYLESETSIZEFRACTIONAL, defaultStyle,
                        static_cast<long>(font.pointSizeF() * int(QsciScintilla::SC_FONT_SIZE_MULTIPLIER)));
    view->SendScintilla(QsciScintilla::SCI_STYLESETWEIGHT, defaultStyle, static_cast<long>(font.weight()));
    view->SendScintilla(QsciScintilla::SCI_STYLESETITALIC, defaultStyle, font.italic());
    view->SendScintilla(QsciScintilla::SCI_STYLESETBACK, defaultStyle, colors.background);
    view->SendScintilla(QsciScintilla::SCI_STYLESETFORE, defaultStyle, colors.palette.foreground);
    view->SendScintilla(QsciScintilla::SCI_STYLECLEARALL);

    const HighlightPalette& palette = colors.palette;
    setStyle(view, PaneStyle::plain, palette.foreground);
    setStyle(view, static_cast<int>(HighlightRole::key), palette.key);
    setStyle(view, static_cast<int>(HighlightRole::string), palette.string);
    setStyle(view, static_cast<int>(HighlightRole::number), palette.number);
    setStyle(view, static_cast<int>(HighlightRole::keyword), palette.keyword);
    setStyle(view, static_cast<int>(HighlightRole::punctuation), palette.punctuation);
    setStyle(view, PaneStyle::error, colors.error);
    setStyle(view, PaneStyle::placeholder, colors.placeholder);
    view->SendScintilla(QsciScintilla::SCI_SETCARETFORE, palette.foreground);

    parts.ruler->setColors(colors.rulerNumbers, colors.background,
                           blendedColor(palette.foreground, colors.background, 0.2));
    parts.ruler->setEditorFont(font);
}

#include "TextViewSizing.moc"
