#include "Kestrum/Window/PipelineDebugRuns.h"

#include "Cinder/JQOutcome.h"
#include "Kestrum/Language/PipelineSplitter.h"
#include "Kestrum/Model/WindowModel.h"

PipelineDebugRuns::PipelineDebugRuns(WindowModel& model, CurrentGeneration currentGeneration,
                                     StartStage startStage)
    : m_model(model), m_currentGeneration(std::move(currentGeneration)), m_startStage(std::move(startStage)) {
}

void PipelineDebugRuns::runDebugStages(const RunRequest& request) {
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

void PipelineDebugRuns::performStageRun(StageRunRequest snapshot) {
    snapshot.run.filter = snapshot.stages.at(snapshot.index).filter;
    RunRequest request = snapshot.run;
    // The road lives as long as this object, and calls back only while it lives.
    m_startStage(std::move(request), [this, snapshot = std::move(snapshot)](const JQOutcome& outcome) {
        applyStageResult(outcome, snapshot);
    });
}

void PipelineDebugRuns::applyStageResult(const JQOutcome& outcome, const StageRunRequest& snapshot) {
    // A newer run, or hiding the pane, has ended this chain.
    if (snapshot.run.generation != m_currentGeneration() || snapshot.run.generation != m_stageChainGeneration)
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

void PipelineDebugRuns::setStageResult(qsizetype index, const StageResult& result) {
    if (index < 0 || index >= m_model.debugStages().size())
        return;
    QList<DebugStage> stages = m_model.debugStages();
    stages[index].result = result;
    m_model.setDebugStages(stages);
}

void PipelineDebugRuns::markStagesNotRun(qsizetype from) {
    const qsizetype count = m_model.debugStages().size();
    if (from < 0 || from >= count)
        return;
    QList<DebugStage> stages = m_model.debugStages();
    for (qsizetype index = from; index < count; ++index)
        stages[index].result = StageResult::notRun();
    m_model.setDebugStages(stages);
}

void PipelineDebugRuns::endStageChain() {
    const bool stageInFlight = m_stageChainGeneration != 0 && m_stageChainGeneration == m_currentGeneration();
    m_stageChainGeneration = 0;
    // While a chain of the current generation goes, the window's run handle is its stage's
    // (the main run has ended), so this stops the stage and nothing else.
    if (stageInFlight)
        m_model.cancelRun();
}
