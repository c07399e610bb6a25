/*
 * Connects a filter field to a model, a suggestion list and a few plain members, then lets a test
 * drive it with simulated keys and a hand-moved clock. The field reads and writes that state
 * through the bound lambdas, and a filter text change in the model comes back to it through
 * syncWithWindow. The lambdas capture this, so the harness has to stay at one address for as long
 * as the field uses them.
 */
#pragma once

// A stand-in for the document window around a filter field: the filter text and history live
// in a real WindowModel, the suggestion list is the real SuggestionListView, and the window's
// side of opening the list and committing is done as the document window will do it.
#include "Kestrum/Editing/FilterTextField.h"
#include "Kestrum/Editing/SuggestionListView.h"
#include "Kestrum/Model/AppSettings.h"
#include "Kestrum/Model/WindowModel.h"
#include "tests/support/TestSupport.h"

#include <QLineEdit>
#include <QTest>
#include <QVBoxLayout>
#include <QWidget>

#include <gtest/gtest.h>

#include <chrono>
#include <ostream>

struct FilterFieldHarness {
    QWidget window;
    WindowModel model;
    FilterTextField* field = new FilterTextField(&window);
    QLineEdit* next = new QLineEdit(&window); // the control after the field in the focus chain
    SuggestionListView* list = new SuggestionListView(&window);

    // The bindings read these at call time, so a test can change one between key presses.
    // openedRange keeps the last opened range even after the list is hidden.
    std::optional<int> historyIndex;
    bool showHistory = false;
    bool arrowKeyHistory = true;
    std::optional<TextRange> openedRange;
    int commits = 0;
    std::chrono::steady_clock::time_point now{std::chrono::seconds(1000)};

    // Autocomplete is switched on in the shared settings and is not restored here, so it outlasts
    // the harness.
    FilterFieldHarness() {
        AppSettings::shared().setEnableAutocomplete(true);
        auto* layout = new QVBoxLayout(&window);
        layout->addWidget(field);
        layout->addWidget(list);
        layout->addWidget(next);
        list->hide();
        model.setFilterText(QString());

        // List visibility is read with isHidden, the list's own state; isVisible would also be
        // false whenever the window is not shown.
        FilterFieldBindings b;
        b.modelID = model.id();
        b.text = [this] { return model.filterText(); };
        b.setText = [this](const QString& text) { model.setFilterText(text); };
        b.historyIndex = [this] { return historyIndex; };
        b.setHistoryIndex = [this](std::optional<int> index) { historyIndex = index; };
        b.showHistory = [this] { return showHistory; };
        b.setShowHistory = [this](bool shown) { showHistory = shown; };
        b.history = [this] { return model.history(); };
        b.arrowKeyHistory = [this] { return arrowKeyHistory; };
        b.pathIndex = [this] { return model.pathIndex(); };
        b.variableNames = [] { return QStringList{QStringLiteral("$limit")}; };
        b.showSuggestions = [this] { return !list->isHidden(); };
        b.setShowSuggestions = [this](bool shown) { list->setVisible(shown); };
        b.suggestionIndex = [this] { return list->selectedIndex(); };
        b.setSuggestionIndex = [this](std::optional<int> index) { list->setSelectedIndex(index); };
        b.suggestions = [this] { return list->items(); };
        // The items go in before row 0 is selected, so the index refers to the new list.
        b.onOpenSuggestions = [this](const QStringList& items, qsizetype location, qsizetype length) {
            showHistory = false;
            historyIndex.reset();
            list->setItems(items);
            list->setSelectedIndex(0);
            openedRange = TextRange{location, length};
            list->show();
        };
        // A commit is only counted and closes the history; the suggestion list is left as it is.
        b.onCommit = [this] {
            showHistory = false;
            ++commits;
        };
        field->setBindings(std::move(b));
        field->controller().setClock([this] { return now; });
        QObject::connect(&model, &WindowModel::filterTextChanged, field, [this] { field->syncWithWindow(); });
        QObject::connect(list, &SuggestionListView::itemChosen, field, &FilterTextField::acceptSuggestion);

        // A widget has keyboard focus only in the active window, so activation is awaited before
        // setFocus.
        window.show();
        window.activateWindow();
        EXPECT_TRUE(QTest::qWaitForWindowActive(&window));
        field->setFocus();
        EXPECT_TRUE(field->hasFocus());
    }

    // Moves time without sleeping: from the initial 1000 s, advancing 500 ms makes the
    // controller's clock return 1000.5 s.
    void advance(std::chrono::milliseconds interval) { now += interval; }
    bool listShown() const { return !list->isHidden(); }
    void type(const QString& text) { QTest::keyClicks(field, text); }
    void press(Qt::Key key, Qt::KeyboardModifiers modifiers = Qt::NoModifier) {
        QTest::keyClick(field, key, modifiers);
    }
};
