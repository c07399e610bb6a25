/*
 * Shows the bundled HTML pages in a window with a table of contents beside a text browser.
 * HelpPageStore owns the browser and keeps the selection and the back and forward state, which
 * HelpView displays. A sidebar click sets the store's selection, whose signal marks the row and
 * loads the page; a link or Back moves the browser first, and didFinishNavigation() carries the
 * new page into the selection. The circle ends because setSelection() and loadPage() do nothing
 * when the value is already current. HelpWindowController builds its window at the first show()
 * and reuses it.
 */
#include "Kestrum/App/HelpView.h"

#include "Kestrum/App/FrameKeepingWindow.h"

#include "Kestrum/Platform/PreferenceStore.h"
#include "Kestrum/Platform/SystemSymbol.h"
#include "Kestrum/Platform/WindowFrames.h"

#include <QAction>
#include <QDesktopServices>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QGuiApplication>
#include <QHeaderView>
#include <QLabel>
#include <QMoveEvent>
#include <QScreen>
#include <QSettings>
#include <QSplitter>
#include <QStackedWidget>
#include <QTextBrowser>
#include <QToolBar>
#include <QTreeWidget>
#include <QVBoxLayout>

namespace {

QString helpText(const char* english) {
    return QString::fromUtf8(english);
}

// Section headings set nothing under this role, so a search for a page's slug passes over them.
constexpr int kSlugRole = Qt::UserRole;

// The folder part of a page's URL, with its trailing slash.
QString folderPath(const QUrl& url) {
    // The slash keeps a prefix test on whole folder names: "/Help" becomes "/Help/", which
    // "/Helpers/a.html" does not start with.
    QString path = url.path();
    return path.endsWith(QLatin1Char('/')) ? path : path + QLatin1Char('/');
}

// The file behind a qrc: or file: URL, for an existence check.
QString localPathOf(const QUrl& url) {
    // Turns qrc:/Help/index.html into :/Help/index.html, the form QFile understands. For a scheme
    // other than qrc or file the result is empty, and the existence check fails.
    if (url.scheme() == QLatin1String("qrc"))
        return QLatin1Char(':') + url.path();
    return url.toLocalFile();
}

} // namespace

// The sidebar's contents in display order. A slug is also the page's file name without ".html",
// and currentSlug() reads it back from the URL, so the two must match exactly. A section without a
// title puts its pages at the top level.
const QList<HelpSection>& helpSections() {
    static const QList<HelpSection> sections{
        {std::nullopt, {{QStringLiteral("index"), helpText("Welcome")}}},
        {helpText("Basics"),
         {{QStringLiteral("getting-started"), helpText("Getting Started")},
          {QStringLiteral("editor"), helpText("The Editor")}}},
        {helpText("The Filter"),
         {{QStringLiteral("autocomplete"), helpText("Autocomplete")},
          {QStringLiteral("options"), helpText("jq Options & Variables")},
          {QStringLiteral("snippets-history"), helpText("Snippets & History")}}},
        {helpText("Understanding Results"),
         {{QStringLiteral("schema-palette"), helpText("Schema Tree")},
          {QStringLiteral("inspect"), helpText("Command & Debugger")}}},
        {helpText("Files & Data"),
         {{QStringLiteral("files"), helpText("Opening & Saving")},
          {QStringLiteral("fetch"), helpText("Fetch from URL")}}},
        {helpText("System"),
         {{QStringLiteral("automation"), helpText("Shortcuts & Services")},
          {QStringLiteral("settings"), helpText("Settings")}}},
        {helpText("Reference"),
         {{QStringLiteral("shortcuts"), helpText("Keyboard Shortcuts")},
          {QStringLiteral("acknowledgements"), helpText("Acknowledgements")}}},
    };
    return sections;
}

const QSet<QString>& knownHelpSlugs() {
    static const QSet<QString> slugs = [] {
        QSet<QString> all;
        for (const HelpSection& section : helpSections())
            for (const HelpPage& page : section.pages)
                all.insert(page.slug);
        return all;
    }();
    return slugs;
}

// Stays outside the unnamed namespace, because Q_INIT_RESOURCE declares a function that has to be
// found in the global one.
static void initHelpResources() {
    // The pages live in a static library; their resources must be registered by hand.
    Q_INIT_RESOURCE(help);
}

std::optional<QUrl> defaultHelpRoot() {
    // The static's initializer runs the registration once, at the first call, and before the check
    // below, which could not find the page otherwise.
    static const bool registered = (initHelpResources(), true);
    Q_UNUSED(registered);
    if (!QFile::exists(QStringLiteral(":/Help/index.html")))
        return std::nullopt;
    // The trailing slash counts: resolving "index.html" against qrc:/Help would replace the last
    // segment and give qrc:/index.html.
    return QUrl(QStringLiteral("qrc:/Help/"));
}

HelpPageStore::HelpPageStore(std::optional<QUrl> helpRoot, std::function<bool(const QUrl&)> openExternally,
                             QObject* parent)
    : QObject(parent), m_browser(std::make_unique<QTextBrowser>()),
      m_openExternally(std::move(openExternally)) {
    if (!m_openExternally)
        m_openExternally = [](const QUrl& url) { return QDesktopServices::openUrl(url); };
    // A root without an index page is dropped. loadPage() then does nothing, no link counts as
    // inside the folder, and HelpView shows its message instead of the browser.
    if (helpRoot && QFile::exists(localPathOf(helpRoot->resolved(QUrl(QStringLiteral("index.html"))))))
        m_helpRoot = helpRoot;
    // Every link passes through the policy; the browser never follows one on its own.
    m_browser->setOpenLinks(false);
    m_browser->setOpenExternalLinks(false);
    connect(m_browser.get(), &QTextBrowser::anchorClicked, this, &HelpPageStore::followLink);
    // Three signals share one slot, which reads the browser's present state instead of their
    // arguments, so neither their order nor a repeat matters.
    connect(m_browser.get(), &QTextBrowser::sourceChanged, this, &HelpPageStore::didFinishNavigation);
    connect(m_browser.get(), &QTextBrowser::backwardAvailable, this, &HelpPageStore::didFinishNavigation);
    connect(m_browser.get(), &QTextBrowser::forwardAvailable, this, &HelpPageStore::didFinishNavigation);
    // Comes after the connections, so that loading the first page already sets the selection to
    // "index".
    loadPage(QStringLiteral("index"));
}

// Defined here, where QTextBrowser is a complete type, as the unique_ptr needs to delete it.
HelpPageStore::~HelpPageStore() = default;

void HelpPageStore::setSelection(const std::optional<QString>& slug) {
    // Ends the round trip. A click on "editor" emits the signal, loadPage() moves the browser, and
    // didFinishNavigation() comes back with "editor", which is already set.
    if (m_selection == slug)
        return;
    m_selection = slug;
    emit selectionChanged();
}

std::optional<QString> HelpPageStore::currentSlug() const {
    const QUrl source = m_browser->source();
    if (source.isEmpty())
        return std::nullopt;
    // The URL's path leaves out the fragment, so qrc:/Help/editor.html#top still gives "editor".
    return QFileInfo(source.path()).completeBaseName();
}

void HelpPageStore::loadPage(const QString& slug) {
    // Skipping the current page matters for links with a fragment. Following one to
    // options.html#args changes the selection, which asks for "options" again; loading it then
    // would lose the place within the page.
    if (currentSlug() == slug || !m_helpRoot)
        return;
    m_browser->setSource(m_helpRoot->resolved(QUrl(slug + QStringLiteral(".html"))));
}

bool HelpPageStore::isInsideHelpFolder(const QUrl& url) const {
    if (!m_helpRoot || url.scheme() != m_helpRoot->scheme() || url.host() != m_helpRoot->host())
        return false;
    // resolved() has already removed "." and ".." segments, so a prefix test is exact.
    const QString root = folderPath(*m_helpRoot);
    const QString path = url.path();
    // The size test rules out the folder itself, and isFile() rules out subfolders and pages that
    // do not exist. With the root /Help/, the path /Help/editor.html passes if that file is there.
    return path.startsWith(root) && path.size() > root.size() && QFileInfo(localPathOf(url)).isFile();
}

HelpPageStore::LinkPolicy HelpPageStore::policyFor(const QUrl& link) const {
    // Before any page is shown, relative links are taken from the help root; with neither, the
    // base is empty and a relative link ends up refused.
    const QUrl base = m_browser->source().isEmpty() && m_helpRoot ? *m_helpRoot : m_browser->source();
    const QUrl target = link.isRelative() ? base.resolved(link) : link;
    const QString scheme = target.scheme().toLower();
    if (isInsideHelpFolder(target.adjusted(QUrl::RemoveFragment)))
        return LinkPolicy::showInWindow;
    if (scheme == QLatin1String("http") || scheme == QLatin1String("https") ||
        scheme == QLatin1String("mailto"))
        return LinkPolicy::openExternally;
    // Reached by other schemes and also by a link to a help page that does not exist, since qrc
    // and file are not opened outside.
    return LinkPolicy::refuse;
}

void HelpPageStore::followLink(const QUrl& link) {
    switch (policyFor(link)) {
    case LinkPolicy::showInWindow:
        // Relative to the page being shown: on qrc:/Help/editor.html, "options.html" leads to
        // qrc:/Help/options.html.
        m_browser->setSource(link.isRelative() ? m_browser->source().resolved(link) : link);
        break;
    case LinkPolicy::openExternally:
        // Can be passed on unresolved: a relative link takes the scheme of the help pages, so one
        // that gets here is absolute.
        m_openExternally(link);
        break;
    case LinkPolicy::refuse:
        break;
    }
}

void HelpPageStore::goBack() {
    // The sidebar needs no help here; the browser's sourceChanged leads to didFinishNavigation(),
    // which moves the selection along.
    m_browser->backward();
}

void HelpPageStore::goForward() {
    m_browser->forward();
}

void HelpPageStore::didFinishNavigation() {
    const bool back = m_browser->isBackwardAvailable();
    const bool forward = m_browser->isForwardAvailable();
    if (back != m_canGoBack || forward != m_canGoForward) {
        // Stored before the signal, because updateNavigation() reads them back through the store
        // while it is being emitted.
        m_canGoBack = back;
        m_canGoForward = forward;
        emit navigationStateChanged();
    }
    // A page outside the table of contents keeps the sidebar where it was.
    const std::optional<QString> slug = currentSlug();
    if (slug && knownHelpSlugs().contains(*slug))
        setSelection(slug);
}

QString HelpView::missingPagesText() {
    return helpText("The Help pages are missing from this copy of Kestrum.");
}

HelpView::HelpView(std::unique_ptr<HelpPageStore> store, QWidget* parent)
    : QWidget(parent), m_store(store ? std::move(store) : std::make_unique<HelpPageStore>()) {
    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->setSpacing(0);

    auto* toolbar = new QToolBar(this);
    m_back = toolbar->addAction(systemSymbol(QStringLiteral("chevron.backward")), helpText("Back"));
    m_forward = toolbar->addAction(systemSymbol(QStringLiteral("chevron.forward")), helpText("Forward"));
    connect(m_back, &QAction::triggered, m_store.get(), &HelpPageStore::goBack);
    connect(m_forward, &QAction::triggered, m_store.get(), &HelpPageStore::goForward);
    layout->addWidget(toolbar);

    auto* splitter = new QSplitter(Qt::Horizontal, this);
    m_sidebar = new QTreeWidget(splitter);
    m_sidebar->setHeaderHidden(true);
    m_sidebar->setRootIsDecorated(false);
    m_sidebar->setMinimumWidth(170);
    m_sidebar->setMaximumWidth(260);
    for (const HelpSection& section : helpSections()) {
        QTreeWidgetItem* parentItem = nullptr;
        if (section.title) {
            parentItem = new QTreeWidgetItem(m_sidebar, {*section.title});
            // Enabled but not selectable, so clicking a heading does not select it as if it were a
            // page.
            parentItem->setFlags(Qt::ItemIsEnabled);
            QFont font = parentItem->font(0);
            font.setBold(true);
            parentItem->setFont(0, font);
        }
        for (const HelpPage& page : section.pages) {
            auto* row = parentItem ? new QTreeWidgetItem(parentItem, {page.title})
                                   : new QTreeWidgetItem(m_sidebar, {page.title});
            row->setData(0, kSlugRole, page.slug);
        }
    }
    m_sidebar->expandAll();

    auto* detail = new QStackedWidget(splitter);
    m_missing = new QLabel(missingPagesText(), detail);
    m_missing->setAlignment(Qt::AlignCenter);
    m_missing->setWordWrap(true);
    QPalette secondary = m_missing->palette();
    secondary.setColor(QPalette::WindowText, secondary.color(QPalette::PlaceholderText));
    m_missing->setPalette(secondary);
    detail->addWidget(m_store->browser());
    detail->addWidget(m_missing);
    detail->setCurrentWidget(m_store->helpRoot() ? static_cast<QWidget*>(m_store->browser()) : m_missing);
    splitter->addWidget(m_sidebar);
    splitter->addWidget(detail);
    splitter->setStretchFactor(1, 1);
    splitter->setSizes({195, 785});
    splitter->setChildrenCollapsible(false);
    layout->addWidget(splitter, 1);
    setMinimumSize(HelpWindowController::kMinimumSize);

    connect(m_sidebar, &QTreeWidget::itemSelectionChanged, this, [this] {
        // Ignores changes made by showSelection() itself. Its clearSelection() would otherwise
        // arrive here as "nothing selected" and wipe the store's selection in the middle of the
        // search for its row.
        if (m_showingSelection)
            return;
        const QList<QTreeWidgetItem*> selected = m_sidebar->selectedItems();
        m_store->setSelection(selected.isEmpty()
                                  ? std::nullopt
                                  : std::optional(selected.first()->data(0, kSlugRole).toString()));
    });
    connect(m_store.get(), &HelpPageStore::selectionChanged, this, [this] {
        showSelection();
        // No selection leaves the shown page as it is.
        if (const std::optional<QString>& slug = m_store->selection())
            m_store->loadPage(*slug);
    });
    connect(m_store.get(), &HelpPageStore::navigationStateChanged, this, &HelpView::updateNavigation);
    // The store loaded its first page before these connections existed, so the row and the two
    // buttons are brought up to date by hand.
    showSelection();
    updateNavigation();
}

HelpView::~HelpView() {
    // The browser belongs to the store; take it out of the layout before the widgets go.
    m_store->browser()->setParent(nullptr);
}

void HelpView::showSelection() {
    m_showingSelection = true;
    m_sidebar->clearSelection();
    const std::optional<QString>& slug = m_store->selection();
    // Walks headings and pages alike. Without a slug the loop ends at once and the sidebar stays
    // without a selected row.
    for (QTreeWidgetItemIterator it(m_sidebar); *it && slug; ++it) {
        if ((*it)->data(0, kSlugRole).toString() == *slug) {
            (*it)->setSelected(true);
            // Also moves the current row, so that the arrow keys go on from the page being shown.
            m_sidebar->setCurrentItem(*it);
            break;
        }
    }
    m_showingSelection = false;
}

void HelpView::updateNavigation() {
    m_back->setEnabled(m_store->canGoBack());
    m_forward->setEnabled(m_store->canGoForward());
}

HelpWindowController::HelpWindowController(std::unique_ptr<QSettings> store,
                                           std::function<std::unique_ptr<HelpPageStore>()> makeStore)
    : m_store(store ? std::move(store) : PreferenceStore::open()), m_makeStore(std::move(makeStore)) {}

HelpWindowController::~HelpWindowController() {
    // The window keeps a reference to the settings in m_store and writes its frame there, so it
    // has to go before the members do. Deleting null is fine when no window was built.
    delete m_window.data();
}

HelpWindowController& HelpWindowController::shared() {
    // Kept for the life of the process, as the one help window is.
    static auto* controller = new HelpWindowController;
    return *controller;
}

HelpView* HelpWindowController::view() const {
    // Null until the first show(), as the view is looked up inside the window.
    return m_window ? m_window->findChild<HelpView*>() : nullptr;
}

void HelpWindowController::show() {
    if (!m_window) {
        // Without a factory the view gets a null store and makes a default one. Later calls skip
        // this block, so the page and its history survive a closed window.
        m_window = FrameKeepingWindow::make(*m_store, QStringLiteral("HelpWindow"), helpText("Kestrum Help"),
                                            new HelpView(m_makeStore ? m_makeStore() : nullptr), kMinimumSize,
                                            kFirstSize);
    }
    m_window->show();
    // show() alone does not bring forward a window that is already open behind others.
    m_window->raise();
    m_window->activateWindow();
}
