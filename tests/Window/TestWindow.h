#pragma once

#include "Kestrum/Model/AppSettings.h"
#include "Kestrum/Model/KeyWindowTracker.h"
#include "Kestrum/Model/WindowModel.h"
#include "Kestrum/Platform/PreferenceStore.h"
#include "Kestrum/Window/ContentView.h"
#include "Kestrum/Window/RunRoad.h"
#include "tests/support/TestSupport.h"

#include <gtest/gtest.h>

#include <QTest>

#include <atomic>
#include <memory>

// Settings over a private preference file, on a machine of 8 GiB.
inline std::unique_ptr<AppSettings> makeTestSettings() {
    return std::make_unique<AppSettings>(
        std::make_unique<QSettings>(testsupport::scratchDir() + "/prefs.json", PreferenceStore::jsonFormat()),
        8LL << 30);
}

// A document window's root view. With `engineRuns`, runs only count themselves and echo their
// filter, inline; `shown` puts the view on screen and waits until it is active.
inline std::unique_ptr<ContentView> openTestWindow(WindowModel& model, AppSettings& settings,
                                                   std::atomic<int>* engineRuns, bool shown) {
    auto view = std::make_unique<ContentView>(model, settings);
    if (engineRuns) {
        view->runRoad().setEngine([engineRuns](const RunRequest& request, const JQStartedCallback&) {
            ++*engineRuns;
            return JQOutcome::success(request.filter);
        });
        view->runRoad().setBackground([](std::function<void()> work) { work(); });
    }
    if (shown) {
        view->resize(1100, 680);
        view->show();
        view->activateWindow();
        EXPECT_TRUE(QTest::qWaitForWindowActive(view.get()));
    }
    return view;
}

// A shown window for the tests of menu commands. It does not run by itself: automatic runs are
// off, so no run's status comes between a command and its own, and it has output, so it does
// not run on appearing. It stops being the key window when it goes.
struct CommandTestWindow {
    explicit CommandTestWindow(const QString& input = {}) {
        settings.setAutoRun(false);
        if (!input.isEmpty())
            model.setJsonInput(input);
        model.setOutputText("previous output");
        view = openTestWindow(model, settings, nullptr, true);
    }
    ~CommandTestWindow() {
        KeyWindowTracker::shared().setKeyModel(nullptr);
        KeyWindowTracker::shared().setKeyModelID(std::nullopt);
    }
    void makeKey() {
        KeyWindowTracker::shared().setKeyModel(&model);
        KeyWindowTracker::shared().setKeyModelID(model.id());
    }
    QString status() const { return view->runRoad().statusText(); }
    bool statusIsError() const { return view->runRoad().isStatusError(); }

    WindowModel model;
    std::unique_ptr<AppSettings> settingsOwner = makeTestSettings();
    AppSettings& settings = *settingsOwner;
    std::unique_ptr<ContentView> view;
};
