#pragma once

#include "Kestrum/Model/PipelineStage.h"
#include "Kestrum/Window/RunRoad.h"

#include <QList>

#include <functional>

struct JQOutcome;
struct StageResult;
class WindowModel;

// One debugger stage run: the applied run's input, options, version and generation with the
// stage's cumulative filter as `run.filter`, the chain's stages as split when it started, and
// the index of the stage. The engine and document cache are chosen anew for every stage.
struct StageRunRequest {
    RunRequest run;
    QList<PipelineStage> stages;
    qsizetype index = 0;
};

// The pipeline debugger's stage runs: after an applied run, each cumulative stage of its
// filter runs on the same input, options and engine rules, one after another, and its result
// goes to the window's debug stages. Owned by the window's run road. Main thread.
class PipelineDebugRuns {
public:
    // Starts one stage's run on the road's engine rules; `apply` gets its outcome on the main
    // thread while the road lives.
    using StartStage = std::function<void(RunRequest, std::function<void(const JQOutcome&)>)>;
    // The road's newest run generation: a chain of an older one has ended.
    using CurrentGeneration = std::function<quint64()>;

    PipelineDebugRuns(WindowModel& model, CurrentGeneration currentGeneration, StartStage startStage);

    // The debugger's stages of an applied run, one after another on the same engine rules.
    void runDebugStages(const RunRequest& request);
    // Hiding the pane stops the stage in flight and ends its chain.
    void endStageChain();

private:
    void performStageRun(StageRunRequest snapshot);
    void applyStageResult(const JQOutcome& outcome, const StageRunRequest& snapshot);
    void setStageResult(qsizetype index, const StageResult& result);
    void markStagesNotRun(qsizetype from);

    WindowModel& m_model;
    CurrentGeneration m_currentGeneration;
    StartStage m_startStage;
    // The generation whose stage chain is going (0: none).
    quint64 m_stageChainGeneration = 0;
};
