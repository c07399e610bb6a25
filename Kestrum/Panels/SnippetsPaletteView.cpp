/*
 * Lists the store's snippets by recency, applies one to the bound window model on a click or
 * Return, and holds the forms that save and rename them. The palette view owns the state (bound
 * model, open form, typed name, messages, pending delete), and two methods carry it to the screen:
 * rebuildRows for the list and showSaveRow for the row below it. Methods therefore change the
 * state first and call one or both afterwards. The list view turns input into calls on the palette
 * view, the delegate draws the rows, and the one row being renamed gets a real widget over it.
 * Changes in the store come back through its signal, which rebuilds the rows.
 */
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
#include <QHBoxLayout>
#include <QKeyEvent>
#include <QLabel>
#include <QLineEdit>
#include <QListView>
#include <QMenu>
#include <QMessageBox>
#include <QMimeData>
#include <QPainter>
#include <QPointer>
#include <QPushButton>
#include <QStackedLayout>
#include <QStackedWidget>
#include <QStyledItemDelegate>
#include <QToolButton>
#include <QVBoxLayout>

#include <algorithm>
#include <utility>

namespace {

const QString kRowTip = QStringLiteral("Click to use in the frontmost window; drag into any filter field");
const QString kRowTipNoWindow =
    QStringLiteral("No document window to apply this to — drag it, or focus a window first");
const QString kSaveTip = QStringLiteral("Save the frontmost window's filter as a named snippet");
const QString kSaveTipNoWindow = QStringLiteral("No document window — its filter is what gets saved");

// Takes the application font as it is at the call. A caller that keeps the result has to ask again
// to follow a change, as the row delegate's refreshFonts does.
QFont bodyFont(QFont::Weight weight = QFont::Normal) {
    QFont font = QApplication::font();
    font.setWeight(weight);
    return font;
}

// The text wraps, so the label's height depends on the message; a row holding one has to be laid
// out again when the message changes.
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

// The form that names a snippet, as the save row and a row being renamed show it: the name
// field with "Save" and "Cancel", the store's message under it, and the filter under that.
struct NameForm {
    QLineEdit* field;
    QPushButton* save;
    QPushButton* cancel;
    QLabel* error;
    ElidedLabel* filter;
};

// Lays the form out on `page`, which must not have a layout yet. The widgets are children of the
// page, so the returned struct only points at them and can be dropped. The braced list is
// evaluated left to right, which is what makes the creation order below dependable.
NameForm nameForm(QWidget* page, const QString& filter) {
    auto* layout = new QVBoxLayout(page);
    layout->setContentsMargins(14, 10, 14, 10);
    layout->setSpacing(4);
    auto* line = new QHBoxLayout;
    line->setSpacing(6);
    // Made in the order the keys go through them.
    const NameForm form{nameEdit(page), smallButton(QStringLiteral("Save"), page),
                        smallButton(QStringLiteral("Cancel"), page), errorLabel(page),
                        filterLine(filter, page)};
    line->addWidget(form.field, 1);
    line->addWidget(form.save);
    line->addWidget(form.cancel);
    layout->addLayout(line);
    layout->addWidget(form.error);
    layout->addWidget(form.filter);
    return form;
}

// Whether a press at `from` that moved to `to` has become a drag.
bool dragStarted(const QPoint& from, const QPoint& to) {
    // Adds the horizontal and vertical distances. With a start distance of 10, a move of 6 across
    // and 4 down is a drag, while 6 across and 3 down is still a click.
    return (to - from).manhattanLength() >= QApplication::startDragDistance();
}

// Hands out the snippet's filter as a drag from `source`; a drag does not count as a use.
void dragFilter(QObject* source, const Snippet& snippet) {
    // The drag takes ownership of the mime data, and exec returns only when the drag has ended.
    // Callers clear their remembered press before coming here, so that events arriving meanwhile
    // or afterwards don't act on it again.
    auto* drag = new QDrag(source);
    drag->setMimeData(SnippetsPaletteView::filterMimeData(snippet));
    drag->exec(Qt::CopyAction);
}

} // namespace

// The list of rows: a click (press and release on one row) or Return applies a snippet, a drag
// hands out its filter, and the context menu (the mouse's or the keyboard's) offers its actions.
// Only the rows in sight are drawn, so the list costs the same with ten snippets as with tens of
// thousands.
class SnippetListView : public QListView {
public:
    SnippetListView(SnippetsPaletteView& view, QWidget* parent) : QListView(parent), m_view(view) {}

protected:
    void mousePressEvent(QMouseEvent* event) override {
        // Each press starts over, so a right press or one beside the rows leaves nothing for a
        // later release to match.
        m_pressed.reset();
        if (event->button() == Qt::LeftButton) {
            // Remembers the snippet's id and not its row, because the list may be rebuilt and
            // reordered before the button comes up.
            if (const std::optional<Snippet> snippet = snippetAt(indexAt(event->position().toPoint())))
                m_pressed = Pressed{snippet->id, event->position().toPoint()};
        }
        QListView::mousePressEvent(event);
    }

    void mouseMoveEvent(QMouseEvent* event) override {
        if (!(event->buttons() & Qt::LeftButton)) {
            QListView::mouseMoveEvent(event);
            return;
        }
        // With the left button down the base class does not see the move, so its own dragging and
        // selecting stay out of the way.
        if (!m_pressed || !dragStarted(m_pressed->position, event->position().toPoint()))
            return;
        // Looked up afresh by id; a snippet deleted since the press gives nothing, and no drag
        // starts.
        const std::optional<Snippet> snippet = snippetWithId(m_pressed->id);
        m_pressed.reset();
        if (snippet)
            dragFilter(this, *snippet);
    }

    void mouseReleaseEvent(QMouseEvent* event) override {
        // Taken out before the base class runs, so the press is used up whichever way this method
        // returns. After a drag it is already empty, and the release applies nothing.
        const std::optional<Pressed> pressed = std::exchange(m_pressed, std::nullopt);
        QListView::mouseReleaseEvent(event);
        if (!pressed || event->button() != Qt::LeftButton)
            return;
        const std::optional<Snippet> snippet = snippetAt(indexAt(event->position().toPoint()));
        // Compares ids, so letting go over another row, or over the same spot after the list was
        // reordered, does not apply a snippet the user didn't press.
        if (snippet && snippet->id == pressed->id)
            applyRow(*snippet);
    }

    void mouseDoubleClickEvent(QMouseEvent* event) override {
        // The second click of a double click is one more click, as it was on a button.
        mousePressEvent(event);
    }

    void keyPressEvent(QKeyEvent* event) override {
        // Return applies the row the keys are on, once the list itself has them (a rename
        // field's Return comes here too).
        if ((event->key() == Qt::Key_Return || event->key() == Qt::Key_Enter) && hasFocus() &&
            (event->modifiers() & ~Qt::KeypadModifier) == Qt::NoModifier) {
            // Without a current row the key falls through to the base class.
            if (const std::optional<Snippet> snippet = snippetAt(currentIndex())) {
                applyRow(*snippet);
                event->accept();
                return;
            }
        }
        QListView::keyPressEvent(event);
    }

    void contextMenuEvent(QContextMenuEvent* event) override {
        const bool byMouse = event->reason() == QContextMenuEvent::Mouse;
        // A menu asked for by keyboard has no useful mouse position, so it belongs to the current
        // row and opens at that row's centre. No menu appears where there is no row.
        const QModelIndex index = byMouse ? indexAt(event->pos()) : currentIndex();
        const std::optional<Snippet> snippet = snippetAt(index);
        if (!snippet)
            return;
        QMenu* menu = m_view.contextMenu(*snippet, this);
        menu->setAttribute(Qt::WA_DeleteOnClose);
        menu->popup(byMouse ? event->globalPos() : viewport()->mapToGlobal(visualRect(index).center()));
    }

private:
    struct Pressed {
        QUuid id;
        QPoint position;
    };

    // Returns a copy, so the caller's snippet outlives a model reset that applying or renaming it
    // may bring about.
    std::optional<Snippet> snippetAt(const QModelIndex& index) const {
        if (!index.isValid())
            return std::nullopt;
        return m_view.listModel()->snippets().value(index.row());
    }

    // An unknown id gives row -1, for which the model returns an invalid index, and snippetAt
    // turns that into no snippet.
    std::optional<Snippet> snippetWithId(const QUuid& id) const {
        return snippetAt(m_view.listModel()->index(m_view.listModel()->rowOf(id)));
    }

    // The row showing the rename form is not applied: its field takes the keys and clicks.
    void applyRow(const Snippet& snippet) {
        if (m_view.renamingId() != snippet.id)
            m_view.apply(snippet);
    }

    SnippetsPaletteView& m_view;
    std::optional<Pressed> m_pressed;
};

// Draws a row as the palette shows it: the name in the body font, medium weight, over the filter
// in the editor font and the secondary colour, cut off with an ellipsis, inset 14 points left and
// right and 10 top and bottom, 4 points apart, with a thin divider under it; dimmed without a
// document window. The row of the rename form is as tall as the form, which stands over it.
class SnippetRowDelegate : public QStyledItemDelegate {
public:
    SnippetRowDelegate(SnippetsPaletteView& view, QObject* parent)
        : QStyledItemDelegate(parent), m_view(view) {
        refreshFonts();
    }

    // Caches the fonts and their heights, since sizeHint and paint use them for row after row.
    // After a font change this must run before the rows are laid out again, or they keep the old
    // height.
    void refreshFonts() {
        m_nameFont = bodyFont(QFont::Medium);
        m_filterFont = AppSettings::shared().editorFont();
        m_nameHeight = QFontMetrics(m_nameFont).height();
        m_filterHeight = QFontMetrics(m_filterFont).height();
    }

    // An ordinary row is the two lines plus insets, spacing and divider: with a name height of 18
    // and a filter height of 16 that is 10 + 18 + 4 + 16 + 10 + 1 = 59.
    QSize sizeHint(const QStyleOptionViewItem& option, const QModelIndex& index) const override {
        if (index.row() == m_view.listModel()->renamingRow()) {
            // The model knows the renaming row slightly before the form exists, since rebuildRows
            // resets the model first. In between, the row gets the ordinary height.
            if (const SnippetRenameForm* form = m_view.renameForm())
                return QSize(option.rect.width(), form->sizeHint().height() + kDivider);
        }
        return QSize(option.rect.width(),
                     kInsetV + m_nameHeight + kLineSpacing + m_filterHeight + kInsetV + kDivider);
    }

    void paint(QPainter* painter, const QStyleOptionViewItem& option,
               const QModelIndex& index) const override {
        painter->save();
        // Leaves the divider out of the row. QRect's bottom is its last pixel line, hence the + 1
        // below: in a row of height 59 starting at 0, the content area ends at 57 and the divider
        // is drawn at 58.
        const QRect row = option.rect.adjusted(0, 0, 0, -kDivider);
        const QPalette& palette = option.palette;
        // The divider under every row, the last one's too.
        painter->fillRect(QRect(option.rect.left(), row.bottom() + 1, option.rect.width(), kDivider),
                          palette.color(QPalette::Mid));
        // Under the rename form only the divider is drawn, so no text shows from behind it.
        if (index.row() != m_view.listModel()->renamingRow()) {
            // The row the keys would apply, while the list has them.
            if (option.state.testFlag(QStyle::State_HasFocus)) {
                QColor mark = palette.color(QPalette::Highlight);
                mark.setAlphaF(0.25f);
                painter->fillRect(row, mark);
            }
            // Set after the divider and the focus mark, so only the text is dimmed.
            painter->setOpacity(index.data(SnippetListModel::OpacityRole).toDouble());
            const QRect content = row.adjusted(kInsetH, kInsetV, -kInsetH, -kInsetV);
            const QRect nameLine(content.left(), content.top(), content.width(), m_nameHeight);
            // The same + 1 as for the divider: a name line from 10 with height 18 ends at 27, and
            // the filter line starts at 27 + 1 + 4 = 32.
            const QRect filterLine(content.left(), nameLine.bottom() + 1 + kLineSpacing, content.width(),
                                   m_filterHeight);
            painter->setFont(m_nameFont);
            painter->setPen(palette.color(QPalette::WindowText));
            painter->drawText(
                nameLine, Qt::AlignLeft | Qt::AlignVCenter | Qt::TextSingleLine,
                QFontMetrics(m_nameFont)
                    .elidedText(index.data(Qt::DisplayRole).toString(), Qt::ElideRight, nameLine.width()));
            painter->setFont(m_filterFont);
            painter->setPen(PanelStyle::secondaryColor(palette));
            painter->drawText(filterLine, Qt::AlignLeft | Qt::AlignVCenter | Qt::TextSingleLine,
                              QFontMetrics(m_filterFont)
                                  .elidedText(oneLine(index.data(SnippetListModel::FilterRole).toString()),
                                              Qt::ElideRight, filterLine.width()));
        }
        painter->restore();
    }

private:
    static constexpr int kInsetH = 14;
    static constexpr int kInsetV = 10;
    static constexpr int kLineSpacing = 4;
    static constexpr int kDivider = 1;

    // A filter of several lines shown on one, as the label showed it.
    static QString oneLine(QString text) {
        // Replaces one character with one space, so a carriage return and line feed pair becomes
        // two spaces. The text came in by value, and the snippet keeps its line breaks.
        for (QChar& c : text) {
            if (c == QLatin1Char('\n') || c == QLatin1Char('\r') || c == QChar::LineSeparator ||
                c == QChar::ParagraphSeparator)
                c = QLatin1Char(' ');
        }
        return text;
    }

    SnippetsPaletteView& m_view;
    QFont m_nameFont;
    QFont m_filterFont;
    int m_nameHeight = 0;
    int m_filterHeight = 0;
};

int SnippetListModel::rowCount(const QModelIndex& parent) const {
    // A flat list: rows have no children, so a valid parent has none to count.
    return parent.isValid() ? 0 : int(m_snippets.size());
}

QVariant SnippetListModel::data(const QModelIndex& index, int role) const {
    if (!index.isValid() || index.row() >= m_snippets.size())
        return {};
    const Snippet& snippet = m_snippets.at(index.row());
    // The renaming row is -1 when nothing is being renamed, which matches no row.
    const bool renaming = index.row() == m_renamingRow;
    switch (role) {
    case Qt::DisplayRole:
    case Qt::AccessibleTextRole:
        return snippet.name;
    case Qt::AccessibleDescriptionRole:
    case FilterRole:
        return snippet.filter;
    case Qt::ToolTipRole:
        return m_hasWindow ? kRowTip : kRowTipNoWindow;
    case IdRole:
        return snippet.id;
    case OpacityRole:
        // Without a window the rows are drawn at half strength, except the one being renamed,
        // which can still be worked on.
        return m_hasWindow || renaming ? 1.0 : 0.5;
    default:
        return {};
    }
}

Qt::ItemFlags SnippetListModel::flags(const QModelIndex& index) const {
    return index.isValid() ? Qt::ItemIsEnabled | Qt::ItemIsSelectable : Qt::NoItemFlags;
}

// Replaces the whole content in one model reset, which also invalidates indexes held from before.
// The caller supplies the order; nothing is sorted here.
void SnippetListModel::reset(QList<Snippet> ordered, bool hasWindow, std::optional<QUuid> renamingId) {
    beginResetModel();
    m_snippets = std::move(ordered);
    m_hasWindow = hasWindow;
    // Searches the new list, so it has to follow the move above. If the snippet being renamed is
    // gone, this gives -1 and no row shows a form.
    m_renamingRow = renamingId ? rowOf(*renamingId) : -1;
    endResetModel();
}

// A linear search by id; -1 means the snippet is not in the list.
int SnippetListModel::rowOf(const QUuid& id) const {
    for (qsizetype i = 0; i < m_snippets.size(); ++i) {
        if (m_snippets.at(i).id == id)
            return int(i);
    }
    return -1;
}

// The typed text and the message live in the palette view, and the form only starts from them. The
// list can therefore be rebuilt in the middle of a rename, and the new form shows what was typed
// so far.
SnippetRenameForm::SnippetRenameForm(SnippetsPaletteView& view, const Snippet& snippet, QWidget* parent)
    : QWidget(parent), m_view(view), m_snippet(snippet) {
    const NameForm form = nameForm(this, snippet.filter);
    m_renameField = form.field;
    m_renameSave = form.save;
    m_renameCancel = form.cancel;
    m_renameError = form.error;
    m_renameField->setText(view.renameText());
    m_renameError->setText(view.renameError().value_or(QString()));
    // Hidden without a message, so the label takes no space and the form's height hint stays
    // smaller.
    m_renameError->setVisible(view.renameError().has_value());
    setToolTip(view.frontmostModel() ? kRowTip : kRowTipNoWindow);

    // textEdited reports only the user's typing, not text set by the program, so each keystroke
    // reaches the palette view before a commit reads it.
    connect(m_renameField, &QLineEdit::textEdited, this,
            [this](const QString& text) { m_view.setRenameText(text); });
    connect(m_renameField, &QLineEdit::returnPressed, this, [this] { m_view.commitRename(); });
    connect(m_renameSave, &QPushButton::clicked, this, [this] { m_view.commitRename(); });
    connect(m_renameCancel, &QPushButton::clicked, this, [this] { m_view.cancelRename(); });
}

// Remembers where a left press began, for mouseMoveEvent to measure from. Releasing the button
// does not clear it; the move handler checks that the button is still down, and the next left
// press overwrites it.
void SnippetRenameForm::mousePressEvent(QMouseEvent* event) {
    if (event->button() == Qt::LeftButton)
        m_pressPosition = event->position().toPoint();
    QWidget::mousePressEvent(event);
}

void SnippetRenameForm::mouseMoveEvent(QMouseEvent* event) {
    if (!m_pressPosition || !(event->buttons() & Qt::LeftButton) ||
        !dragStarted(*m_pressPosition, event->position().toPoint()))
        return;
    // Cleared before the drag, so one press starts at most one drag.
    m_pressPosition.reset();
    dragFilter(this, m_snippet);
}

void SnippetRenameForm::contextMenuEvent(QContextMenuEvent* event) {
    QMenu* menu = m_view.contextMenu(m_snippet, this);
    menu->setAttribute(Qt::WA_DeleteOnClose);
    menu->popup(event->globalPos());
}

// Builds the widgets first, then connects them, and sets up the key window binding last, since
// rebind goes through rebuildRows and showSaveRow and those use nearly all of the widgets.
SnippetsPaletteView::SnippetsPaletteView(SnippetsStore& store, KeyWindowTracker& tracker, QWidget* parent)
    : QWidget(parent), m_store(store) {
    setMinimumWidth(320);
    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->setSpacing(0);

    // The list, or the empty state in its place.
    m_listArea = new QWidget(this);
    // The order of the pages matters: rebuildRows picks the list as index 0 and the empty state as
    // index 1.
    auto* listStack = new QStackedLayout(m_listArea);
    m_list = new SnippetListView(*this, m_listArea);
    m_listModel = new SnippetListModel(m_list);
    m_delegate = new SnippetRowDelegate(*this, m_list);
    m_list->setModel(m_listModel);
    m_list->setItemDelegate(m_delegate);
    m_list->setFrameShape(QFrame::NoFrame);
    // Always there, so the rows and the rename form keep their width when the list grows past the
    // viewport.
    m_list->setVerticalScrollBarPolicy(Qt::ScrollBarAlwaysOn);
    m_list->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    m_list->setVerticalScrollMode(QAbstractItemView::ScrollPerPixel);
    // Nothing is ever selected; the delegate marks the current row itself while the list has
    // focus.
    m_list->setSelectionMode(QAbstractItemView::NoSelection);
    m_list->setEditTriggers(QAbstractItemView::NoEditTriggers);
    // Return and the keyboard's context menu act on the current row, so the list has to be
    // reachable by Tab as well as by click.
    m_list->setFocusPolicy(Qt::StrongFocus);
    m_list->setAccessibleName(QStringLiteral("Snippets"));
    // The rows sit on the palette's own background, as the rest of it.
    m_list->viewport()->setBackgroundRole(QPalette::Window);
    m_list->viewport()->setCursor(Qt::PointingHandCursor);
    listStack->addWidget(m_list);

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
    // Page 0 is the button and page 1 the form, which is how showSaveRow chooses between them.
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
    // The filter text stays empty here because showSaveRow fills it in from the bound model.
    const NameForm form = nameForm(formPage, QString());
    m_nameField = form.field;
    m_saveButton = form.save;
    m_saveButton->setDefault(true);
    m_cancelButton = form.cancel;
    m_saveErrorLabel = form.error;
    m_saveFilterLabel = form.filter;
    m_saveRow->addWidget(formPage);
    layout->addWidget(m_saveRow);

    // The line edit has no signal for Escape, so eventFilter watches its key presses.
    m_nameField->installEventFilter(this);
    connect(m_saveCurrent, &QToolButton::clicked, this, [this] { beginSave(); });
    connect(m_nameField, &QLineEdit::returnPressed, this, [this] { commitSave(); });
    connect(m_saveButton, &QPushButton::clicked, this, [this] { commitSave(); });
    connect(m_cancelButton, &QPushButton::clicked, this, [this] { cancelSave(); });
    // Saving and deleting do not rebuild the list themselves; they rely on this connection to show
    // the result.
    connect(&m_store, &SnippetsStore::snippetsChanged, this, [this] { rebuildRows(); });
    // The delegate measures the new fonts before the rows are rebuilt, because the rebuild asks it
    // for row heights.
    const auto refont = [this] {
        m_saveFilterLabel->setFont(AppSettings::shared().editorFont());
        m_delegate->refreshFonts();
        rebuildRows();
    };
    connect(&AppSettings::shared(), &AppSettings::fontNameChanged, this, refont);
    connect(&AppSettings::shared(), &AppSettings::fontSizeChanged, this, refont);

    new KeyModelBinding(
        tracker, QStringLiteral("Snippets"), {}, [this](WindowModel* model) { rebind(model); }, this);
}

void SnippetsPaletteView::confirmWithDialog(QWidget* parent, const QString& title, const QString& message,
                                            std::function<void(bool)> done) {
    // The buttons are known by position: 0 is "Delete" and 1 is "Cancel". Both the default and the
    // Escape button are 1, so Return or Escape keeps the snippet, and only button 0 reports true.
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
    // Sorts a copy and leaves the store's order alone. The stable sort keeps snippets that compare
    // equal in the store's order, so they don't swap places between rebuilds.
    std::stable_sort(ordered.begin(), ordered.end(), snippetRecencyOrder);
    return ordered;
}

QMimeData* SnippetsPaletteView::filterMimeData(const Snippet& snippet) {
    auto* data = new QMimeData;
    data->setText(snippet.filter);
    return data;
}

// Without a snippet the question is asked in general terms; with one named Keys it reads: Delete
// “Keys”?
QString SnippetsPaletteView::deleteTitle(const std::optional<Snippet>& snippet) {
    if (!snippet)
        return QStringLiteral("Delete snippet?");
    return QStringLiteral("Delete \u201C") + snippet->name + QStringLiteral("\u201D?");
}

QString SnippetsPaletteView::deleteMessage() {
    return QStringLiteral("This can't be undone.");
}

// Without a bound window nothing happens, and the snippet is not marked as used either, so its
// place in the recency order stays.
void SnippetsPaletteView::apply(const Snippet& snippet) {
    if (!m_model)
        return;
    m_model->setFilterText(snippet.filter);
    m_store.markUsed(snippet.id);
}

void SnippetsPaletteView::beginSave() {
    // Only one of the two forms is open at a time. This clears the rename state, and the
    // rebuildRows call below takes the form's widget away.
    closeRenameForm();
    m_isSaving = true;
    m_nameField->clear();
    m_saveError.reset();
    rebuildRows();
    showSaveRow();
    // Comes after showSaveRow, when the page with the field is the one on show.
    m_nameField->setFocus();
}

void SnippetsPaletteView::commitSave() {
    // The window may have gone while the form was open. The form stays up with the message, and
    // the typed name is kept for another try.
    if (!m_model) {
        m_saveError = QStringLiteral("No document window.");
        showSaveRow();
        return;
    }
    // The filter is read now, not when the form was opened, so edits made in between are saved. A
    // returned text is the store's reason for refusing; no value means the snippet was added.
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

// The id, text and message are set before rebuildRows, because the form it creates reads them in
// its constructor. The save form is closed first, and showSaveRow puts the button back.
void SnippetsPaletteView::beginRename(const Snippet& snippet) {
    closeSaveForm();
    m_renamingId = snippet.id;
    m_renameText = snippet.name;
    m_renameError.reset();
    showSaveRow();
    rebuildRows();
    // There is no form if the snippet is no longer in the store, for example when it was deleted
    // while its context menu was open.
    if (m_renameForm) {
        m_list->scrollTo(m_listModel->index(m_listModel->renamingRow()));
        m_renameForm->renameField()->setFocus();
        m_renameForm->renameField()->selectAll();
    }
}

void SnippetsPaletteView::commitRename() {
    if (!m_renamingId)
        return;
    // A refusal is written into the form already on screen instead of rebuilding the list, so the
    // field keeps its cursor and undo history.
    if (const std::optional<QString> message = m_store.rename(*m_renamingId, m_renameText)) {
        m_renameError = message;
        if (m_renameForm) {
            m_renameForm->renameErrorLabel()->setText(*message);
            m_renameForm->renameErrorLabel()->show();
            // The message makes the form taller, and the list has to ask for the row's height
            // again.
            relayoutRows();
            m_renameForm->renameField()->setFocus();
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
    // Kept before the question is asked, since the answer may come much later and is matched
    // against this id. A second request replaces the first, whose answer is then ignored.
    m_pendingDelete = snippet;
    // With no way to ask, the request is dropped; nothing is deleted unconfirmed.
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

// Deletes the snippet last asked about and clears the request, so a second call does nothing.
void SnippetsPaletteView::confirmDelete() {
    if (m_pendingDelete)
        m_store.deleteSnippet(m_pendingDelete->id);
    m_pendingDelete.reset();
}

void SnippetsPaletteView::cancelDelete() {
    m_pendingDelete.reset();
}

// Null while no document window is bound; the rename form uses this to choose its tooltip.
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
        // Consumes the key, so Escape closes the save form and goes no further.
        return true;
    }
    return QWidget::eventFilter(watched, event);
}

void SnippetsPaletteView::showEvent(QShowEvent* event) {
    QWidget::showEvent(event);
    // The store is asked at each show, and an alert appears only when it hands over a problem.
    if (const std::optional<QString> problem = m_store.takeReadProblem()) {
        showAlert(window(), {.windowTitle = QStringLiteral("Kestrum"),
                             .text = SnippetsStore::readProblemTitle(),
                             .informativeText = *problem,
                             .buttons = {{.text = QStringLiteral("OK")}},
                             .plainText = true});
    }
}

void SnippetsPaletteView::rebind(WindowModel* model) {
    // Ends the old model's updates first, so its filter edits no longer refresh the save row for
    // another window.
    disconnect(m_filterConnection);
    m_model = model;
    if (model)
        m_filterConnection = connect(model, &WindowModel::filterTextChanged, this, [this] { showSaveRow(); });
    // Both displays depend on the model: the rows for dimming and tooltips, the save row for its
    // button and filter text.
    rebuildRows();
    showSaveRow();
}

void SnippetsPaletteView::rebuildRows() {
    // The row the keys are on stays theirs when the list is built again.
    const std::optional<QUuid> current =
        m_list->hasFocus() && m_list->currentIndex().isValid()
            ? std::optional<QUuid>(m_list->currentIndex().data(SnippetListModel::IdRole).toUuid())
            : std::nullopt;
    // A rename form may be handling the click that led here: it goes once that has returned.
    if (m_renameForm) {
        // Hidden at once so the old form isn't seen over the new rows while it waits to be
        // deleted.
        m_renameForm->hide();
        m_renameForm->deleteLater();
        m_renameForm = nullptr;
    }
    m_listModel->reset(orderedSnippets(), m_model != nullptr, m_renamingId);
    if (const int row = m_listModel->renamingRow(); row >= 0) {
        // Created without a parent; setIndexWidget on the next line hands it to the list, which
        // then places it over the row.
        m_renameForm = new SnippetRenameForm(*this, m_listModel->snippets().at(row));
        m_list->setIndexWidget(m_listModel->index(row), m_renameForm);
        // The row was given its ordinary height while there was no form, so the rows are laid out
        // once more with the form's height.
        relayoutRows();
    }
    if (current) {
        // A snippet that has been deleted is not found, and the list is left without a current
        // row.
        if (const int row = m_listModel->rowOf(*current); row >= 0)
            m_list->setCurrentIndex(m_listModel->index(row));
    }
    static_cast<QStackedLayout*>(m_listArea->layout())->setCurrentIndex(m_listModel->rowCount() == 0 ? 1 : 0);
}

void SnippetsPaletteView::relayoutRows() {
    m_list->doItemsLayout();
}

QListView* SnippetsPaletteView::listView() const {
    return m_list;
}

// Each action holds its own copy of the snippet, so the list may be rebuilt while the menu is
// open. The caller positions the menu and sees to its deletion.
QMenu* SnippetsPaletteView::contextMenu(const Snippet& snippet, QWidget* parent) {
    auto* menu = new QMenu(parent);
    QPointer<SnippetsPaletteView> view(this);
    menu->addAction(QStringLiteral("Rename"), this, [view, snippet] {
        if (view)
            view->beginRename(snippet);
    });
    menu->addAction(QStringLiteral("Delete"), this, [view, snippet] {
        if (view)
            view->requestDelete(snippet);
    });
    return menu;
}

// Brings the save row in line with the bound model, the saving flag and the message. It reads all
// of them each time, so calling it again is harmless, and whoever changes one of them has to call
// it. A message and the filter line share the same place: while there is a message, the filter is
// hidden.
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

// Resets the state only; the form stays on screen until showSaveRow runs.
void SnippetsPaletteView::closeSaveForm() {
    m_isSaving = false;
    m_nameField->clear();
    m_saveError.reset();
}

// Resets the state only. The form's widget remains until the next rebuildRows, so callers follow
// this with a rebuild.
void SnippetsPaletteView::closeRenameForm() {
    m_renamingId.reset();
    m_renameText.clear();
    m_renameError.reset();
}
