#pragma once

#include "Lanyard/HeaderField.h"

#include <QHash>
#include <QList>
#include <QString>
#include <QUuid>
#include <QWidget>

#include <optional>

class QCheckBox;
class QLabel;
class QLineEdit;
class QToolButton;
class QVBoxLayout;

// The shared body of the header and query-parameter editors: one row per element (toggle,
// name, value, remove), an add button and an optional caption. Rows are kept by element id,
// so setting a list that holds the same ids keeps each row's widgets, focus and caret.
class RowListEditor : public QWidget {
    Q_OBJECT

public:
    struct Row {
        QUuid id;
        QString name;
        QString value;
        bool isEnabled = true;
        bool operator==(const Row&) const = default;
    };

    const QList<Row>& genericRows() const { return m_rows; }
    QToolButton* addButton() const { return m_add; }
    QLabel* captionLabel() const { return m_caption; }
    // The widgets of the row with `id` (for tests and focus).
    QCheckBox* toggleOf(const QUuid& id) const;
    QLineEdit* nameFieldOf(const QUuid& id) const;
    QLineEdit* valueFieldOf(const QUuid& id) const;
    QToolButton* removeButtonOf(const QUuid& id) const;

signals:
    // Every edit, addition and removal made by the user; not emitted by setting the list.
    void rowsChanged();

protected:
    RowListEditor(const QString& addTitle, const std::optional<QString>& caption, bool showsEquals,
                  QWidget* parent);
    void setGenericRows(const QList<Row>& rows);

private:
    struct RowWidgets {
        QWidget* row = nullptr;
        QCheckBox* toggle = nullptr;
        QLineEdit* name = nullptr;
        QLineEdit* value = nullptr;
        QToolButton* remove = nullptr;
    };
    RowWidgets makeRow(const QUuid& id);
    void rebuild();
    void edited(const QUuid& id);
    void removeRow(const QUuid& id);
    void addRow();

    QList<Row> m_rows;
    QHash<QUuid, RowWidgets> m_widgets;
    QVBoxLayout* m_rowStack;
    QToolButton* m_add;
    QLabel* m_caption = nullptr;
    bool m_showsEquals;
};

// Edits a list of HeaderField rows in place (headers, or the token request's form parameters).
class HeadersEditor : public RowListEditor {
    Q_OBJECT

public:
    HeadersEditor(const QString& addTitle, const std::optional<QString>& caption, QWidget* parent = nullptr);
    QList<HeaderField> headers() const;
    void setHeaders(const QList<HeaderField>& headers);
};

// Edits a list of QueryParam rows in place, with "=" between name and value.
class QueryParamsEditor : public RowListEditor {
    Q_OBJECT

public:
    explicit QueryParamsEditor(const std::optional<QString>& caption = std::nullopt,
                               QWidget* parent = nullptr);
    QList<QueryParam> params() const;
    void setParams(const QList<QueryParam>& params);
};
