#include "Kestrum/Editing/FilterListState.h"

void FilterListState::setShowHistory(bool value) {
    if (value == m_showHistory)
        return;
    m_showHistory = value;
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
    setShowHistory(false);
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
