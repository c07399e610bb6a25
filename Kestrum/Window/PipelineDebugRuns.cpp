// The pipeline debugger's stage runs: after an applied run, each cumulative stage of its
// filter runs on the same input, options and engine rules, one after another.
#include "Kestrum/Editing/PipelineSplitter.h"
#include "Kestrum/Model/WindowModel.h"
#include "Kestrum/Window/RunRoad.h"

void RunRoad::runDebugStages(const RunRequest& request) {
    // Split from the run's own filter, not the field's text now: with auto-run off the field
    // may already hold an edit that this output does not come from.
    const QList<PipelineStage> stages = splitPipeline(request.fieldFilter);
    if (stages.isEmpty()) {
        m_stageChainGeneration = 0;
        m_model.setDebugStages({});
        return;
    }
    QList<DebugStage> pending;
    pending.reserve(stages.size());
    for (const PipelineStage& stage : stages)
        pending.append({stage, StageResult::pending()});
    m_model.setDebugStages(pending);

    StageRunRequest snapshot;
    snapshot.run = request;
    snapshot.stages = stages;
    snapshot.index = 0;
    m_stageChainGeneration = request.generation;
    performStageRun(std::move(snapshot));
}

void RunRoad::runStagesOfShownOutput() {
    const QByteArray input = m_model.jsonInputUtf8();
    if (isBlankInput(input))
        return;
    // Stages are not stored with a window: a window that shows a stored output without running
    // explains it with the stages of its filter on its input, as a run would have left them.
    // They carry a generation of their own, so any run started meanwhile drops them.
    RunRequest request = requestForWindow(input);
    request.generation = ++m_runGeneration;
    runDebugStages(request);
}

void RunRoad::performStageRun(StageRunRequest snapshot) {
    RunRequest& run = snapshot.run;
    run.filter = snapshot.stages.at(snapshot.index).filter;
    // The stored engine setting and the input's size may have changed since the last stage.
    chooseEngine(run);
    run.startedAt = std::chrono::steady_clock::now();
    // Each stage can be stopped on its own, also before its handle arrives.
    run.cancelled = std::make_shared<std::atomic<bool>>(false);
    m_currentCancelled = run.cancelled;
    RunRequest request = run;
    submit(std::move(request), [snapshot = std::move(snapshot)](RunRoad& road, const JQOutcome& outcome) {
        road.applyStageResult(outcome, snapshot);
    });
}

void RunRoad::applyStageResult(const JQOutcome& outcome, const StageRunRequest& snapshot) {
    // A newer run, or hiding the pane, has ended this chain.
    if (snapshot.run.generation != m_runGeneration || snapshot.run.generation != m_stageChainGeneration)
        return;
    m_model.setRunningHandle(nullptr);
    const qsizetype next = snapshot.index + 1;
    switch (outcome.kind) {
    case JQOutcome::Kind::success:
        setStageResult(snapshot.index, StageResult::success(outcome.text));
        if (next >= snapshot.stages.size()) {
            m_stageChainGeneration = 0;
            return;
        }
        {
            StageRunRequest following = snapshot;
            following.index = next;
            performStageRun(std::move(following));
        }
        return;
    case JQOutcome::Kind::error:
        setStageResult(snapshot.index, StageResult::error(outcome.text));
        break;
    case JQOutcome::Kind::cancelled:
        setStageResult(snapshot.index, StageResult::cancelled());
        break;
    }
    markStagesNotRun(next);
    m_stageChainGeneration = 0;
}

void RunRoad::setStageResult(qsizetype index, const StageResult& result) {
    if (index < 0 || index >= m_model.debugStages().size())
        return;
    QList<DebugStage> stages = m_model.debugStages();
    stages[index].result = result;
    m_model.setDebugStages(stages);
}

void RunRoad::markStagesNotRun(qsizetype from) {
    const qsizetype count = m_model.debugStages().size();
    if (from < 0 || from >= count)
        return;
    QList<DebugStage> stages = m_model.debugStages();
    for (qsizetype index = from; index < count; ++index)
        stages[index].result = StageResult::notRun();
    m_model.setDebugStages(stages);
}

void RunRoad::endStageChain() {
    const bool stageInFlight = m_stageChainGeneration != 0 && m_stageChainGeneration == m_runGeneration;
    m_stageChainGeneration = 0;
    // While a chain of the current generation goes, the window's run handle is its stage's
    // (the main run has ended), so this stops the stage and nothing else.
    if (stageInFlight)
        m_model.cancelRun();
}
