#pragma once

#include <QWidget>

class QLabel;
class QLineEdit;
class QsciScintilla;

// The find bar above a pane: searches the pane's text as the user types, case-insensitively,
// wrapping around at either end.
class FindBar : public QWidget {
    Q_OBJECT
public:
    // The find actions the Find menu items send to the focused pane, numbered as the
    // platform's find panel numbers them.
    enum class Action {
        showFindInterface = 1,
        next = 2,
        previous = 3,
        setFindString = 7,
    };

    FindBar(QsciScintilla* textView, QWidget* parent = nullptr);

    void perform(Action action);

    // Shows the bar with the search field focused and its text selected.
    void showBar();
    void hideBar();
    // Selects the next or previous match; false when there is none.
    bool findNext();
    bool findPrevious();
    QLineEdit* searchField() const { return m_field; }

protected:
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    bool find(bool forward, bool fromSelectionStart);
    void showResult(bool found);

    QsciScintilla* m_textView;
    QLineEdit* m_field;
    QLabel* m_status;
};
