/*
 * Turns keys and edits in the filter field into completions, history picks, paired quotes and
 * inserted paths. Keys enter through handleCommand(), the user's edits through textDidChange(),
 * and changes made elsewhere through syncWithBindings(). The field's text and the window's bound
 * text are kept equal: insertTyped() reports back through textDidChange(), which writes the
 * binding, while replaceDirect() reports nothing, so the code around it has to see that the
 * binding is written. The suggestion and history lists keep their state in FilterListState; the
 * range that a suggestion replaces is kept here, with the text it was measured in. Until
 * setBindings() runs, the bound getters read as empty.
 */
#include "Kestrum/Editing/FilterFieldController.h"

#include "Kestrum/Editing/FilterListState.h"
#include "Kestrum/Language/Completion.h"
#include "Kestrum/Language/JQVocabulary.h"
#include "Kestrum/Model/AppSettings.h"

#include <algorithm>

namespace {

template <typename T> T read(const std::function<T()>& getter) {
    // An unset flag reads as false, so without arrowKeyHistory the Up and Down keys are left to
    // the text field.
    return getter ? getter() : T{};
}

template <typename T> void write(const std::function<void(T)>& setter, T value) {
    if (setter)
        setter(std::move(value));
}

// The index and the list are read separately, so an index can outlast the items it was chosen
// from. For 3 items, 0 to 2 are valid.
bool isValidIndex(const std::optional<int>& index, qsizetype count) {
    return index && *index >= 0 && *index < count;
}

// What an edit from `before` to `after` put in: the text between their common beginning and
// their common end. A key typed over a selection puts in that key, as it does at a caret.
QStringView insertedText(QStringView before, QStringView after) {
    const qsizetype shorter = std::min(before.size(), after.size());
    qsizetype start = 0;
    while (start < shorter && before[start] == after[start])
        ++start;
    qsizetype end = 0;
    // The suffix may not reach into the prefix already matched. From "aa" to "aaa" the prefix
    // takes 2 units and leaves the suffix none, so the result is "a"; without the limit the same
    // letters would count twice.
    while (end < shorter - start && before[before.size() - 1 - end] == after[after.size() - 1 - end])
        ++end;
    return after.mid(start, after.size() - start - end);
}

TextRange rangeOf(const FilterToken& token) {
    return {token.location, token.length};
}

// The candidates for a token that are longer than the token itself.
QStringList longerCandidates(const FilterToken& token, const QString& text, qsizetype cursor,
                             const QStringList& pathIndex, const QStringList& variableNames) {
    QStringList items = completionCandidates(token.text, text, cursor, pathIndex, variableNames);
    // An item no longer than the token, such as the token itself, would add nothing when
    // completed.
    items.removeIf([&](const QString& item) { return item.size() <= token.text.size(); });
    return items;
}

bool takesArguments(const QString& name) {
    // Names missing from the table, such as paths and variables, count as taking no arguments and
    // so get no parentheses.
    return builtinArity().value(name, 0) >= 1;
}

// Whether the token is already a whole name: a builtin, a format or one of the variables. A
// longer name that begins with it ("unique_by" after "unique") is another name, not its rest.
bool isWholeName(const QString& token, const QStringList& variableNames) {
    if (token.startsWith(u'$'))
        return variableNames.contains(token);
    if (token.startsWith(u'@'))
        return formatNames().contains(token);
    return builtinNames().contains(token);
}

} // namespace

// A quote flips the in-string state, and a backslash inside a string skips the next character, so
// an escaped quote closes nothing. ."a\"b" opens at 1, skips the quote at 4 and closes at 6, so it
// passes; ."a is still open at the end and fails.
bool isPathLikeToken(QStringView token) {
    if (!token.startsWith(u'.'))
        return false;
    bool inString = false;
    for (qsizetype i = 0; i < token.size(); ++i) {
        if (token[i] == u'"')
            inString = !inString;
        else if (inString && token[i] == u'\\')
            ++i;
    }
    return !inString;
}

// The settings and the lists are held by reference and must outlive the controller.
FilterFieldController::FilterFieldController(FilterEditor editor, AppSettings& settings,
                                             FilterListState& lists)
    : m_editor(std::move(editor)), m_settings(settings), m_lists(lists) {}

void FilterFieldController::setBindings(FilterFieldBindings bindings) {
    m_bindings = std::move(bindings);
    const QString bound = boundText();
    m_editor.setText(bound);
    // The next edit is compared with this text, so a quote typed first into a new field is
    // recognised as the only insertion.
    m_lastTextForAutoPair = bound;
    m_textFromOutside = true;
}

QString FilterFieldController::boundText() const {
    // With no text getter the field is its own source, and syncWithBindings() then finds nothing
    // to replace.
    return m_bindings.text ? m_bindings.text() : m_editor.text();
}

void FilterFieldController::setBoundText(const QString& value) {
    // The type is spelled out because the setter and the value would deduce different ones.
    write<const QString&>(m_bindings.setText, value);
}
bool FilterFieldController::listShown() const {
    return m_lists.showSuggestions();
}
bool FilterFieldController::historyShown() const {
    return m_lists.showHistory();
}
QStringList FilterFieldController::history() const {
    return m_lists.historyEntries(read(m_bindings.history));
}
QStringList FilterFieldController::suggestions() const {
    return m_lists.suggestions();
}
QStringList FilterFieldController::pathIndex() const {
    return read(m_bindings.pathIndex);
}
QStringList FilterFieldController::variableNames() const {
    return read(m_bindings.variableNames);
}
void FilterFieldController::setShowSuggestions(bool value) {
    m_lists.setShowSuggestions(value);
}

void FilterFieldController::setSuggestionIndex(std::optional<int> value) {
    m_lists.setSuggestionIndex(value);
}

void FilterFieldController::setHistoryIndex(std::optional<int> value) {
    m_lists.setHistoryIndex(value);
}

void FilterFieldController::setSuggestionRange(std::optional<TextRange> range) {
    m_suggestionRange = range;
    // The whole text is kept beside the range, as offsets mean nothing once the text differs.
    // currentSuggestionRange() compares the two before handing the range out.
    m_suggestionRangeText = range ? m_editor.text() : QString();
}

std::optional<TextRange> FilterFieldController::currentSuggestionRange() const {
    if (!m_suggestionRange || m_suggestionRangeText != m_editor.text())
        return std::nullopt;
    return m_suggestionRange;
}

bool FilterFieldController::withinDoublePress(
    const std::optional<std::chrono::steady_clock::time_point>& time) const {
    // The limit is exclusive: a second press 499 ms after the first counts, one at 500 ms does
    // not.
    return time && m_clock() - *time < kDoublePressInterval;
}

bool FilterFieldController::handleCommand(FilterCommand command) {
    switch (command) {
    case FilterCommand::moveUp:
        return handleMoveUp();
    case FilterCommand::moveDown:
        return handleMoveDown();
    case FilterCommand::insertNewline: {
        const QStringList items = suggestions();
        const std::optional<int> index = m_lists.suggestionIndex();
        if (listShown() && isValidIndex(index, items.size()))
            acceptSuggestion(items.at(*index));
        else if (m_bindings.onCommit)
            m_bindings.onCommit();
        // Return is consumed even when there is nothing to accept or commit, so no line break
        // reaches the filter.
        return true;
    }
    case FilterCommand::insertTab:
        return handleTab();
    case FilterCommand::moveRight: {
        const QString text = m_editor.text();
        const TextRange selection = m_editor.selection();
        // acceptCompletionHint() appends at the end of the text, so Right takes the hint only with
        // a bare caret there. Anywhere else the key keeps its usual meaning.
        if (m_editor.ghostText().isEmpty() || !m_settings.enableAutocomplete() || listShown() ||
            selection.length != 0 || selection.location != text.size())
            return false;
        acceptCompletionHint();
        return true;
    }
    case FilterCommand::cancelOperation:
        return handleCancel();
    }
    return false;
}

bool FilterFieldController::handleMoveUp() {
    if (listShown()) {
        const int count = int(suggestions().size());
        if (count == 0)
            return true;
        // An index past the end (the list shrank) counts as the end.
        const int current = std::min(m_lists.suggestionIndex().value_or(count), count);
        // With 3 items and no index, current is 3 and the last item, 2, is chosen. At item 0 the
        // choice stays put; it does not wrap.
        setSuggestionIndex(std::max(current - 1, 0));
        return true;
    }
    if (!read(m_bindings.arrowKeyHistory))
        return false;
    const int count = int(history().size());
    if (count == 0)
        return true;
    const int current = std::min(m_lists.historyIndex().value_or(count), count);
    showHistoryEntry(std::max(current - 1, 0));
    return true;
}

bool FilterFieldController::handleMoveDown() {
    if (listShown()) {
        const int count = int(suggestions().size());
        if (count == 0)
            return true;
        const int current = m_lists.suggestionIndex().value_or(-1);
        // No index counts as -1, so the first press chooses item 0. An index left at 9 when the
        // list has shrunk to 3 items is brought back to 2.
        setSuggestionIndex(std::clamp(current + 1, 0, count - 1));
        return true;
    }
    if (!read(m_bindings.arrowKeyHistory))
        return false;
    const int count = int(history().size());
    if (count == 0)
        return true;
    const std::optional<int> index = m_lists.historyIndex();
    if (!index) {
        showHistoryEntry(0);
    } else if (*index + 1 < count) {
        showHistoryEntry(std::max(*index + 1, 0));
    } else {
        // At (or, after the history shrank, past) the last entry: leave the list, keep the text.
        closeHistory();
    }
    return true;
}

// The index must lie within history(); both callers check for an empty history and clamp first.
// The entries are read once, before any write, so the text and the opened list come from the same
// copy.
void FilterFieldController::showHistoryEntry(int index) {
    const QStringList entries = history();
    setHistoryIndex(index);
    setBoundText(entries.at(index));
    m_lists.openHistory(entries);
    // setBoundText() changes only the window's side. This brings the entry into the field as an
    // outside change, which also drops a suggestion range or hint taken from the old text.
    syncWithBindings();
}

void FilterFieldController::closeHistory() {
    m_lists.closeHistory();
}

// Tab tries the open list first, then the visible hint, then a double press after a lone ".", and
// last tabComplete(). Each path but the first press on "." clears the stored time, so an unrelated
// Tab in between cannot complete a double press.
bool FilterFieldController::handleTab() {
    if (!m_settings.enableAutocomplete())
        return false;
    if (listShown()) {
        const QStringList items = suggestions();
        const std::optional<int> index = m_lists.suggestionIndex();
        if (isValidIndex(index, items.size()))
            acceptSuggestion(items.at(*index));
        else if (!items.isEmpty())
            acceptSuggestion(items.first());
        m_lastTabTime.reset();
        return true;
    }
    if (!m_editor.ghostText().isEmpty()) {
        acceptCompletionHint();
        m_lastTabTime.reset();
        return true;
    }
    const TextRange selection = m_editor.selection();
    const std::optional<FilterToken> token =
        tokenBeforeCursor(m_editor.text(), selection.location + selection.length);
    if (token && token->text == u".") {
        if (withinDoublePress(m_lastTabTime)) {
            m_lastTabTime.reset();
            openSuggestionList();
        } else {
            // A press that comes too late is not lost: it becomes the first of a new pair.
            m_lastTabTime = m_clock();
        }
        return true;
    }
    m_lastTabTime.reset();
    return tabComplete();
}

bool FilterFieldController::handleCancel() {
    if (listShown()) {
        closeSuggestionList();
        // The press that closes a list also counts as a first press, so a second Escape within the
        // interval opens the suggestions again.
        m_lastEscTime = m_clock();
        return true;
    }
    if (historyShown()) {
        closeHistory();
        m_lastEscTime = m_clock();
        return true;
    }
    if (m_settings.enableAutocomplete() && withinDoublePress(m_lastEscTime)) {
        // Cleared so that a third quick press starts a new pair.
        m_lastEscTime.reset();
        openSuggestionList();
        return true;
    }
    m_lastEscTime = m_clock();
    return false;
}

bool FilterFieldController::tabComplete() {
    const QString text = m_editor.text();
    const TextRange selection = m_editor.selection();
    const qsizetype cursor = selection.location + selection.length;
    const std::optional<FilterToken> token = tokenBeforeCursor(text, cursor);
    if (!token || token->text == u".")
        return false;
    // Tab puts in only what a hint would show, and a whole name (one picked or typed earlier)
    // shows none: Tab would turn it into another name.
    if (isWholeName(token->text, variableNames()))
        return true;
    const QStringList items = longerCandidates(*token, text, cursor, pathIndex(), variableNames());
    if (items.isEmpty())
        return true;
    qsizetype caret = 0;
    if (items.size() == 1) {
        caret = replaceWithCompletion(items.first(), rangeOf(*token));
    } else {
        const QString prefix = completionPrefix(token->text, items);
        // When the candidates share nothing beyond what is typed, inserting would change nothing,
        // so the choice goes to the user. "to" with "tostring" and "tonumber" opens the list.
        if (prefix.size() <= token->text.size()) {
            openList(items, rangeOf(*token));
            return true;
        }
        // A shared prefix is not yet a whole name, so it gets no parentheses.
        m_editor.replaceDirect(rangeOf(*token), prefix);
        caret = token->location + prefix.size();
    }
    m_editor.setSelection({caret, 0});
    // replaceDirect() gives no change report, so the window would keep the old filter without this
    // write.
    setBoundText(m_editor.text());
    return true;
}

// Returns where the caret belongs; the caller sets it and writes the bound text. An item "map"
// placed at 2 becomes "map()" and gives 2 + 3 + 1 = 6, between the parentheses.
qsizetype FilterFieldController::replaceWithCompletion(const QString& item, TextRange range) {
    if (takesArguments(item)) {
        m_editor.replaceDirect(range, item + QStringLiteral("()"));
        return range.location + item.size() + 1;
    }
    m_editor.replaceDirect(range, item);
    return range.location + item.size();
}

void FilterFieldController::acceptCompletionHint() {
    const QString hint = m_editor.ghostText();
    if (hint.isEmpty())
        return;
    // Cleared before the insertion, because the change report that follows computes a fresh hint,
    // which a later clearing would wipe out.
    m_editor.setGhostText(QString());
    m_editor.insertTyped({m_editor.text().size(), 0}, hint);
    appendCallParentheses();
}

void FilterFieldController::appendCallParentheses() {
    const qsizetype caret = m_editor.selection().location;
    const std::optional<FilterToken> token = tokenBeforeCursor(m_editor.text(), caret);
    if (!token || !takesArguments(token->text))
        return;
    m_editor.insertTyped({caret, 0}, QStringLiteral("()"));
    m_editor.setSelection({caret + 1, 0});
}

void FilterFieldController::acceptSuggestion(const QString& item) {
    std::optional<TextRange> range = currentSuggestionRange();
    // The text changed after the list was opened, so the token now at the caret is used. If there
    // is none either, the list closes and the text stays as it is.
    if (!range) {
        const std::optional<FilterToken> token =
            tokenBeforeCursor(m_editor.text(), m_editor.selection().location);
        if (token)
            range = rangeOf(*token);
    }
    if (!range) {
        closeSuggestionList();
        return;
    }
    const qsizetype caret = replaceWithCompletion(item, *range);
    m_editor.setSelection({caret, 0});
    setBoundText(m_editor.text());
    closeSuggestionList();
}

void FilterFieldController::closeSuggestionList() {
    setShowSuggestions(false);
    setSuggestionIndex(std::nullopt);
    setSuggestionRange(std::nullopt);
}

void FilterFieldController::openList(const QStringList& items, TextRange range) {
    setSuggestionRange(range);
    m_lists.openSuggestions(items, range);
}

void FilterFieldController::openSuggestionList() {
    if (!m_settings.enableAutocomplete())
        return;
    const QString text = m_editor.text();
    const TextRange selection = m_editor.selection();
    const qsizetype caret = selection.location + selection.length;
    // With no token, an empty one at the caret stands in, so an accepted item is inserted there
    // and replaces nothing.
    const FilterToken token = tokenBeforeCursor(text, caret).value_or(FilterToken{QString(), caret, 0});
    const QStringList items =
        requestedCompletionCandidates(token.text, text, caret, pathIndex(), variableNames());
    if (items.isEmpty())
        return;
    openList(items, rangeOf(token));
    m_editor.setGhostText(QString());
}

void FilterFieldController::refreshCompletionHint() {
    const QString text = m_editor.text();
    const TextRange selection = m_editor.selection();
    QString hint;
    if (m_settings.enableAutocomplete() && !listShown() && selection.length == 0 &&
        selection.location == text.size()) {
        const std::optional<FilterToken> token = tokenBeforeCursor(text, selection.location);
        // A whole name that came with a text from outside (a snippet, a history entry) is the
        // user's choice, not a start of typing: it gets no hint.
        if (!(m_textFromOutside && token && isWholeName(token->text, variableNames())))
            hint = completionHint(token ? std::optional<QString>(token->text) : std::nullopt, pathIndex(),
                                  variableNames(), text, selection.location);
    }
    if (hint != m_editor.ghostText())
        m_editor.setGhostText(hint);
}

void FilterFieldController::textDidChange() {
    m_textFromOutside = false;
    autoPairQuote();
    const QString text = m_editor.text();
    // Updated only after autoPairQuote(), which needs the text from before this edit to see what
    // was typed.
    m_lastTextForAutoPair = text;
    if (boundText() != text)
        setBoundText(text);
    // The list comes before the hint: refreshOpenList() may close it, and a hint is computed only
    // while no list is shown.
    if (listShown())
        refreshOpenList();
    refreshCompletionHint();
}

void FilterFieldController::refreshOpenList() {
    const QString text = m_editor.text();
    const TextRange selection = m_editor.selection();
    const std::optional<FilterToken> token = tokenBeforeCursor(text, selection.location);
    if (token && token->text != u".") {
        const QStringList items = longerCandidates(*token, text, selection.location + selection.length,
                                                   pathIndex(), variableNames());
        if (!items.isEmpty()) {
            openList(items, rangeOf(*token));
            return;
        }
    }
    closeSuggestionList();
}

// Typing a quote after .a gives .a" and a second quote is added behind the caret. Typing one
// before the last quote of "ab" gives "ab"" with the caret at 4; the unit at 3 is removed and the
// caret set to 4, past the closing quote.
void FilterFieldController::autoPairQuote() {
    const QString current = m_editor.text();
    if (insertedText(m_lastTextForAutoPair, current) != u"\"")
        return;
    const qsizetype e = m_editor.selection().location;
    if (e <= 0 || e > current.size() || current.at(e - 1) != u'"')
        return;
    if (e < current.size() && current.at(e) == u'"') {
        // Typed in front of a closing quote: step over it instead of adding another.
        m_editor.replaceDirect({e - 1, 1}, QString());
    } else {
        // The nested change report sees the text two code units longer and pairs nothing.
        m_editor.insertTyped({e, 0}, QStringLiteral("\""));
    }
    m_editor.setSelection({e, 0});
}

void FilterFieldController::syncWithBindings() {
    const QString bound = boundText();
    // A change that began in the field comes back equal and is skipped, which leaves the undo
    // history and the suggestion range alone.
    if (m_editor.text() != bound) {
        // Someone else changed the filter (a snippet, a history pick, the model): a range
        // taken from the old text must not be applied to the new one.
        if (listShown() || m_suggestionRange)
            closeSuggestionList();
        m_editor.replaceText(bound);
        m_lastTextForAutoPair = bound;
        m_textFromOutside = true;
        // A hint taken from the old text must not be drawn after, or accepted into, the new one.
        if (!m_editor.ghostText().isEmpty())
            m_editor.setGhostText(QString());
    }
    // Runs even when the texts agree, since the path index, the variables or the autocomplete
    // setting may have changed.
    if (m_editor.isEditing())
        refreshCompletionHint();
}

void FilterFieldController::textDidEndEditing() {
    if (!m_editor.ghostText().isEmpty())
        m_editor.setGhostText(QString());
}

void FilterFieldController::closeListsAfterEditing() {
    if (listShown())
        closeSuggestionList();
    if (historyShown())
        closeHistory();
}

void FilterFieldController::insertPath(const QString& path) {
    const QString text = m_editor.text();
    const TextRange selection = m_editor.selection();
    const std::optional<FilterToken> token = tokenBeforeCursor(text, selection.location);
    // Only a path being typed is replaced; any other word before the caret (a call, an open
    // string) stays and the path goes in at the caret.
    const TextRange range = token && isPathLikeToken(token->text) ? rangeOf(*token) : selection;
    // Goes in as typing, so textDidChange() writes the bound text. With the token .us at 4 in
    // map(.us the range is {4, 3}, and the path .user gives map(.user.
    m_editor.insertTyped(range, path);
}
