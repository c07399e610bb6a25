/*
 * Edits a list of rows, each with a toggle, a name and a value. m_rows holds the data and
 * m_widgets the widgets of each row by its id; rebuild() brings the widgets in line with the data,
 * and edited() copies what the user typed back into it. Changes made by the user end in
 * rowsChanged, while rows set by code do not. The two editors at the end only convert between
 * their own field types and these generic rows.
 */
#include "LanyardUI/RowEditors.h"

#include "LanyardUI/FormParts.h"

#include <QCheckBox>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QToolButton>
#include <QVBoxLayout>

RowListEditor::RowListEditor(const QString& addTitle, const std::optional<QString>& caption, bool showsEquals,
                             QWidget* parent)
    : QWidget(parent), m_showsEquals(showsEquals) {
    auto* stack = new QVBoxLayout(this);
    stack->setContentsMargins(0, 0, 0, 0);
    stack->setSpacing(4);
    // The rows have a layout of their own above the add button, so a row's position in it equals
    // its index in m_rows; rebuild() relies on that.
    m_rowStack = new QVBoxLayout;
    m_rowStack->setContentsMargins(0, 0, 0, 0);
    m_rowStack->setSpacing(4);
    stack->addLayout(m_rowStack);
    m_add = new QToolButton(this);
    m_add->setAutoRaise(true);
    m_add->setText(addTitle);
    m_add->setIcon(LanyardUI::symbol(QStringLiteral("plus")));
    m_add->setToolButtonStyle(Qt::ToolButtonTextBesideIcon);
    connect(m_add, &QToolButton::clicked, this, &RowListEditor::addRow);
    stack->addWidget(m_add, 0, Qt::AlignLeading);
    if (caption) {
        m_caption = makePlainLabel(*caption, this);
        QFont font = m_caption->font();
        font.setPointSizeF(font.pointSizeF() * 0.85);
        m_caption->setFont(font);
        m_caption->setForegroundRole(QPalette::PlaceholderText);
        m_caption->setWordWrap(true);
        stack->addWidget(m_caption);
    }
}

// For an unknown id this reads a default-constructed RowWidgets; value() adds no entry to the map,
// as operator[] would.
QCheckBox* RowListEditor::toggleOf(const QUuid& id) const {
    return m_widgets.value(id).toggle;
}
QLineEdit* RowListEditor::nameFieldOf(const QUuid& id) const {
    return m_widgets.value(id).name;
}
QLineEdit* RowListEditor::valueFieldOf(const QUuid& id) const {
    return m_widgets.value(id).value;
}
QToolButton* RowListEditor::removeButtonOf(const QUuid& id) const {
    return m_widgets.value(id).remove;
}

RowListEditor::RowWidgets RowListEditor::makeRow(const QUuid& id) {
    RowWidgets made;
    made.row = new QWidget(this);
    auto* line = new QHBoxLayout(made.row);
    line->setContentsMargins(0, 0, 0, 0);
    line->setSpacing(6);
    made.toggle = new QCheckBox(made.row);
    made.name = new QLineEdit(made.row);
    made.name->setPlaceholderText(QStringLiteral("Name"));
    made.name->setMaximumWidth(160);
    made.value = new QLineEdit(made.row);
    made.value->setPlaceholderText(QStringLiteral("Value"));
    made.remove = new QToolButton(made.row);
    made.remove->setAutoRaise(true);
    made.remove->setIcon(LanyardUI::symbol(QStringLiteral("minus.circle")));
    if (made.remove->icon().isNull())
        made.remove->setText(QStringLiteral("−"));
    made.remove->setAccessibleName(QStringLiteral("Remove"));
    line->addWidget(made.toggle);
    line->addWidget(made.name, 1);
    if (m_showsEquals) {
        QLabel* equals = makePlainLabel(QStringLiteral("="), made.row);
        equals->setForegroundRole(QPalette::PlaceholderText);
        line->addWidget(equals);
    }
    line->addWidget(made.value, 2);
    line->addWidget(made.remove);
    // The handlers capture the row's id, not its index, because indexes shift when rows are
    // removed or replaced.
    connect(made.toggle, &QCheckBox::toggled, this, [this, id] { edited(id); });
    connect(made.name, &QLineEdit::textEdited, this, [this, id] { edited(id); });
    connect(made.value, &QLineEdit::textEdited, this, [this, id] { edited(id); });
    connect(made.remove, &QToolButton::clicked, this, [this, id] { removeRow(id); });
    return made;
}

// Emits no rowsChanged, so a caller can load rows without having them reported as an edit.
void RowListEditor::setGenericRows(const QList<Row>& rows) {
    m_rows = rows;
    rebuild();
}

void RowListEditor::rebuild() {
    // Rows of ids that left the list go; the others keep their widgets, so a field being
    // typed in keeps its focus and caret.
    QSet<QUuid> present;
    for (const Row& row : m_rows)
        present.insert(row.id);
    for (auto it = m_widgets.begin(); it != m_widgets.end();) {
        if (!present.contains(it.key())) {
            // Deleting the row widget deletes its fields with it and takes it out of m_rowStack,
            // so the position check below counts only the rows that remain.
            delete it->row;
            it = m_widgets.erase(it);
        } else {
            ++it;
        }
    }
    for (int index = 0; index < m_rows.size(); ++index) {
        const Row& row = m_rows[index];
        auto found = m_widgets.find(row.id);
        if (found == m_widgets.end())
            found = m_widgets.insert(row.id, makeRow(row.id));
        RowWidgets& widgets = *found;
        // setChecked() emits toggled, which would run edited() and copy the old texts of the
        // fields over the new data before they are set below.
        const QSignalBlocker blockToggle(widgets.toggle);
        widgets.toggle->setChecked(row.isEnabled);
        // Setting even the same text would move the caret to the end, so unchanged fields are left
        // alone.
        if (widgets.name->text() != row.name)
            widgets.name->setText(row.name);
        if (widgets.value->text() != row.value)
            widgets.value->setText(row.value);
        // Works from the front, so the positions before index are already right. With A, B, C on
        // screen and C, A, B wanted, C moves from 2 to 0 and the other two then match. A new row
        // has position -1 and is always inserted.
        if (m_rowStack->indexOf(widgets.row) != index) {
            m_rowStack->removeWidget(widgets.row);
            m_rowStack->insertWidget(index, widgets.row);
        }
    }
}

// Copies all three fields whichever of them changed, so one handler serves the toggle and both
// texts.
void RowListEditor::edited(const QUuid& id) {
    const RowWidgets widgets = m_widgets.value(id);
    for (Row& row : m_rows) {
        if (row.id == id) {
            row.name = widgets.name->text();
            row.value = widgets.value->text();
            row.isEnabled = widgets.toggle->isChecked();
        }
    }
    emit rowsChanged();
}

void RowListEditor::removeRow(const QUuid& id) {
    // The data changes first, then the widgets, then the signal, so a listener that reads the rows
    // finds the new state.
    m_rows.removeIf([&id](const Row& row) { return row.id == id; });
    rebuild();
    emit rowsChanged();
}

void RowListEditor::addRow() {
    // The fresh id makes rebuild() create new widgets and leave those of the other rows as they
    // are.
    m_rows.append(Row{QUuid::createUuid(), {}, {}, true});
    rebuild();
    emit rowsChanged();
}

namespace {

// Header rows and query parameters have the same fields; both editors keep them as rows.
template <typename Field> QList<Field> fieldsFromRows(const QList<RowListEditor::Row>& rows) {
    // The values are passed by position here and in rowsFromFields(), so a field type needs the
    // order id, name, value, isEnabled; a swapped name and value would still compile.
    QList<Field> fields;
    for (const RowListEditor::Row& row : rows)
        fields.append(Field{row.id, row.name, row.value, row.isEnabled});
    return fields;
}

template <typename Field> QList<RowListEditor::Row> rowsFromFields(const QList<Field>& fields) {
    QList<RowListEditor::Row> rows;
    for (const Field& field : fields)
        rows.append(RowListEditor::Row{field.id, field.name, field.value, field.isEnabled});
    return rows;
}

} // namespace

HeadersEditor::HeadersEditor(const QString& addTitle, const std::optional<QString>& caption, QWidget* parent)
    : RowListEditor(addTitle, caption, false, parent) {}

// Returns rows without a name and disabled ones too; filtering is left to the caller, as in
// ProfileEditor::editedProfile().
QList<HeaderField> HeadersEditor::headers() const {
    return fieldsFromRows<HeaderField>(genericRows());
}

void HeadersEditor::setHeaders(const QList<HeaderField>& headers) {
    setGenericRows(rowsFromFields(headers));
}

QueryParamsEditor::QueryParamsEditor(const std::optional<QString>& caption, QWidget* parent)
    : RowListEditor(QStringLiteral("Add Parameter"), caption, true, parent) {}

QList<QueryParam> QueryParamsEditor::params() const {
    return fieldsFromRows<QueryParam>(genericRows());
}

void QueryParamsEditor::setParams(const QList<QueryParam>& params) {
    setGenericRows(rowsFromFields(params));
}
