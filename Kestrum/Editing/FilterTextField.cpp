#include "Kestrum/Editing/FilterTextField.h"

#include "Kestrum/Editing/FilterListState.h"
#include "Kestrum/Model/AppCommands.h"
#include "Kestrum/Model/AppSettings.h"
#include "Kestrum/Model/KeyWindowTracker.h"
#include "Kestrum/Model/WindowModel.h"

#include <QFocusEvent>
#include <QKeyEvent>
#include <QPainter>
#include <QTimer>
#include <QValidator>

namespace {

// Takes a text of at most `longest` characters.
class LengthValidator final : public QValidator {
public:
    LengthValidator(qsizetype longest, QObject* parent) : QValidator(parent), m_longest(longest) {}
    State validate(QString& text, int&) const override {
        return text.size() <= m_longest ? Acceptable : Invalid;
    }

private:
    qsizetype m_longest;
};

} // namespace

FilterTextField::FilterTextField(QWidget* parent) : FilterTextField(AppSettings::shared(), parent) {}

FilterTextField::FilterTextField(AppSettings& settings, QWidget* parent)
    : QLineEdit(parent), m_settings(settings), m_lists(new FilterListState(this)),
      m_controller(std::make_unique<FilterFieldController>(makeEditor(), settings, *m_lists)) {
    // The field lays its whole text out at every change and every blink of its caret, so an
    // edit that would take it past the longest filter is refused whole (and said so), whatever
    // made it: typing, pasting, dropping, the selection's middle-click paste, an input method.
    // One character of room past the longest lets the field insert just enough of a long text
    // for the check to refuse it, and no more (each inserted character is an undo step of its
    // own, so a pasted megabyte would cost seconds even to undo).
    setMaxLength(int(WindowModel::kLongestFilter + 1));
    setValidator(new LengthValidator(WindowModel::kLongestFilter, this));
    connect(this, &QLineEdit::inputRejected, this, &FilterTextField::longTextRefused);
    applyEditorFont();

    connect(this, &QLineEdit::textEdited, this, [this] {
        if (!m_replacingDirectly)
            m_controller->textDidChange();
    });
    for (auto changed :
         {&AppSettings::fontNameChanged, &AppSettings::fontSizeChanged, &AppSettings::fontGenerationChanged})
        connect(&m_settings, changed, this, &FilterTextField::applyEditorFont);

    AppCommands& commands = AppCommands::shared();
    connect(&commands, &AppCommands::insertPathAtCursor, this, &FilterTextField::handleInsertPath);
    connect(&commands, &AppCommands::focusFilterField, this, &FilterTextField::handleFocusFilterField);
}

FilterTextField::~FilterTextField() = default;

FilterEditor FilterTextField::makeEditor() {
    FilterEditor editor;
    editor.text = [this] { return text(); };
    editor.selection = [this]() -> TextRange {
        if (hasSelectedText())
            return {selectionStart(), selectedText().size()};
        return {cursorPosition(), 0};
    };
    editor.setSelection = [this](TextRange range) { select(range); };
    editor.insertTyped = [this](TextRange range, const QString& text) {
        select(range);
        insert(text);
    };
    editor.replaceDirect = [this](TextRange range, const QString& text) { replaceRange(range, text); };
    editor.setText = [this](const QString& text) { setText(text); };
    editor.replaceText = [this](const QString& text) { replaceRange({0, this->text().size()}, text); };
    editor.ghostText = [this] { return m_ghostText; };
    editor.setGhostText = [this](const QString& text) { setGhostText(text); };
    editor.isEditing = [this] { return hasFocus(); };
    return editor;
}

void FilterTextField::select(TextRange range) {
    if (range.length == 0)
        setCursorPosition(int(range.location));
    else
        setSelection(int(range.location), int(range.length));
}

void FilterTextField::replaceRange(TextRange range, const QString& text) {
    // Through insert() so the replacement is one undo step, but without a change report.
    const bool wasReplacing = std::exchange(m_replacingDirectly, true);
    select(range);
    insert(text);
    m_replacingDirectly = wasReplacing;
}

void FilterTextField::setBindings(FilterFieldBindings bindings) {
    m_controller->setBindings(std::move(bindings));
    syncWithWindow();
}

const FilterFieldBindings& FilterTextField::bindings() const {
    return m_controller->bindings();
}

void FilterTextField::syncWithWindow() {
    applyEditorFont();
    m_controller->syncWithBindings();
}

void FilterTextField::applyEditorFont() {
    const QFont editorFont = m_settings.editorFont();
    if (font() != editorFont)
        setFont(editorFont);
}

void FilterTextField::setGhostText(const QString& text) {
    if (m_ghostText == text)
        return;
    m_ghostText = text;
    update();
}

void FilterTextField::handleInsertPath(const QString& path) {
    if (KeyWindowTracker::shared().keyModelID() != bindings().modelID || path.isEmpty())
        return;
    if (!hasFocus())
        setFocus(Qt::OtherFocusReason);
    m_controller->insertPath(path);
}

void FilterTextField::handleFocusFilterField() {
    if (!window()->isActiveWindow())
        return;
    setFocus(Qt::ShortcutFocusReason);
    selectAll();
}

std::optional<FilterCommand> FilterTextField::commandForKey(const QKeyEvent& event) {
    if ((event.modifiers() & ~Qt::KeypadModifier) != Qt::NoModifier)
        return std::nullopt;
    switch (event.key()) {
    case Qt::Key_Up:
        return FilterCommand::moveUp;
    case Qt::Key_Down:
        return FilterCommand::moveDown;
    case Qt::Key_Return:
    case Qt::Key_Enter:
        return FilterCommand::insertNewline;
    case Qt::Key_Tab:
        return FilterCommand::insertTab;
    case Qt::Key_Right:
        return FilterCommand::moveRight;
    case Qt::Key_Escape:
        return FilterCommand::cancelOperation;
    default:
        return std::nullopt;
    }
}

bool FilterTextField::isForceOpenChord(const QKeyEvent& event) const {
    const ForceOpenShortcut chord = ForceOpenShortcut::fromRaw(m_settings.forceOpenShortcutRaw())
                                        .value_or(ForceOpenShortcut{ForceOpenShortcut::ctrlSpace});
    return chord.matchesEvent(event);
}

bool FilterTextField::event(QEvent* event) {
    if (event->type() == QEvent::ShortcutOverride) {
        // Our own keys reach the field even where an application shortcut uses them.
        const auto& key = static_cast<const QKeyEvent&>(*event);
        if (isForceOpenChord(key) || commandForKey(key)) {
            event->accept();
            return true;
        }
    } else if (event->type() == QEvent::KeyPress && window()->isActiveWindow() && hasFocus()) {
        // Handled here, before QWidget::event turns Tab into a focus change.
        const auto& key = static_cast<const QKeyEvent&>(*event);
        if (isForceOpenChord(key)) {
            // Consumed even when nothing opens, so the chord never types into the field.
            m_controller->openSuggestionList();
            event->accept();
            return true;
        }
        if (const std::optional<FilterCommand> command = commandForKey(key);
            command && m_controller->handleCommand(*command)) {
            event->accept();
            return true;
        }
    }
    return QLineEdit::event(event);
}

void FilterTextField::focusOutEvent(QFocusEvent* event) {
    QLineEdit::focusOutEvent(event);
    // Opening a menu leaves the field in editing, as it was; so does switching windows, but the
    // suggestion list belongs to the typing and must not float over a window the user has left.
    if (event->reason() == Qt::ActiveWindowFocusReason) {
        // On the next turn, as below: the window may be going away, taking its panels with it.
        QTimer::singleShot(0, this, [this] {
            if (m_lists->showSuggestions() && !window()->isActiveWindow())
                m_controller->closeSuggestionList();
        });
        return;
    }
    if (event->reason() == Qt::PopupFocusReason)
        return;
    m_controller->textDidEndEditing();
    // After the event that moved the focus, such as a click on an item of the list, is done.
    QTimer::singleShot(0, this, [this] { m_controller->closeListsAfterEditing(); });
}

void FilterTextField::paintEvent(QPaintEvent* event) {
    QLineEdit::paintEvent(event);
    if (m_ghostText.isEmpty() || !hasFocus())
        return;
    // The hint follows the end of the text, wherever the caret has moved since.
    const QFontMetrics metrics(font());
    const QRect caret = cursorRect();
    const int endX = caret.center().x() + metrics.horizontalAdvance(text().mid(cursorPosition()));
    const QRect area = contentsRect().marginsRemoved(textMargins());
    if (endX >= area.right())
        return;
    QPainter painter(this);
    painter.setClipRect(area);
    painter.setFont(font());
    painter.setPen(palette().color(QPalette::PlaceholderText));
    painter.drawText(QRect(endX, caret.top(), area.right() - endX, caret.height()),
                     Qt::AlignLeft | Qt::AlignVCenter | Qt::TextSingleLine, m_ghostText);
}
