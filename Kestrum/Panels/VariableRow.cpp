/*
 * Builds one editing row and carries its values both ways between widgets and model. User input
 * goes through editVariable(), which changes a copy of the model's list and hands the whole list
 * back; display() puts a variable into the widgets and keeps it in m_shown, from which the colours
 * and tooltips are worked out. An edit does not touch m_shown, so the warning marks change once
 * the variable is displayed again.
 */
#include "Kestrum/Panels/VariableRow.h"

#include "Kestrum/Model/WindowModel.h"
#include "Kestrum/Panels/FilePathField.h"
#include "Kestrum/Panels/PanelStyle.h"

#include <QComboBox>
#include <QHBoxLayout>
#include <QIcon>
#include <QLineEdit>
#include <QSignalBlocker>
#include <QToolButton>

VariableRow::VariableRow(WindowModel* model, const QUuid& variableID, std::function<void()> onDelete,
                         QWidget* parent)
    : QWidget(parent), m_model(model), m_variableID(variableID) {
    auto* layout = new QHBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->setSpacing(6);

    m_nameField = new QLineEdit(this);
    // The colour is worked out from m_shown at each call, so it fits whatever variable was
    // displayed last.
    PanelStyle::followPalette(m_nameField,
                              [this](QWidget* field) { PanelStyle::setTextColor(field, nameColor()); });
    m_nameField->setFixedWidth(90);
    m_nameField->setPlaceholderText(QStringLiteral("name"));
    layout->addWidget(m_nameField);

    m_kindPopup = new QComboBox(this);
    m_kindPopup->setFixedWidth(140);
    // Each item carries its kind as a number, so choosing and displaying go by that number and not
    // by the item's position.
    for (JQVariable::Kind kind : JQVariable::allKinds)
        m_kindPopup->addItem(JQVariable::label(kind), static_cast<int>(kind));
    layout->addWidget(m_kindPopup);

    m_valueField = new QLineEdit(this);
    PanelStyle::followPalette(m_valueField,
                              [this](QWidget* field) { PanelStyle::setTextColor(field, valueColor()); });
    layout->addWidget(m_valueField, 1);

    // The path callback captures a guarded pointer and a copy of the id instead of the row, so it
    // does nothing once the model is gone.
    const QPointer<WindowModel> guarded = m_model;
    const QUuid id = m_variableID;
    m_pathField = new FilePathField(
        [guarded, id](const QString& path) {
            editVariable(guarded, id, [&](JQVariable& v) { v.value = path; });
        },
        this);
    layout->addWidget(m_pathField, 1);

    m_removeButton = new QToolButton(this);
    m_removeButton->setIcon(QIcon::fromTheme(QStringLiteral("user-trash")));
    m_removeButton->setAutoRaise(true);
    m_removeButton->setToolTip(QStringLiteral("Remove this variable"));
    m_removeButton->setAccessibleName(QStringLiteral("Remove this variable"));
    layout->addWidget(m_removeButton);

    // textEdited reports typing but not setText(), so display() can fill the field without writing
    // back into the model.
    connect(m_nameField, &QLineEdit::textEdited, this, [this](const QString& text) {
        editVariable(m_model, m_variableID, [&](JQVariable& v) { v.name = text; });
    });
    // activated comes from the user's choice alone. Just the kind changes here; the value text
    // stays as it was.
    connect(m_kindPopup, &QComboBox::activated, this, [this](int index) {
        const auto kind = static_cast<JQVariable::Kind>(m_kindPopup->itemData(index).toInt());
        editVariable(m_model, m_variableID, [&](JQVariable& v) { v.kind = kind; });
    });
    connect(m_valueField, &QLineEdit::textEdited, this, [this](const QString& text) {
        editVariable(m_model, m_variableID, [&](JQVariable& v) { v.value = text; });
    });
    connect(m_removeButton, &QToolButton::clicked, this, [onDelete = std::move(onDelete)] {
        if (onDelete)
            onDelete();
    });

    if (m_model) {
        for (const JQVariable& variable : m_model->variables()) {
            if (variable.id == m_variableID)
                display(variable);
        }
    }
}

void VariableRow::editVariable(const QPointer<WindowModel>& model, const QUuid& id,
                               const std::function<void(JQVariable&)>& edit) {
    if (!model)
        return;
    // The edit runs on this local copy and reaches the model through setVariables() alone. An id
    // that is no longer in the list leaves the model untouched.
    QList<JQVariable> variables = model->variables();
    for (JQVariable& variable : variables) {
        if (variable.id == id) {
            edit(variable);
            model->setVariables(variables);
            return;
        }
    }
}

void VariableRow::display(const JQVariable& variable) {
    // Must come first: the colours and tooltips set below read m_shown.
    m_shown = variable;
    if (m_nameField->text() != variable.name)
        m_nameField->setText(variable.name);
    PanelStyle::setTextColor(m_nameField, nameColor());
    m_nameField->setToolTip(nameHelp());

    {
        // Setting the index would emit currentIndexChanged; the blocker keeps it from reaching
        // listeners. A kind without an item gives index -1, which leaves the popup with nothing
        // selected.
        const QSignalBlocker blocker(m_kindPopup);
        m_kindPopup->setCurrentIndex(m_kindPopup->findData(static_cast<int>(variable.kind)));
    }

    // Both fields edit the same value and one of them shows at a time. The hidden one is not
    // refreshed until a display() with a matching kind.
    const bool isFile = JQVariable::isFile(variable.kind);
    m_valueField->setVisible(!isFile);
    m_pathField->setVisible(isFile);
    if (isFile) {
        m_pathField->setPath(variable.value, variable.isValueInvalid(), variable.valueInvalidMessage());
    } else {
        if (m_valueField->text() != variable.value)
            m_valueField->setText(variable.value);
        m_valueField->setPlaceholderText(variable.kind == JQVariable::Kind::json
                                             ? QStringLiteral("JSON value, e.g. 42 or {\"x\":1}")
                                             : QStringLiteral("value"));
        PanelStyle::setTextColor(m_valueField, valueColor());
        m_valueField->setToolTip(valueHelp());
    }
}

QColor VariableRow::nameColor() const {
    // An empty name keeps the normal colour, so a row not yet filled in is not marked; nameHelp()
    // makes no such exception.
    if (!m_shown.name.isEmpty() && !m_shown.isNameValid())
        return PanelStyle::warningColor();
    return PanelStyle::toneColor(PanelStyle::Tone::primary);
}

QString VariableRow::nameHelp() const {
    if (!m_shown.isNameValid())
        return QStringLiteral(
            "Names must start with a letter or underscore and contain only letters / digits / "
            "underscores.");
    // For the name "x" this reads "Variable name (used as $x inside the filter)".
    return QStringLiteral("Variable name (used as $") + m_shown.name + QStringLiteral(" inside the filter)");
}

QColor VariableRow::valueColor() const {
    if (m_shown.isValueInvalid())
        return PanelStyle::warningColor();
    return PanelStyle::toneColor(PanelStyle::Tone::primary);
}

QString VariableRow::valueHelp() const {
    // The empty text also clears the message left from an earlier invalid value.
    return m_shown.isValueInvalid() ? m_shown.valueInvalidMessage() : QString();
}
