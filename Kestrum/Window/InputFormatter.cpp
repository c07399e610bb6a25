/*
 * Pretty-prints the window's input by running it through the filter "." and puts the result back
 * in place of the input. formatInput takes the text and its version together into a request for
 * the run pool, and applyFormatResult receives the outcome. The user can go on editing in between,
 * so the version taken at the start decides whether the result may still replace the text. Blank
 * input, an error or an edit made meanwhile leaves the input as it is and shows in the road's
 * status.
 */
#include "Kestrum/Window/InputFormatter.h"

#include "Cinder/CLIEngine.h"
#include "Groundwork/BackgroundWork.h"
#include "Kestrum/Model/AppCommands.h"
#include "Kestrum/Model/KeyWindowTracker.h"
#include "Kestrum/Model/WindowModel.h"
#include "Kestrum/Platform/ThreadPools.h"
#include "Kestrum/Window/RunRoad.h"

#include <QFileInfo>
#include <QThreadPool>

namespace {

// Format JSON prints like jq's defaults, whatever the window's own options are.
JQOptions formatOptions() {
    return JQOptions{false, false, false, IndentStyle::spaces(2), InputMode::json, {}};
}

} // namespace

InputFormatter::InputFormatter(WindowModel& model, AppSettings& settings, RunRoad& road, QObject* parent)
    : QObject(parent), m_model(model), m_settings(settings), m_road(road) {
    connect(&AppCommands::shared(), &AppCommands::formatJSON, this, &InputFormatter::handleFormatJSON);
}

void InputFormatter::handleFormatJSON() {
    // The command reaches the formatter of every open window, so without this check one menu
    // choice would format them all.
    if (KeyWindowTracker::shared().isKey(m_model.id()))
        formatInput();
}

std::optional<QString> InputFormatter::formatExecutable(EngineSelection engine, const QString& jqPath) {
    if (engine != EngineSelection{EngineSelection::appleJQ})
        return std::nullopt;
    // With no path, performRun takes its in-process branch, so a missing jq does not stop
    // formatting.
    const QFileInfo jq(jqPath);
    if (!jq.isFile() || !jq.isExecutable())
        return std::nullopt;
    return jqPath;
}

void InputFormatter::formatInput() {
    const QByteArray input = m_model.jsonInputUtf8();
    if (isBlankInput(input)) {
        m_road.setStatus(QStringLiteral("Nothing to format"), true);
        return;
    }
    RunRequest request;
    request.filter = QStringLiteral(".");
    request.input = input;
    request.jqExecutable = formatExecutable(m_settings.engine(), CLIEngine::appleJQPath());
    request.options = formatOptions();
    // The version also goes to performRun, which passes it on with the temporary file or the
    // document cache.
    request.inputVersion = m_model.jsonInputVersion();
    if (usesDocumentCache(m_model.jsonInputByteCount()))
        request.documentCache = m_model.libjqDocumentCache();
    request.inputTempFile = m_model.inputTempFileSlot();
    // On the run pool; the outcome is dropped when the window is gone by then.
    runInBackground(
        ThreadPools::runPool(), this,
        [request] { return RunRoad::performRun(request, [](std::shared_ptr<JQRunHandle>) {}); },
        [this, version = request.inputVersion](const JQOutcome& outcome) {
            applyFormatResult(outcome, version);
        });
}

void InputFormatter::applyFormatResult(const JQOutcome& outcome, quint64 inputVersion) {
    if (outcome.isCancelled())
        return;
    // Checked before the error branch, so a syntax error in text that has since been edited is not
    // reported.
    if (inputVersion != m_model.jsonInputVersion()) {
        // An edit made meanwhile wins; a second format of the same text has nothing left to do.
        if (outcome.isSuccess() && outcome.text == m_model.jsonInput())
            m_road.setStatus(QString(), false);
        else
            m_road.setStatus(QStringLiteral("Input changed while formatting"), true);
        return;
    }
    if (outcome.isError()) {
        // Only the first line of the message goes to the status: "a\nb" shows as "Cannot format:
        // a".
        m_road.setStatus(QStringLiteral("Cannot format: ") + outcome.text.section(QLatin1Char('\n'), 0, 0),
                         true);
        return;
    }
    m_model.replaceInput(outcome.text, QStringLiteral("Format JSON"));
    m_road.setStatus(QString(), false);
}
