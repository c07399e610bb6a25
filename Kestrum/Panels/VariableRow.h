#pragma once

#include "Cinder/JQVariable.h"

#include <QColor>
#include <QPointer>
#include <QUuid>
#include <QWidget>

#include <functional>

class FilePathField;
class QComboBox;
class QLineEdit;
class QToolButton;
class WindowModel;

// One variable of the options form: name, kind, value (a text field, or a path picker for the
// file kinds) and a remove button. Every edit is written straight into the model's list,
// addressed by the variable's id, so a row never edits a variable other than its own.
class VariableRow : public QWidget {
    Q_OBJECT
public:
    VariableRow(WindowModel* model, const QUuid& variableID, std::function<void()> onDelete,
                QWidget* parent = nullptr);

    const QUuid& variableID() const { return m_variableID; }
    // Shows `variable` (this row's variable as the model holds it). Fields that already show
    // the model's text are left alone, so the one being typed in keeps its caret.
    void display(const JQVariable& variable);

    QColor nameColor() const;
    QString nameHelp() const;
    QColor valueColor() const;
    QString valueHelp() const;

    QLineEdit* nameField() const { return m_nameField; }
    QComboBox* kindPopup() const { return m_kindPopup; }
    QLineEdit* valueField() const { return m_valueField; }
    FilePathField* pathField() const { return m_pathField; }
    QToolButton* removeButton() const { return m_removeButton; }

private:
    // Applies `edit` to this row's variable in the model (nothing when it is gone).
    static void editVariable(const QPointer<WindowModel>& model, const QUuid& id,
                             const std::function<void(JQVariable&)>& edit);

    QPointer<WindowModel> m_model;
    QUuid m_variableID;
    JQVariable m_shown;
    QLineEdit* m_nameField;
    QComboBox* m_kindPopup;
    QLineEdit* m_valueField;
    FilePathField* m_pathField;
    QToolButton* m_removeButton;
};
