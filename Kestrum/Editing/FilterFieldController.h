#pragma once

#include <QString>
#include <QStringList>
#include <QUuid>

#include <chrono>
#include <functional>
#include <optional>

class AppSettings;
class FilterListState;

// A range of the filter text, in UTF-16 code units.
struct TextRange {
    qsizetype location = 0;
    qsizetype length = 0;

    bool operator==(const TextRange&) const = default;
};

// The commands that the filter field's keys stand for while the filter is edited.
enum class FilterCommand {
    moveUp,          // Up
    moveDown,        // Down
    insertNewline,   // Return
    insertTab,       // Tab
    moveRight,       // Right
    cancelOperation, // Escape
};

// The document window's state that the filter field reads and writes. The window owns all of
// it (the filter text lives in its model); the field keeps no copy. The lists' own state is the
// field's (FilterListState). Getters left empty read as empty values, setters left empty drop
// the write.
struct FilterFieldBindings {
    std::optional<QUuid> modelID;
    std::function<QString()> text;
    std::function<void(const QString&)> setText;
    // Newest first.
    std::function<QStringList()> history;
    std::function<bool()> arrowKeyHistory;
    std::function<QStringList()> pathIndex;
    // "$" and the name, sorted.
    std::function<QStringList()> variableNames;
    // Return with no suggestion to accept: the window closes its history list and runs the filter.
    std::function<void()> onCommit;
};

// What the controller needs of the text field it drives.
struct FilterEditor {
    std::function<QString()> text;
    std::function<TextRange()> selection;
    std::function<void(TextRange)> setSelection;
    // Like typing: one undo step, followed by a change report (textDidChange).
    std::function<void(TextRange, const QString&)> insertTyped;
    // One undo step with no change report; the caller writes the bound text itself.
    std::function<void(TextRange, const QString&)> replaceDirect;
    // Sets the whole text with no undo history: the text a new field starts with.
    std::function<void(const QString&)> setText;
    // Replaces the whole text as an outside change: one undo step, no change report.
    std::function<void(const QString&)> replaceText;
    std::function<QString()> ghostText;
    std::function<void(const QString&)> setGhostText;
    // Whether the field has the keyboard focus.
    std::function<bool()> isEditing;
};

// The filter field's key and change handling: suggestions, history keys, Tab completion, the
// completion hint, quote pairing and path insertion. Main thread only.
class FilterFieldController {
public:
    using Clock = std::function<std::chrono::steady_clock::time_point()>;

    FilterFieldController(FilterEditor editor, AppSettings& settings, FilterListState& lists);

    const FilterFieldBindings& bindings() const { return m_bindings; }
    // The field starts with the bound text, with nothing to undo.
    void setBindings(FilterFieldBindings bindings);
    // The source of the times that decide whether two presses of Tab or Escape make a double press.
    void setClock(Clock clock) { m_clock = std::move(clock); }

    // Handles a command; false leaves it to the text field (Tab then moves the focus, Right the caret).
    bool handleCommand(FilterCommand command);
    // After every user edit of the field's text.
    void textDidChange();
    // Brings the field in line with the window's state. An outside change of the bound text (a
    // snippet, a history entry, a filter file) replaces the field's text as one undo step, closes
    // the suggestion list and clears the hint; the hint is recomputed while editing.
    void syncWithBindings();
    // The field lost the focus: the hint goes at once; the lists close on the next turn.
    void textDidEndEditing();
    void closeListsAfterEditing();

    void refreshCompletionHint();
    // Asks the window to show every candidate for the token at the caret.
    void openSuggestionList();
    void acceptSuggestion(const QString& item);
    void closeSuggestionList();
    // Puts a path picked elsewhere at the caret, replacing a path being typed there.
    void insertPath(const QString& path);

    const std::optional<TextRange>& suggestionRange() const { return m_suggestionRange; }

    static constexpr std::chrono::milliseconds kDoublePressInterval{500};

private:
    bool handleMoveUp();
    bool handleMoveDown();
    bool handleTab();
    bool handleCancel();
    bool tabComplete();
    void acceptCompletionHint();
    void appendCallParentheses();
    qsizetype replaceWithCompletion(const QString& item, TextRange range);
    void autoPairQuote();
    void refreshOpenList();
    void showHistoryEntry(int index);
    // Hides the history list and leaves its entries.
    void closeHistory();
    void openList(const QStringList& items, TextRange range);
    void setSuggestionRange(std::optional<TextRange> range);
    // The stored range, unless the text changed since it was taken.
    std::optional<TextRange> currentSuggestionRange() const;
    bool withinDoublePress(const std::optional<std::chrono::steady_clock::time_point>& time) const;

    QString boundText() const;
    void setBoundText(const QString& value);
    bool listShown() const;
    bool historyShown() const;
    QStringList history() const;
    QStringList suggestions() const;
    QStringList pathIndex() const;
    QStringList variableNames() const;
    void setShowSuggestions(bool value);
    void setSuggestionIndex(std::optional<int> value);
    void setHistoryIndex(std::optional<int> value);

    FilterEditor m_editor;
    AppSettings& m_settings;
    FilterListState& m_lists;
    FilterFieldBindings m_bindings;
    Clock m_clock = [] { return std::chrono::steady_clock::now(); };

    std::optional<TextRange> m_suggestionRange;
    // The text the suggestion range was taken from.
    QString m_suggestionRangeText;
    std::optional<std::chrono::steady_clock::time_point> m_lastTabTime;
    std::optional<std::chrono::steady_clock::time_point> m_lastEscTime;
    QString m_lastTextForAutoPair;
    // The text came from outside (the window's, a snippet, a history entry) and the user has not
    // typed since.
    bool m_textFromOutside = true;
};

// Whether a token is a path being typed: it begins with "." and closes every string it opens.
bool isPathLikeToken(QStringView token);
