#pragma once

#include "Kestrum/Editing/FilterFieldController.h"

#include <QObject>
#include <QStringList>

#include <optional>

// The filter field's history and suggestion lists as the window shows them: whether each is
// shown, the highlighted row, the suggestions and the range of the filter that a chosen item
// replaces. The field owns it and its controller writes it; the window only reads it to lay
// out the panels, so nothing written here comes back to the field.
class FilterListState final : public QObject {
    Q_OBJECT

public:
    using QObject::QObject;

    bool showHistory() const { return m_showHistory; }
    std::optional<int> historyIndex() const { return m_historyIndex; }
    bool showSuggestions() const { return m_showSuggestions; }
    const QStringList& suggestions() const { return m_suggestions; }
    std::optional<int> suggestionIndex() const { return m_suggestionIndex; }
    TextRange suggestionsRange() const { return m_suggestionsRange; }

    // The entries the history list shows and the keys walk, of the window's `history` (newest
    // first): while the list is open, the entries it opened with in their order, less those
    // removed since, then any the history gained since. A run of an entry puts it first in the
    // window's history, and the list must not change under the keys.
    QStringList historyEntries(const QStringList& history) const;
    // Shows the history list over the window's `history`; an open list keeps its entries.
    void openHistory(const QStringList& history);
    void setHistoryIndex(std::optional<int> value);
    // Hides the history list and leaves its entries.
    void closeHistory();
    void setShowSuggestions(bool value);
    void setSuggestionIndex(std::optional<int> value);
    // Hides the history, shows `items` with the first selected; a chosen item replaces `range`.
    void openSuggestions(const QStringList& items, TextRange range);

signals:
    // Whether the history list is requested: the filter bar's history button follows it.
    void historyShownChanged();
    // Any change of the lists.
    void changed();

private:
    bool m_showHistory = false;
    QStringList m_openedHistory;
    std::optional<int> m_historyIndex;
    bool m_showSuggestions = false;
    QStringList m_suggestions;
    std::optional<int> m_suggestionIndex;
    TextRange m_suggestionsRange;
};
