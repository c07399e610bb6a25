#pragma once

// A document window's filter field, driven through the real ContentView around it: the window
// keeps the history and suggestion state, shows the real panels and runs on Return. Debounced
// runs wait in a manual scheduler, so only a commit runs the filter; a plain line edit stands
// after the field in the focus chain, and the field's double-press clock is the test's.
#include "Kestrum/Editing/FilterListState.h"
#include "Kestrum/Editing/FilterTextField.h"
#include "Kestrum/Editing/SuggestionListView.h"
#include "Kestrum/Model/AppSettings.h"
#include "Kestrum/Model/WindowModel.h"
#include "Kestrum/Window/ContentView.h"
#include "Kestrum/Window/HistoryAndSuggestions.h"
#include "tests/Window/TestWindow.h"
#include "tests/support/ManualScheduler.h"
#include "tests/support/TestSupport.h"

#include <QLineEdit>
#include <QTest>

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <memory>

struct FilterFieldHarness {
    WindowModel model;
    ManualScheduler scheduler;
    std::atomic<int> engineRuns = 0;
    std::unique_ptr<ContentView> view;
    FilterTextField* field = nullptr;
    QLineEdit* next = nullptr; // the control after the field in the focus chain
    std::chrono::steady_clock::time_point now{std::chrono::seconds(1000)};

    // `state`: the window as stored, as a project or the session brings it back.
    explicit FilterFieldHarness(const std::optional<WindowState>& state = std::nullopt) : model(state) {
        AppSettings& settings = AppSettings::shared();
        settings.setEnableAutocomplete(true);
        settings.setArrowKeyHistory(true);
        JQVariable limit;
        limit.name = QStringLiteral("limit");
        model.setVariables({limit});
        model.setFilterText(QString());
        model.setOutputText(QStringLiteral("restored")); // nothing runs on appearing

        view = openTestWindow(model, settings, &engineRuns, false);
        view->runRoad().setScheduler(&scheduler);
        field = view->filterField();
        field->controller().setClock([this] { return now; });
        next = new QLineEdit(view.get());
        next->setGeometry(0, 0, 80, 22);
        QWidget::setTabOrder(field, next);

        view->resize(1100, 680);
        view->show();
        view->activateWindow();
        EXPECT_TRUE(QTest::qWaitForWindowActive(view.get()));
        field->setFocus();
        EXPECT_TRUE(field->hasFocus());
    }

    QWidget* window() const { return view.get(); }
    SuggestionListView* list() const { return view->suggestionsPanel()->list(); }
    bool listShown() const { return view->suggestionsPanel()->isVisible(); }
    bool showHistory() const { return view->showHistory(); }
    std::optional<int> historyIndex() const { return view->historyIndex(); }
    TextRange openedRange() const { return view->suggestionsRange(); }
    // Return in the field with nothing to accept: the window ran the filter.
    int commits() const { return engineRuns; }

    void setShowHistory(bool shown) {
        if (shown)
            field->listState().openHistory(model.history());
        else
            field->listState().closeHistory();
    }
    void setHistoryIndex(std::optional<int> index) { field->listState().setHistoryIndex(index); }
    void setSuggestionIndex(std::optional<int> index) { field->listState().setSuggestionIndex(index); }

    void advance(std::chrono::milliseconds interval) { now += interval; }
    void type(const QString& text) { QTest::keyClicks(field, text); }
    void press(Qt::Key key, Qt::KeyboardModifiers modifiers = Qt::NoModifier) {
        QTest::keyClick(field, key, modifiers);
    }
};
