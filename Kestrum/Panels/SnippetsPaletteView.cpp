#include "Kestrum/Panels/SnippetsPaletteView.h"

#include "GroundworkUI/Alert.h"

#include "Kestrum/Model/AppSettings.h"
#include "Kestrum/Model/WindowModel.h"
#include "Kestrum/Panels/ElidedLabel.h"
#include "Kestrum/Panels/KeyModelBinding.h"
#include "Kestrum/Panels/PanelStyle.h"

#include <QApplication>
#include <QContextMenuEvent>
#include <QDrag>
#include <QFrame>
#include <QGraphicsOpacityEffect>
#include <QHBoxLayout>
#include <QKeyEvent>
#include <QLabel>
#include <QLineEdit>
#include <QMenu>
#include <QMessageBox>
#include <QMimeData>
#include <QPointer>
#include <QPushButton>
#include <QScrollArea>
#include <QStackedLayout>
#include <QStackedWidget>
#include <QToolButton>
#include <QVBoxLayout>

#include <algorithm>

namespace {

const QString kRowTip = QStringLiteral("Click to use in the frontmost window; drag into any filter field");
const QString kRowTipNoWindow =
    QStringLiteral("No document window to apply this to — drag it, or focus a window first");
const QString kSaveTip = QStringLiteral("Save the frontmost window's filter as a named snippet");
const QString kSaveTipNoWindow = QStringLiteral("No document window — its filter is what gets saved");

QFont bodyFont(QFont::Weight weight = QFont::Normal) {
    QFont font = QApplication::font();
    font.setWeight(weight);
    return font;
}

QLabel* errorLabel(QWidget* parent) {
    auto* label = new QLabel(parent);
    label->setFont(PanelStyle::captionFont());
    label->setWordWrap(true);
    PanelStyle::setTextTone(label, PanelStyle::Tone::warning);
    return label;
}

// A filter on one line in the editor font, cut off at the end.
ElidedLabel* filterLine(const QString& text, QWidget* parent) {
    auto* label = new ElidedLabel(Qt::ElideRight, parent);
    label->setFont(AppSettings::shared().editorFont());
    PanelStyle::setTextTone(label, PanelStyle::Tone::secondary);
    label->setText(text);
    return label;
}

QPushButton* smallButton(const QString& text, QWidget* parent) {
    auto* button = new QPushButton(text, parent);
    button->setFont(PanelStyle::captionFont());
    return button;
}

QLineEdit* nameEdit(QWidget* parent) {
    auto* field = new QLineEdit(parent);
    field->setPlaceholderText(QStringLiteral("Snippet name"));
    return field;
}

} // namespace

SnippetRow::SnippetRow(SnippetsPaletteView& view, const Snippet& snippet, bool renaming, bool hasWindow,
                       QWidget* parent)
    : QWidget(parent), m_view(view), m_snippet(snippet) {
    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(14, 10, 14, 10);
    layout->setSpacing(4);

    if (renaming) {
        auto* line = new QHBoxLayout;
        line->setSpacing(6);
        m_renameField = nameEdit(this);
        m_renameField->setText(view.renameText());
        m_renameSave = smallButton(QStringLiteral("Save"), this);
        m_renameCancel = smallButton(QStringLiteral("Cancel"), this);
        line->addWidget(m_renameField, 1);
        line->addWidget(m_renameSave);
        line->addWidget(m_renameCancel);
        layout->addLayout(line);
        if (view.renameError()) {
            m_renameError = errorLabel(this);
            m_renameError->setText(*view.renameError());
            layout->addWidget(m_renameError);
        }
        connect(m_renameField, &QLineEdit::textEdited, this,
                [this](const QString& text) { m_view.setRenameText(text); });
        connect(m_renameField, &QLineEdit::returnPressed, this, [this] { m_view.commitRename(); });
        connect(m_renameSave, &QPushButton::clicked, this, [this] { m_view.commitRename(); });
        connect(m_renameCancel, &QPushButton::clicked, this, [this] { m_view.cancelRename(); });
    } else {
        auto* name = new QLabel(snippet.name, this);
        name->setTextFormat(Qt::PlainText);
        name->setFont(bodyFont(QFont::Medium));
        layout->addWidget(name);
        setCursor(Qt::PointingHandCursor);
    }
    layout->addWidget(filterLine(snippet.filter, this));

    setToolTip(hasWindow ? kRowTip : kRowTipNoWindow);
    if (!hasWindow && !renaming) {
        m_opacity = 0.5;
        auto* effect = new QGraphicsOpacityEffect(this);
        effect->setOpacity(m_opacity);
        setGraphicsEffect(effect);
    }
}

QMenu* SnippetRow::contextMenu(QWidget* parent) {
    auto* menu = new QMenu(parent);
    const Snippet snippet = m_snippet;
    SnippetsPaletteView* view = &m_view;
    menu->addAction(QStringLiteral("Rename"), view, [view, snippet] { view->beginRename(snippet); });
    menu->addAction(QStringLiteral("Delete"), view, [view, snippet] { view->requestDelete(snippet); });
    return menu;
}

void SnippetRow::mousePressEvent(QMouseEvent* event) {
    if (event->button() == Qt::LeftButton)
        m_pressPosition = event->position().toPoint();
    QWidget::mousePressEvent(event);
}

void SnippetRow::mouseMoveEvent(QMouseEvent* event) {
    if (!m_pressPosition || !(event->buttons() & Qt::LeftButton))
        return;
    if ((event->position().toPoint() - *m_pressPosition).manhattanLength() <
        QApplication::startDragDistance())
        return;
    m_pressPosition.reset();
    // A drag hands out the filter; it does not count as a use.
    auto* drag = new QDrag(this);
    drag->setMimeData(SnippetsPaletteView::filterMimeData(m_snippet));
    drag->exec(Qt::CopyAction);
}

void SnippetRow::mouseReleaseEvent(QMouseEvent* event) {
    const bool clicked =
        m_pressPosition && event->button() == Qt::LeftButton && rect().contains(event->position().toPoint());
    m_pressPosition.reset();
    if (clicked && !isRenaming())
        m_view.apply(m_snippet); // may rebuild the rows: this one is then deleted later
    QWidget::mouseReleaseEvent(event);
}

void SnippetRow::contextMenuEvent(QContextMenuEvent* event) {
    QMenu* menu = contextMenu(this);
    menu->setAttribute(Qt::WA_DeleteOnClose);
    menu->popup(event->globalPos());
}

SnippetsPaletteView::SnippetsPaletteView(SnippetsStore& store, KeyWindowTracker& tracker, QWidget* parent)
    : QWidget(parent), m_store(store) {
    setMinimumWidth(320);
    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->setSpacing(0);

    // The list, or the empty state in its place.
    m_listArea = new QWidget(this);
    auto* listStack = new QStackedLayout(m_listArea);
    auto* scroll = new QScrollArea(m_listArea);
    scroll->setWidgetResizable(true);
    scroll->setFrameShape(QFrame::NoFrame);
    scroll->setVerticalScrollBarPolicy(Qt::ScrollBarAlwaysOn);
    auto* rowsContainer = new QWidget(scroll);
    m_rowsLayout = new QVBoxLayout(rowsContainer);
    m_rowsLayout->setContentsMargins(0, 0, 0, 0);
    m_rowsLayout->setSpacing(0);
    m_rowsLayout->addStretch(1);
    scroll->setWidget(rowsContainer);
    listStack->addWidget(scroll);

    m_emptyState = new QWidget(m_listArea);
    auto* emptyLayout = new QVBoxLayout(m_emptyState);
    emptyLayout->setContentsMargins(0, 28, 0, 28);
    emptyLayout->setSpacing(6);
    emptyLayout->addStretch(1);
    auto* emptyTitle = new QLabel(QStringLiteral("No snippets yet"), m_emptyState);
    emptyTitle->setFont(bodyFont());
    auto* emptyHint = new QLabel(QStringLiteral("Save your first from the row below."), m_emptyState);
    emptyHint->setFont(PanelStyle::captionFont());
    for (QLabel* label : {emptyTitle, emptyHint}) {
        label->setAlignment(Qt::AlignCenter);
        PanelStyle::setTextTone(label, PanelStyle::Tone::secondary);
        emptyLayout->addWidget(label);
    }
    emptyLayout->addStretch(1);
    listStack->addWidget(m_emptyState);
    layout->addWidget(m_listArea, 1);

    auto* divider = new QFrame(this);
    divider->setFrameShape(QFrame::HLine);
    divider->setFrameShadow(QFrame::Sunken);
    layout->addWidget(divider);

    // The save row: the button, or the form in its place.
    m_saveRow = new QStackedWidget(this);
    auto* buttonPage = new QWidget(m_saveRow);
    auto* buttonLayout = new QHBoxLayout(buttonPage);
    buttonLayout->setContentsMargins(14, 10, 14, 10);
    m_saveCurrent = new QToolButton(buttonPage);
    m_saveCurrent->setText(QStringLiteral("Save current filter…"));
    m_saveCurrent->setIcon(QIcon::fromTheme(QStringLiteral("list-add")));
    m_saveCurrent->setToolButtonStyle(Qt::ToolButtonTextBesideIcon);
    m_saveCurrent->setAutoRaise(true);
    buttonLayout->addWidget(m_saveCurrent);
    buttonLayout->addStretch(1);
    m_saveRow->addWidget(buttonPage);

    auto* formPage = new QWidget(m_saveRow);
    auto* formLayout = new QVBoxLayout(formPage);
    formLayout->setContentsMargins(14, 10, 14, 10);
    formLayout->setSpacing(4);
    auto* formLine = new QHBoxLayout;
    formLine->setSpacing(6);
    m_nameField = nameEdit(formPage);
    m_saveButton = smallButton(QStringLiteral("Save"), formPage);
    m_saveButton->setDefault(true);
    m_cancelButton = smallButton(QStringLiteral("Cancel"), formPage);
    formLine->addWidget(m_nameField, 1);
    formLine->addWidget(m_saveButton);
    formLine->addWidget(m_cancelButton);
    formLayout->addLayout(formLine);
    m_saveErrorLabel = errorLabel(formPage);
    formLayout->addWidget(m_saveErrorLabel);
    m_saveFilterLabel = filterLine(QString(), formPage);
    formLayout->addWidget(m_saveFilterLabel);
    m_saveRow->addWidget(formPage);
    layout->addWidget(m_saveRow);

    m_nameField->installEventFilter(this);
    connect(m_saveCurrent, &QToolButton::clicked, this, [this] { beginSave(); });
    connect(m_nameField, &QLineEdit::returnPressed, this, [this] { commitSave(); });
    connect(m_saveButton, &QPushButton::clicked, this, [this] { commitSave(); });
    connect(m_cancelButton, &QPushButton::clicked, this, [this] { cancelSave(); });
    connect(&m_store, &SnippetsStore::snippetsChanged, this, [this] { rebuildRows(); });
    const auto refont = [this] {
        m_saveFilterLabel->setFont(AppSettings::shared().editorFont());
        rebuildRows();
    };
    connect(&AppSettings::shared(), &AppSettings::fontNameChanged, this, refont);
    connect(&AppSettings::shared(), &AppSettings::fontSizeChanged, this, refont);

    new KeyModelBinding(
        tracker, QStringLiteral("Snippets"), {}, [this](WindowModel* model) { rebind(model); }, this);
}

void SnippetsPaletteView::confirmWithDialog(QWidget* parent, const QString& title, const QString& message,
                                            std::function<void(bool)> done) {
    showAlert(parent,
              {.windowTitle = {},
               .text = title,
               .informativeText = message,
               .buttons = {{.text = QStringLiteral("Delete"), .role = QMessageBox::DestructiveRole},
                           {.text = QStringLiteral("Cancel"), .role = QMessageBox::RejectRole}},
               .defaultButton = 1,
               .escapeButton = 1},
              [done = std::move(done)](int button) { done(button == 0); });
}

QList<Snippet> SnippetsPaletteView::orderedSnippets() const {
    QList<Snippet> ordered = m_store.snippets();
    std::stable_sort(ordered.begin(), ordered.end(), snippetRecencyOrder);
    return ordered;
}

QMimeData* SnippetsPaletteView::filterMimeData(const Snippet& snippet) {
    auto* data = new QMimeData;
    data->setText(snippet.filter);
    return data;
}

QString SnippetsPaletteView::deleteTitle(const std::optional<Snippet>& snippet) {
    if (!snippet)
        return QStringLiteral("Delete snippet?");
    return QStringLiteral("Delete \u201C") + snippet->name + QStringLiteral("\u201D?");
}

QString SnippetsPaletteView::deleteMessage() {
    return QStringLiteral("This can't be undone.");
}

void SnippetsPaletteView::apply(const Snippet& snippet) {
    if (!m_model)
        return;
    m_model->setFilterText(snippet.filter);
    m_store.markUsed(snippet.id);
}

void SnippetsPaletteView::beginSave() {
    closeRenameForm();
    m_isSaving = true;
    m_nameField->clear();
    m_saveError.reset();
    rebuildRows();
    showSaveRow();
    m_nameField->setFocus();
}

void SnippetsPaletteView::commitSave() {
    if (!m_model) {
        m_saveError = QStringLiteral("No document window.");
        showSaveRow();
        return;
    }
    if (const std::optional<QString> message = m_store.add(m_nameField->text(), m_model->filterText())) {
        m_saveError = message;
        showSaveRow();
        return;
    }
    closeSaveForm();
    showSaveRow();
}

void SnippetsPaletteView::cancelSave() {
    closeSaveForm();
    showSaveRow();
}

void SnippetsPaletteView::beginRename(const Snippet& snippet) {
    closeSaveForm();
    m_renamingId = snippet.id;
    m_renameText = snippet.name;
    m_renameError.reset();
    showSaveRow();
    rebuildRows();
    for (SnippetRow* row : m_rows) {
        if (row->renameField()) {
            row->renameField()->setFocus();
            row->renameField()->selectAll();
        }
    }
}

void SnippetsPaletteView::commitRename() {
    if (!m_renamingId)
        return;
    if (const std::optional<QString> message = m_store.rename(*m_renamingId, m_renameText)) {
        m_renameError = message;
        rebuildRows();
        for (SnippetRow* row : m_rows) {
            if (row->renameField())
                row->renameField()->setFocus();
        }
        return;
    }
    closeRenameForm();
    rebuildRows();
}

void SnippetsPaletteView::cancelRename() {
    closeRenameForm();
    rebuildRows();
}

void SnippetsPaletteView::requestDelete(const Snippet& snippet) {
    m_pendingDelete = snippet;
    if (!m_confirmation) {
        cancelDelete();
        return;
    }
    m_confirmation(this, deleteTitle(m_pendingDelete), deleteMessage(),
                   [view = QPointer<SnippetsPaletteView>(this), id = snippet.id](bool confirmed) {
                       // A later request may have replaced this one while the question was up.
                       if (!view || !view->m_pendingDelete || view->m_pendingDelete->id != id)
                           return;
                       if (confirmed)
                           view->confirmDelete();
                       else
                           view->cancelDelete();
                   });
}

void SnippetsPaletteView::confirmDelete() {
    if (m_pendingDelete)
        m_store.deleteSnippet(m_pendingDelete->id);
    m_pendingDelete.reset();
}

void SnippetsPaletteView::cancelDelete() {
    m_pendingDelete.reset();
}

WindowModel* SnippetsPaletteView::frontmostModel() const {
    return m_model;
}

QString SnippetsPaletteView::newName() const {
    return m_nameField->text();
}

bool SnippetsPaletteView::eventFilter(QObject* watched, QEvent* event) {
    if (watched == m_nameField && event->type() == QEvent::KeyPress &&
        static_cast<QKeyEvent*>(event)->key() == Qt::Key_Escape) {
        cancelSave();
        return true;
    }
    return QWidget::eventFilter(watched, event);
}

void SnippetsPaletteView::rebind(WindowModel* model) {
    disconnect(m_filterConnection);
    m_model = model;
    if (model)
        m_filterConnection = connect(model, &WindowModel::filterTextChanged, this, [this] { showSaveRow(); });
    rebuildRows();
    showSaveRow();
}

void SnippetsPaletteView::rebuildRows() {
    // A row may be handling the click that led here: it goes once that has returned.
    for (QWidget* old : std::as_const(m_rows)) {
        old->hide();
        old->deleteLater();
    }
    for (QWidget* old : std::as_const(m_dividers))
        old->deleteLater();
    m_rows.clear();
    m_dividers.clear();

    const bool hasWindow = m_model != nullptr;
    int position = 0;
    for (const Snippet& snippet : orderedSnippets()) {
        auto* row = new SnippetRow(*this, snippet, m_renamingId == snippet.id, hasWindow);
        auto* divider = new QFrame;
        divider->setFrameShape(QFrame::HLine);
        divider->setFrameShadow(QFrame::Sunken);
        m_rowsLayout->insertWidget(position++, row);
        m_rowsLayout->insertWidget(position++, divider);
        m_rows.append(row);
        m_dividers.append(divider);
    }
    static_cast<QStackedLayout*>(m_listArea->layout())->setCurrentIndex(m_rows.isEmpty() ? 1 : 0);
}

void SnippetsPaletteView::showSaveRow() {
    const bool hasWindow = m_model != nullptr;
    m_saveCurrent->setEnabled(hasWindow);
    m_saveCurrent->setToolTip(hasWindow ? kSaveTip : kSaveTipNoWindow);
    m_saveRow->setCurrentIndex(m_isSaving ? 1 : 0);
    m_saveErrorLabel->setVisible(m_saveError.has_value());
    m_saveErrorLabel->setText(m_saveError.value_or(QString()));
    m_saveFilterLabel->setVisible(!m_saveError);
    m_saveFilterLabel->setText(QStringLiteral("Filter: ") + (hasWindow ? m_model->filterText() : QString()));
}

void SnippetsPaletteView::closeSaveForm() {
    m_isSaving = false;
    m_nameField->clear();
    m_saveError.reset();
}

void SnippetsPaletteView::closeRenameForm() {
    m_renamingId.reset();
    m_renameText.clear();
    m_renameError.reset();
}
