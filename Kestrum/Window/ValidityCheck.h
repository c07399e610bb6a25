#pragma once

#include "Cinder/InputMode.h"
#include "Groundwork/DelayScheduler.h"
#include "Kestrum/Language/SchemaTree.h"
#include "Kestrum/Model/WindowState.h"

#include <QByteArray>
#include <QObject>
#include <QStringList>

#include <functional>
#include <memory>
#include <mutex>

class AppSettings;
class WindowModel;

// The result of one validity check, tagged with what it examined.
struct ValidityCheckResult {
    QByteArray text; // UTF-8
    quint64 inputVersion = 0;
    InputMode inputMode = InputMode::json;
    JSONValidity validity;
    QStringList pathIndex;
    // The schema tree of `pathIndex`, built with it off the main thread.
    std::shared_ptr<const QList<SchemaNode>> schemaTree;
};

class JSONDocumentReader;

// A window's reader, kept between its checks so that checking the input again after an edit
// reuses its buffers. A check that finds it busy (an older check still running) reads with
// a reader of its own.
struct ValidityWorkspace {
    ValidityWorkspace();
    ~ValidityWorkspace();
    std::mutex mutex;
    std::unique_ptr<JSONDocumentReader> reader;
    // How many checks have read with `reader` (under `mutex`).
    quint64 checksRead = 0;
};

// The validity and path index of `text`, read once (background, utility priority).
ValidityCheckResult performValidityCheck(const QByteArray& text, qint64 sampleSize, quint64 inputVersion,
                                         InputMode inputMode, ValidityWorkspace* workspace = nullptr);

// Keeps a document window's validity and path index up to date: 0.3 s after the last trigger
// the input is read on the utility pool, and the result is applied on the main thread only if
// the window still holds that input in the JSON input mode. Main thread.
class ValidityChecker : public QObject {
    Q_OBJECT

public:
    // Runs work off the main thread.
    using Background = std::function<void(std::function<void()>)>;

    static constexpr int kDelayMs = 300;

    ValidityChecker(WindowModel& model, AppSettings& settings, QObject* parent = nullptr);
    ~ValidityChecker() override;

    // Test seams: the delay and the background pool.
    void setScheduler(DelayScheduler* scheduler) { m_scheduler = scheduler; }
    void setBackground(Background background) { m_background = std::move(background); }

    // Whether the input is checked: at most 20,000,000 bytes, or the override set.
    bool isInputChecked() const;
    // Cancels the pending check and schedules a new one, or settles the result at once (not
    // JSON: the path index empties; too large: `skipped`).
    void scheduleValidityCheck();
    bool hasPendingCheck() const { return bool(m_pending); }
    const std::shared_ptr<ValidityWorkspace>& workspace() const { return m_workspace; }
    void applyValidity(const ValidityCheckResult& result);

private:
    void cancelPending();

    WindowModel& m_model;
    AppSettings& m_settings;
    Background m_background;
    TimerDelayScheduler m_timerScheduler{this};
    DelayScheduler* m_scheduler = &m_timerScheduler;
    DelayScheduler::Cancel m_pending;
    std::shared_ptr<ValidityWorkspace> m_workspace = std::make_shared<ValidityWorkspace>();
};
