#pragma once

#include "Kestrum/Model/KeyWindowTracker.h"
#include "Kestrum/Model/SnippetsStore.h"

#include <QPointer>
#include <QWidget>

#include <functional>
#include <optional>

class ElidedLabel;
class QLabel;
class QLineEdit;
class QMenu;
class QMimeData;
class QPushButton;
class QStackedWidget;
class QToolButton;
class QVBoxLayout;
class SnippetsPaletteView;
class WindowModel;

// One snippet in the palette's list: its name and filter, or the rename form while it is being
// renamed. A click applies the snippet to the frontmost document window, a drag hands out its
// filter as text, and the context menu offers "Rename" and "Delete".
class SnippetRow : public QWidget {
    Q_OBJECT
public:
    SnippetRow(SnippetsPaletteView& view, const Snippet& snippet, bool renaming, bool hasWindow,
               QWidget* parent = nullptr);

    const Snippet& snippet() const { return m_snippet; }
    bool isRenaming() const { return m_renameField != nullptr; }
    // 1 while there is a frontmost document window or the row shows the rename form, else 0.5.
    double opacity() const { return m_opacity; }
    // "Rename", "Delete".
    QMenu* contextMenu(QWidget* parent);

    QLineEdit* renameField() const { return m_renameField; }
    QPushButton* renameSaveButton() const { return m_renameSave; }
    QPushButton* renameCancelButton() const { return m_renameCancel; }
    QLabel* renameErrorLabel() const { return m_renameError; }

protected:
    void mousePressEvent(QMouseEvent* event) override;
    void mouseMoveEvent(QMouseEvent* event) override;
    void mouseReleaseEvent(QMouseEvent* event) override;
    void contextMenuEvent(QContextMenuEvent* event) override;

private:
    SnippetsPaletteView& m_view;
    Snippet m_snippet;
    double m_opacity = 1.0;
    std::optional<QPoint> m_pressPosition;
    QLineEdit* m_renameField = nullptr;
    QPushButton* m_renameSave = nullptr;
    QPushButton* m_renameCancel = nullptr;
    QLabel* m_renameError = nullptr;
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
    const QList<SnippetRow*>& rows() const { return m_rows; }
    QWidget* emptyState() const { return m_emptyState; }
    QToolButton* saveCurrentButton() const { return m_saveCurrent; }
    QLineEdit* nameField() const { return m_nameField; }
    QPushButton* saveButton() const { return m_saveButton; }
    QPushButton* cancelButton() const { return m_cancelButton; }
    QLabel* saveErrorLabel() const { return m_saveErrorLabel; }
    ElidedLabel* saveFilterLabel() const { return m_saveFilterLabel; }

protected:
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    void rebind(WindowModel* model);
    void rebuildRows();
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
    QVBoxLayout* m_rowsLayout;
    QWidget* m_emptyState;
    QList<SnippetRow*> m_rows;
    QList<QWidget*> m_dividers;
    QStackedWidget* m_saveRow;
    QToolButton* m_saveCurrent;
    QLineEdit* m_nameField;
    QPushButton* m_saveButton;
    QPushButton* m_cancelButton;
    QLabel* m_saveErrorLabel;
    ElidedLabel* m_saveFilterLabel;
};
