/*
 * Keeps the state of the history and suggestion lists and reports changes through signals. The
 * plain setters stay silent when the value is unchanged, while openSuggestions() always emits and
 * closes the history on its way; openHistory() leaves the suggestions as they are.
 */
#include "Kestrum/Editing/FilterListState.h"

QStringList FilterListState::historyEntries(const QStringList& history) const {
    if (!m_showHistory)
        return history;
    QStringList entries = m_openedHistory;
    // Opened with [a, b, c] and now given [d, b, a], this drops c to leave [a, b], and the loop
    // then appends d: [a, b, d].
    entries.removeIf([&](const QString& entry) { return !history.contains(entry); });
    for (const QString& entry : history)
        if (!m_openedHistory.contains(entry))
            entries.append(entry);
    return entries;
}

void FilterListState::openHistory(const QStringList& history) {
    if (m_showHistory)
        return;
    m_showHistory = true;
    m_openedHistory = history;
    emit historyShownChanged();
    emit changed();
}

void FilterListState::setHistoryIndex(std::optional<int> value) {
    if (value == m_historyIndex)
        return;
    m_historyIndex = value;
    emit changed();
}

void FilterListState::closeHistory() {
    if (m_showHistory) {
        m_showHistory = false;
        m_openedHistory.clear();
        emit historyShownChanged();
        emit changed();
    }
    // Runs even when the list was already hidden, so no highlighted row outlives it.
    setHistoryIndex(std::nullopt);
}

void FilterListState::setShowSuggestions(bool value) {
    if (value == m_showSuggestions)
        return;
    m_showSuggestions = value;
    emit changed();
}

void FilterListState::setSuggestionIndex(std::optional<int> value) {
    if (value == m_suggestionIndex)
        return;
    m_suggestionIndex = value;
    emit changed();
}

void FilterListState::openSuggestions(const QStringList& items, TextRange range) {
    closeHistory();
    m_suggestions = items;
    m_suggestionIndex = 0;
    m_suggestionsRange = range;
    m_showSuggestions = true;
    emit changed();
}
