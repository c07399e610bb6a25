#pragma once

#include "Cinder/CLIEngine.h"
#include "Kestrum/Window/RunRoad.h"

#include <QCoreApplication>
#include <QFile>
#include <QString>

#include <atomic>
#include <functional>
#include <memory>
#include <vector>

// A run's handle that only counts how often it was cancelled.
class CountingHandle final : public JQRunHandle {
public:
    void cancel() override { ++cancels; }
    std::atomic<int> cancels{0};
};

// The engine choices a run can take on this machine: in process always, the system jq where it
// is installed.
inline std::vector<QString> enginesHere() {
    std::vector<QString> engines = {QStringLiteral("libjq")};
    if (QFile::exists(CLIEngine::appleJQPath()))
        engines.push_back(QStringLiteral("cli-apple"));
    return engines;
}

inline void processEvents() {
    for (int i = 0; i < 3; ++i)
        QCoreApplication::processEvents();
}

// Stands in for a run road's background and engine. Background work waits in a list until
// the test runs it, in any order; the engine records each request, hands out a counting
// handle and answers with `outcomeFor` (with a cancelled outcome for a run cancelled before it
// started, when `answersCancelledRuns`).
struct RecordingRuns {
    void attach(RunRoad& road) {
        road.setBackground([this](std::function<void()> work) { background.push_back(std::move(work)); });
        road.setEngine([this](const RunRequest& request, const JQStartedCallback& onStarted) {
            requests.push_back(request);
            auto handle = std::make_shared<CountingHandle>();
            handles.push_back(handle);
            onStarted(handle);
            if (answersCancelledRuns && request.cancelled->load())
                return JQOutcome::cancelled();
            return outcomeFor(request);
        });
    }

    bool answersCancelledRuns = false;
    std::function<JQOutcome(const RunRequest&)> outcomeFor = [](const RunRequest& request) {
        return JQOutcome::success("ran " + request.filter);
    };
    std::vector<std::function<void()>> background;
    std::vector<RunRequest> requests;
    std::vector<std::shared_ptr<CountingHandle>> handles;
};
