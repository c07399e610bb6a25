#pragma once

#include "Kestrum/Editing/FilterFieldController.h"

#include <QLineEdit>

#include <memory>
#include <optional>

class AppSettings;
class FilterListState;
class QKeyEvent;

// The one-line jq editor of a document window. It draws a grey completion hint after the
// typed text, turns its keys into the commands of FilterFieldController, completes with Tab
// before Qt's focus chain sees it, and takes the "insertPathAtCursor" and "focusFilterField"
// commands for its own window. The window wires its state in through setBindings().
class FilterTextField : public QLineEdit {
    Q_OBJECT

public:
    explicit FilterTextField(QWidget* parent = nullptr);
    FilterTextField(AppSettings& settings, QWidget* parent = nullptr);
    ~FilterTextField() override;

    void setBindings(FilterFieldBindings bindings);
    const FilterFieldBindings& bindings() const;
    FilterFieldController& controller() { return *m_controller; }
    // The history and suggestion lists' state; the window lays out its panels from it.
    FilterListState& listState() const { return *m_lists; }

    // Re-reads the window's state and the editor font; the window calls it when its state changes.
    void syncWithWindow();

    // The completion hint drawn after the text.
    const QString& ghostText() const { return m_ghostText; }
    void setGhostText(const QString& text);

    // What the window's suggestion list needs of the field.
    void openSuggestionList() { m_controller->openSuggestionList(); }
    void acceptSuggestion(const QString& item) { m_controller->acceptSuggestion(item); }
    void closeSuggestionList() { m_controller->closeSuggestionList(); }

    // The receivers of the two application commands.
    void handleInsertPath(const QString& path);
    void handleFocusFilterField();

signals:
    // An edit would have made the text longer than the longest filter, and was refused whole.
    void longTextRefused();

protected:
    bool event(QEvent* event) override;
    void paintEvent(QPaintEvent* event) override;
    void focusOutEvent(QFocusEvent* event) override;

private:
    FilterEditor makeEditor();
    // The command a key press stands for, if any.
    static std::optional<FilterCommand> commandForKey(const QKeyEvent& event);
    bool isForceOpenChord(const QKeyEvent& event) const;
    void applyEditorFont();
    void select(TextRange range);
    void replaceRange(TextRange range, const QString& text);

    AppSettings& m_settings;
    FilterListState* m_lists;
    std::unique_ptr<FilterFieldController> m_controller;
    QString m_ghostText;
    // Set while the field replaces text that must not count as the user's edit.
    bool m_replacingDirectly = false;
};
