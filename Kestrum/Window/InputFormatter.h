#pragma once

#include "Cinder/JQOutcome.h"
#include "Kestrum/Model/AppSettings.h"

#include <QObject>
#include <QString>

#include <optional>

class RunRoad;
class WindowModel;

// "Format JSON": pretty-prints a window's input on the run engine, beside the window's runs but
// not one of them: no generation, no handle, nothing that Stop or a new run cancels. Its
// outcome goes to the window's status through the RunRoad.
class InputFormatter final : public QObject {
    Q_OBJECT

public:
    InputFormatter(WindowModel& model, AppSettings& settings, RunRoad& road, QObject* parent = nullptr);

    // Pretty-prints the input with the chosen engine, as one undo step.
    void formatInput();
    // The menu command, carried out only by the key window.
    void handleFormatJSON();

    // The engine "Format JSON" uses: the system jq when it is chosen and `jqPath` is an
    // executable file, otherwise (nothing) the in-process engine.
    static std::optional<QString> formatExecutable(EngineSelection engine, const QString& jqPath);

private:
    void applyFormatResult(const JQOutcome& outcome, quint64 inputVersion);

    WindowModel& m_model;
    AppSettings& m_settings;
    RunRoad& m_road;
};
