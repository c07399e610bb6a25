#include "Kestrum/Window/ValidityCheck.h"

#include "Groundwork/MainThreadReturn.h"
#include "Kestrum/Language/InputValidity.h"
#include "Kestrum/Model/AppSettings.h"
#include "Kestrum/Model/Utf8Size.h"
#include "Kestrum/Model/WindowModel.h"
#include "Kestrum/Platform/ThreadPools.h"

#include <QThreadPool>

#include <algorithm>

ValidityWorkspace::ValidityWorkspace() : reader(std::make_unique<JSONDocumentReader>()) {}
ValidityWorkspace::~ValidityWorkspace() = default;

ValidityCheckResult performValidityCheck(const QByteArray& text, qint64 sampleSize, quint64 inputVersion,
                                         InputMode inputMode, ValidityWorkspace* workspace) {
    std::unique_lock<std::mutex> lock;
    if (workspace)
        lock = std::unique_lock(workspace->mutex, std::try_to_lock);
    if (lock.owns_lock())
        ++workspace->checksRead;
    ValiditySummary summary =
        summarizeValidity(text, sampleSize, lock.owns_lock() ? workspace->reader.get() : nullptr);
    if (lock.owns_lock())
        lock.unlock();
    // The index is made into texts and its schema tree built here, so the main thread only
    // stores them.
    QStringList pathIndex = buildPathIndex(summary.documents);
    auto schemaTree = std::make_shared<const QList<SchemaNode>>(buildSchemaTree(pathIndex));
    return {text,
            inputVersion,
            inputMode,
            std::move(summary.validity),
            std::move(pathIndex),
            std::move(schemaTree)};
}

ValidityChecker::ValidityChecker(WindowModel& model, AppSettings& settings, QObject* parent)
    : QObject(parent), m_model(model), m_settings(settings),
      m_background([](std::function<void()> work) { ThreadPools::utilityPool().start(std::move(work)); }) {}

ValidityChecker::~ValidityChecker() {
    cancelPending();
}

bool ValidityChecker::isInputChecked() const {
    return m_model.jsonInputByteCount() <= kLargeTextByteLimit || m_model.hugeFileOverride();
}

void ValidityChecker::cancelPending() {
    if (m_pending) {
        m_pending();
        m_pending = nullptr;
    }
}

void ValidityChecker::scheduleValidityCheck() {
    cancelPending();
    if (isInputChecked()) {
        if (m_model.inputMode() == InputMode::json) {
            // The text is taken when the check starts, not per edit: typing hands the model a
            // reader of the input pane, and a burst of keys then takes one copy, on the check's
            // own thread.
            m_pending = m_scheduler->schedule(kDelayMs, [this, sampleSize = m_settings.arraySampleSize(),
                                                         version = m_model.jsonInputVersion()] {
                m_pending = nullptr;
                const MainThreadReturn<ValidityChecker> back(this);
                m_background([back, read = m_model.jsonInputReader(), sampleSize, version,
                              workspace = m_workspace] {
                    ValidityCheckResult result =
                        performValidityCheck(read(), sampleSize, version, InputMode::json, workspace.get());
                    back.deliver([result = std::move(result)](ValidityChecker& checker) {
                        checker.applyValidity(result);
                    });
                });
            });
            return;
        }
    } else if (m_model.jsonValidity().kind != JSONValidity::Kind::skipped) {
        m_model.setJsonValidity(JSONValidity::skipped());
    }
    if (!m_model.pathIndex().isEmpty())
        m_model.setPathIndex({});
}

void ValidityChecker::applyValidity(const ValidityCheckResult& result) {
    // A check that lands after the mode changed, or once the input has grown past the
    // threshold without the override, is stale even when the text is the same.
    if (result.inputMode != m_model.inputMode() || !isInputChecked())
        return;
    if (result.inputVersion != m_model.jsonInputVersion()) {
        // A text from the pane under a newer version means the pane was edited since the check
        // began: that edit has scheduled a newer check, and reading the pane here would copy or
        // compare the whole text between two keystrokes.
        if (m_model.isJsonInputFromPane())
            return;
        // The version rises with every assignment; only a different text makes the result stale.
        const QByteArray current = m_model.jsonInputUtf8();
        const bool sameBytes = current.size() == result.text.size() &&
                               (current.constData() == result.text.constData() || current == result.text);
        if (!sameBytes)
            return;
    }
    m_model.setJsonValidity(result.validity);
    m_model.setPathIndex(result.pathIndex, result.schemaTree);
}
