#pragma once

#include "Cinder/InputMode.h"

#include <QPointer>
#include <QUuid>
#include <QWidget>

#include <functional>

class QAbstractButton;
class QButtonGroup;
class QCheckBox;
class QLabel;
class QScrollArea;
class QToolButton;
class QVBoxLayout;
class VariableRow;
class WindowModel;

// The jq options form of one window: output switches, indentation, input mode and variables.
// It edits the model in place and keeps no copy of its own. After each change of one of the
// five options (compact, raw, sort keys, indent, input mode), whoever made it, it calls
// `onChange` while it is on screen; variable edits call nothing.
//
// When several forms on screen show the same model (the window's popover and the options
// palette), a change is handed to only one of them: both hosts' callbacks rerun the same
// window's filter, which must run once per change.
class OptionsPopover : public QWidget {
    Q_OBJECT
public:
    // `flexible` false: exactly 420 wide, variables list at most 130 high (the toolbar popover);
    // true: at least 420 wide and the variables list grows (the palette).
    OptionsPopover(WindowModel* model, std::function<void()> onChange, bool flexible,
                   QWidget* parent = nullptr);
    ~OptionsPopover() override;

    WindowModel* model() const;

    // Appends a new variable: new id, empty name, kind string, empty value.
    void addVariable();
    // Removes every variable with this id.
    void removeVariable(const QUuid& id);

    // The help line under the input mode control.
    static QString modeHelp(InputMode mode);

    QCheckBox* compactCheckBox() const { return m_compact; }
    QCheckBox* rawCheckBox() const { return m_raw; }
    QCheckBox* sortKeysCheckBox() const { return m_sortKeys; }
    // Segments in order: "2 spaces", "4 spaces", "Tab".
    QButtonGroup* indentControl() const { return m_indentGroup; }
    // One segment per input mode, in the order of kAllInputModes.
    QButtonGroup* inputModeControl() const { return m_modeGroup; }
    QLabel* modeHelpLabel() const { return m_modeHelp; }
    QLabel* emptyVariablesLabel() const { return m_emptyVariables; }
    QScrollArea* variablesArea() const { return m_variablesArea; }
    QToolButton* addVariableButton() const { return m_addVariable; }
    // The rows in the order of the model's variables.
    const QList<VariableRow*>& rows() const { return m_rows; }

private:
    void showOptions();
    void showVariables();
    void fitVariablesArea();

    QPointer<WindowModel> m_model;
    std::function<void()> m_onChange;
    bool m_flexible;
    QCheckBox* m_compact;
    QCheckBox* m_raw;
    QCheckBox* m_sortKeys;
    QButtonGroup* m_indentGroup;
    QButtonGroup* m_modeGroup;
    QLabel* m_modeHelp;
    QScrollArea* m_variablesArea;
    QWidget* m_variablesContent;
    QVBoxLayout* m_variablesLayout;
    QLabel* m_emptyVariables;
    QToolButton* m_addVariable;
    QList<VariableRow*> m_rows;
    QPointer<QObject> m_relay;
};
