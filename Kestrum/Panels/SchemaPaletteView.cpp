/*
 * Keeps two pages in a stacked layout, a "No document" message and the schema tree, and shows the
 * one that fits the bound window model. The key window binding calls rebind, which moves the index
 * connection to the new model and rebuilds. Later index changes rebuild at once while the palette
 * is visible; otherwise they set the stale flag, and the next show event rebuilds. Colours and
 * fonts take their own path, from the scheme store to restyle and from the settings straight to
 * the tree.
 */
#include "Kestrum/Panels/SchemaPaletteView.h"

#include "Kestrum/Model/AppCommands.h"
#include "Kestrum/Model/AppSettings.h"
#include "Kestrum/Model/WindowModel.h"
#include "Kestrum/Panels/KeyModelBinding.h"
#include "Kestrum/Panels/PanelStyle.h"

#include <QApplication>
#include <QLabel>
#include <QShowEvent>
#include <QStackedLayout>
#include <QStyle>
#include <QVBoxLayout>

namespace {

QWidget* makeNoDocumentPage(QWidget* parent) {
    auto* page = new QWidget(parent);
    auto* layout = new QVBoxLayout(page);
    layout->setContentsMargins(16, 0, 16, 0);
    layout->setSpacing(6);
    layout->addStretch(1);

    auto* symbol = new QLabel(page);
    const int extent = page->style()->pixelMetric(QStyle::PM_LargeIconSize);
    symbol->setPixmap(page->style()->standardIcon(QStyle::SP_FileDialogListView).pixmap(extent, extent));
    symbol->setAlignment(Qt::AlignCenter);
    layout->addWidget(symbol);

    auto* title = new QLabel(QStringLiteral("No document"), page);
    title->setObjectName(QStringLiteral("noDocumentLabel"));
    title->setAlignment(Qt::AlignCenter);
    PanelStyle::setTextTone(title, PanelStyle::Tone::secondary);
    layout->addWidget(title);

    auto* hint = new QLabel(QStringLiteral("Focus a Kestrum window to see its structure."), page);
    hint->setObjectName(QStringLiteral("noDocumentHint"));
    hint->setAlignment(Qt::AlignCenter);
    hint->setWordWrap(true);
    hint->setFont(PanelStyle::captionFont());
    PanelStyle::setTextTone(hint, PanelStyle::Tone::secondary);
    layout->addWidget(hint);

    layout->addStretch(1);
    return page;
}

} // namespace

// Both pages are in the stack before restyle and the binding are reached, because restyle and
// rebuild use the tree view and the stack without a null check.
SchemaPaletteView::SchemaPaletteView(KeyWindowTracker& tracker, ColorSchemeStore& schemeStore,
                                     QWidget* parent)
    : QWidget(parent), m_schemeStore(schemeStore) {
    setMinimumWidth(180);
    m_stack = new QStackedLayout(this);
    m_noDocument = makeNoDocumentPage(this);
    m_stack->addWidget(m_noDocument);
    m_treeView = new SchemaTreeView(this);
    m_treeView->setOnPick(&SchemaPaletteView::postInsertPath);
    m_stack->addWidget(m_treeView);

    connect(&m_schemeStore, &ColorSchemeStore::generationChanged, this, [this] { restyle(); });
    connect(&m_schemeStore, &ColorSchemeStore::themeChanged, this, [this] { restyle(); });
    AppSettings& settings = AppSettings::shared();
    // Reads the font when a signal arrives, so the same lambda serves the name and the size.
    const auto refont = [this] { m_treeView->setLabelFont(AppSettings::shared().editorFont()); };
    connect(&settings, &AppSettings::fontNameChanged, this, refont);
    connect(&settings, &AppSettings::fontSizeChanged, this, refont);

    restyle();
    new KeyModelBinding(
        tracker, QStringLiteral("Schema Tree"), {}, [this](WindowModel* model) { rebind(model); }, this);
}

void SchemaPaletteView::postInsertPath(const QString& jqPath) {
    emit AppCommands::shared().insertPathAtCursor(jqPath);
}

void SchemaPaletteView::rebind(WindowModel* model) {
    // Dropped first, so that a model no longer bound can't trigger rebuilds here. On the first
    // call the connection is empty and this does nothing.
    disconnect(m_pathIndexConnection);
    m_model = model;
    if (model) {
        // Every check that lands changes the index; a hidden palette waits until it is shown.
        m_pathIndexConnection = connect(model, &WindowModel::pathIndexChanged, this, [this] {
            if (isVisible())
                rebuild();
            else
                m_stale = true;
        });
    }
    // Runs even while hidden, unlike an index change, so the page matches the model right after a
    // switch.
    rebuild();
}

void SchemaPaletteView::showEvent(QShowEvent* event) {
    QWidget::showEvent(event);
    if (m_stale)
        rebuild();
}

void SchemaPaletteView::rebuild() {
    m_stale = false;
    // The pointer is a QPointer, so this also covers a model destroyed since the last rebind.
    if (!m_model) {
        m_stack->setCurrentWidget(m_noDocument);
        return;
    }
    // The window's check builds the tree with the index, off the main thread; an index set
    // without one is built here.
    const std::shared_ptr<const QList<SchemaNode>>& tree = m_model->schemaTree();
    m_treeView->setNodes(tree ? *tree : buildSchemaTree(m_model->pathIndex()));
    m_stack->setCurrentWidget(m_treeView);
}

void SchemaPaletteView::restyle() {
    const std::optional<TMTheme>& theme = m_schemeStore.theme();
    // Starts from the application's palette, not this widget's own, so a background set for an
    // earlier theme does not linger once there is none.
    QPalette palette = SchemaTreeView::drawnAsActive(QApplication::palette(this));
    if (theme)
        palette.setColor(QPalette::Window, theme->background);
    setPalette(palette);
    setAutoFillBackground(theme.has_value());
    m_treeView->setTheme(theme);
}
