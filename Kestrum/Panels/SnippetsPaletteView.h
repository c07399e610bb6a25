#pragma once

#include "Kestrum/Model/KeyWindowTracker.h"
#include "Kestrum/Model/SnippetsStore.h"

#include <QAbstractListModel>
#include <QPointer>
#include <QWidget>

#include <functional>
#include <optional>

class ElidedLabel;
class QLabel;
class QLineEdit;
class QListView;
class QMenu;
class QMimeData;
class QPushButton;
class QStackedWidget;
class QToolButton;
class SnippetListView;
class SnippetRowDelegate;
class SnippetsPaletteView;
class WindowModel;

// The rows of the palette's list, one per snippet in the order shown. A row shows the snippet's
// name (the display and accessible text) and its filter (the accessible description), and tells
// its tooltip and whether it is drawn dimmed.
class SnippetListModel : public QAbstractListModel {
    Q_OBJECT
public:
    enum Role { IdRole = Qt::UserRole, FilterRole, OpacityRole };

    explicit SnippetListModel(QObject* parent = nullptr) : QAbstractListModel(parent) {}

    int rowCount(const QModelIndex& parent = {}) const override;
    QVariant data(const QModelIndex& index, int role) const override;
    Qt::ItemFlags flags(const QModelIndex& index) const override;

    void reset(QList<Snippet> ordered, bool hasWindow, std::optional<QUuid> renamingId);
    const QList<Snippet>& snippets() const { return m_snippets; }
    // The row of the snippet with `id`, or -1.
    int rowOf(const QUuid& id) const;
    int renamingRow() const { return m_renamingRow; }

private:
    QList<Snippet> m_snippets;
    bool m_hasWindow = true;
    int m_renamingRow = -1;
};

// The rename form that stands in the row of the snippet being renamed: the name field with
// "Save" and "Cancel", the store's message when it refused the name, and the snippet's filter.
// Its background is a drag source and has the row's context menu, as the row has.
class SnippetRenameForm : public QWidget {
    Q_OBJECT
public:
    SnippetRenameForm(SnippetsPaletteView& view, const Snippet& snippet, QWidget* parent = nullptr);

    const Snippet& snippet() const { return m_snippet; }
    QLineEdit* renameField() const { return m_renameField; }
    QPushButton* renameSaveButton() const { return m_renameSave; }
    QPushButton* renameCancelButton() const { return m_renameCancel; }
    // Shown only while the store refuses the typed name.
    QLabel* renameErrorLabel() const { return m_renameError; }

protected:
    void mousePressEvent(QMouseEvent* event) override;
    void mouseMoveEvent(QMouseEvent* event) override;
    void contextMenuEvent(QContextMenuEvent* event) override;

private:
    SnippetsPaletteView& m_view;
    Snippet m_snippet;
    std::optional<QPoint> m_pressPosition;
    QLineEdit* m_renameField;
    QPushButton* m_renameSave;
    QPushButton* m_renameCancel;
    QLabel* m_renameError;
};

// The content of the "Snippets" palette: the user's snippets, most recently used first, applied
// to the frontmost document window with a click, dragged into any filter field, renamed or
// deleted after a confirmation; and a form that saves the frontmost window's filter under a
// name. At most one form (save or rename) is open at a time.
class SnippetsPaletteView : public QWidget {
    Q_OBJECT
public:
    // Asks the user to confirm and calls `done` with true to go ahead. Replaceable so that tests
    // never wait on a dialog.
    using Confirmation = std::function<void(QWidget* parent, const QString& title, const QString& message,
                                            std::function<void(bool)> done)>;

    explicit SnippetsPaletteView(SnippetsStore& store = SnippetsStore::shared(),
                                 KeyWindowTracker& tracker = KeyWindowTracker::shared(),
                                 QWidget* parent = nullptr);

    void setConfirmation(Confirmation confirmation) { m_confirmation = std::move(confirmation); }
    // A window-modal question with "Delete" and "Cancel".
    static void confirmWithDialog(QWidget* parent, const QString& title, const QString& message,
                                  std::function<void(bool)> done);

    // The snippets in the order shown.
    QList<Snippet> orderedSnippets() const;
    // What dragging a row carries: the snippet's filter as plain text.
    static QMimeData* filterMimeData(const Snippet& snippet);
    // The confirmation's title: "Delete “name”?", or "Delete snippet?" without a snippet.
    static QString deleteTitle(const std::optional<Snippet>& snippet);
    static QString deleteMessage();

    // The user's actions.
    void apply(const Snippet& snippet);
    void beginSave();
    void commitSave();
    void cancelSave();
    void beginRename(const Snippet& snippet);
    void commitRename();
    void cancelRename();
    void requestDelete(const Snippet& snippet);
    void confirmDelete();
    void cancelDelete();

    // The view's transient state.
    WindowModel* frontmostModel() const;
    bool isSaving() const { return m_isSaving; }
    QString newName() const;
    const std::optional<QString>& saveError() const { return m_saveError; }
    const std::optional<QUuid>& renamingId() const { return m_renamingId; }
    const QString& renameText() const { return m_renameText; }
    void setRenameText(const QString& text) { m_renameText = text; }
    const std::optional<QString>& renameError() const { return m_renameError; }
    const std::optional<Snippet>& pendingDelete() const { return m_pendingDelete; }

    // The widgets, for the keyboard and for tests.
    QListView* listView() const;
    SnippetListModel* listModel() const { return m_listModel; }
    // The rename form in the row being renamed, if any.
    SnippetRenameForm* renameForm() const { return m_renameForm; }
    // "Rename", "Delete" for `snippet`.
    QMenu* contextMenu(const Snippet& snippet, QWidget* parent);
    QWidget* emptyState() const { return m_emptyState; }
    QToolButton* saveCurrentButton() const { return m_saveCurrent; }
    QLineEdit* nameField() const { return m_nameField; }
    QPushButton* saveButton() const { return m_saveButton; }
    QPushButton* cancelButton() const { return m_cancelButton; }
    QLabel* saveErrorLabel() const { return m_saveErrorLabel; }
    ElidedLabel* saveFilterLabel() const { return m_saveFilterLabel; }

protected:
    bool eventFilter(QObject* watched, QEvent* event) override;
    // The first time the palette is shown, it tells the user of stored snippets that could not
    // be read, over its own window.
    void showEvent(QShowEvent* event) override;

private:
    void rebind(WindowModel* model);
    void rebuildRows();
    // The rename form's height may have changed: the rows are laid out anew.
    void relayoutRows();
    void showSaveRow();
    void closeSaveForm();
    void closeRenameForm();

    SnippetsStore& m_store;
    Confirmation m_confirmation = &SnippetsPaletteView::confirmWithDialog;
    QPointer<WindowModel> m_model;
    QMetaObject::Connection m_filterConnection;

    bool m_isSaving = false;
    std::optional<QString> m_saveError;
    std::optional<QUuid> m_renamingId;
    QString m_renameText;
    std::optional<QString> m_renameError;
    std::optional<Snippet> m_pendingDelete;

    QWidget* m_listArea;
    SnippetListView* m_list;
    SnippetListModel* m_listModel;
    SnippetRowDelegate* m_delegate;
    QPointer<SnippetRenameForm> m_renameForm;
    QWidget* m_emptyState;
    QStackedWidget* m_saveRow;
    QToolButton* m_saveCurrent;
    QLineEdit* m_nameField;
    QPushButton* m_saveButton;
    QPushButton* m_cancelButton;
    QLabel* m_saveErrorLabel;
    ElidedLabel* m_saveFilterLabel;
};
