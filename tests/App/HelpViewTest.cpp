/*
 * Checks the Help manual in layers: its table of contents, the HTML pages built in as resources,
 * the store that navigates them, and the view and window around that store. The page tests read
 * the HTML with regular expressions and compare it with the real menus, so a changed shortcut or a
 * broken link fails here. The store tests send link clicks through the browser's signal and record
 * what would leave for the desktop. The last tests cover the sidebar, a copy without pages, and
 * the one window that keeps its page and frame.
 */
#include "Kestrum/App/HelpView.h"
#include "Kestrum/App/AppDelegate.h"
#include "Kestrum/App/MainMenu.h"
#include "Kestrum/Platform/PreferenceStore.h"
#include "Kestrum/Platform/WindowFrames.h"

#include <gtest/gtest.h>

#include <QAction>
#include <QDirIterator>
#include <QFile>
#include <QGuiApplication>
#include <QLabel>
#include <QMenu>
#include <QRegularExpression>
#include <QScreen>
#include <QSettings>
#include <QStackedWidget>
#include <QTemporaryDir>
#include <QTextBrowser>
#include <QTreeWidget>

namespace {

QString resourceText(const QString& path) {
    QFile file(path);
    // A page that cannot be read gives an empty text, in which the patterns below simply find
    // nothing.
    return file.open(QIODevice::ReadOnly) ? QString::fromUtf8(file.readAll()) : QString();
}

// The store with its links going to a list instead of the desktop's handler.
struct StoreFixture : testing::Test {
    // Declared before the store, whose handler appends to it, so the list outlives the store.
    QList<QUrl> opened;
    std::unique_ptr<HelpPageStore> store =
        std::make_unique<HelpPageStore>(defaultHelpRoot(), [this](const QUrl& url) {
            opened.append(url);
            return true;
        });

    // Emits the browser's own signal as a click would. The link is passed as written, so the store
    // has to resolve relative ones itself.
    void clickLink(const QString& href) { emit store->browser()->anchorClicked(QUrl(href)); }
};

QTreeWidgetItem* rowFor(QTreeWidget* sidebar, const QString& slug) {
    // The iterator also visits nested rows, so pages under a section heading are found. The slug
    // is kept in the first column's user data; a slug without a row gives null.
    for (QTreeWidgetItemIterator it(sidebar); *it; ++it)
        if ((*it)->data(0, Qt::UserRole).toString() == slug)
            return *it;
    return nullptr;
}

// The standard edit keys differ between desktops (Redo is Ctrl+Shift+Z or Ctrl+Y): the page
// names the common one, which is one of the bindings of the same standard key.
bool sameKeys(const QKeySequence& onPage, const QKeySequence& inMenu) {
    if (onPage == inMenu)
        return true;
    // Walks Qt's list of standard keys. If this desktop binds Redo to both Ctrl+Y and
    // Ctrl+Shift+Z, a page that says one agrees with a menu that uses the other.
    for (int key = QKeySequence::HelpContents; key <= QKeySequence::Cancel; ++key) {
        const QList<QKeySequence> bindings = QKeySequence::keyBindings(QKeySequence::StandardKey(key));
        // The first standard key that holds the menu's binding decides. A shortcut that belongs to
        // no standard key has to match exactly.
        if (bindings.contains(inMenu))
            return bindings.contains(onPage);
    }
    return false;
}

} // namespace

TEST(HelpContents, TableOfContentsIsTheManualsOrder) {
    // Each section is its identity and its pages as "slug:title", both in the order shown. Adding,
    // renaming or moving a page means changing this list too.
    const QList<std::pair<QString, QStringList>> expected{
        {"top", {"index:Welcome"}},
        {"Basics", {"getting-started:Getting Started", "editor:The Editor"}},
        {"The Filter",
         {"autocomplete:Autocomplete", "options:jq Options & Variables",
          "snippets-history:Snippets & History"}},
        {"Understanding Results", {"schema-palette:Schema Tree", "inspect:Command & Debugger"}},
        {"Files & Data", {"files:Opening & Saving", "fetch:Fetch from URL"}},
        {"System", {"automation:Shortcuts & Services", "settings:Settings"}},
        {"Reference", {"shortcuts:Keyboard Shortcuts", "acknowledgements:Acknowledgements"}},
    };
    // Stops on a different number of sections, because the loop indexes helpSections() by the
    // expected list.
    ASSERT_EQ(helpSections().size(), expected.size());
    for (qsizetype i = 0; i < expected.size(); ++i) {
        const HelpSection& section = helpSections()[i];
        EXPECT_EQ(section.identity(), expected[i].first);
        QStringList pages;
        for (const HelpPage& page : section.pages)
            pages.append(page.slug + ':' + page.title);
        EXPECT_EQ(pages, expected[i].second);
    }
    // The first section has no title; "top" above is the identity it goes by instead.
    EXPECT_FALSE(helpSections()[0].title.has_value());
    // The sections listed above hold 1 + 2 + 3 + 2 + 2 + 2 + 2 = 14 pages.
    EXPECT_EQ(knownHelpSlugs().size(), 14);
}

// Every page exists, and every link of every page either reaches a page of the manual or
// leaves for the web; none is broken or leads to a local file outside the manual.
TEST(HelpContents, EveryPageExistsAndEveryLinkResolves) {
    ASSERT_TRUE(defaultHelpRoot().has_value());
    for (const QString& slug : knownHelpSlugs())
        EXPECT_TRUE(QFile::exists(":/Help/" + slug + ".html")) << slug.toStdString();

    const QRegularExpression link(QStringLiteral("href=\"([^\"]+)\""));
    QDirIterator pages(QStringLiteral(":/Help"), {QStringLiteral("*.html")});
    int count = 0;
    while (pages.hasNext()) {
        const QString path = pages.next();
        ++count;
        const QString html = resourceText(path);
        EXPECT_TRUE(html.contains("<title>")) << path.toStdString();
        for (const QRegularExpressionMatch& match : link.globalMatch(html)) {
            const QUrl target(match.captured(1));
            // Web links are left alone, so the test needs no network.
            if (target.scheme() == "http" || target.scheme() == "https")
                continue;
            // Past the web links, a target with a scheme of its own, such as file:, fails here.
            ASSERT_TRUE(target.isRelative()) << path.toStdString() << ": " << target.toString().toStdString();
            // In ":/Help/editor.html", a link "files.html#x" resolves to "qrc:/Help/files.html#x".
            // path() drops the fragment, and the colon put in front below makes it the resource
            // path ":/Help/files.html".
            const QString file = QUrl("qrc" + path).resolved(target).path();
            EXPECT_TRUE(QFile::exists(':' + file))
                << path.toStdString() << " links to " << file.toStdString();
        }
    }
    // Equals the number of known slugs, so a page added to the resources without an entry in the
    // table fails here.
    EXPECT_EQ(count, 14);
}

// The shortcuts page is checked against the menus both ways, so the two cannot drift apart:
// every item with a shortcut is on the page with its keys, and every row of the page names an
// item that has those keys.
TEST(HelpContents, ShortcutsPageAgreesWithTheMenus) {
    AppDelegate delegate;
    MainMenu menu(delegate);
    QMap<QString, QKeySequence> page;
    // The two attributes must stand side by side in this order with one space between; a row
    // written otherwise is not seen and its item counts as missing.
    const QRegularExpression row(QStringLiteral("data-item=\"([^\"]+)\" data-keys=\"([^\"]+)\""));
    for (const QRegularExpressionMatch& match : row.globalMatch(resourceText(":/Help/shortcuts.html")))
        page.insert(match.captured(1), QKeySequence(match.captured(2), QKeySequence::PortableText));
    // An unreadable page or changed markup yields no rows; this reports it once, before the
    // comparison.
    ASSERT_FALSE(page.isEmpty());

    QMap<QString, QKeySequence> menus;
    for (QAction* item : menu.allItems()) {
        // Drops the mnemonic sign, so "&Open" in the menu compares as "Open" on the page.
        const QString title = QString(item->text()).remove('&');
        // Items without a shortcut are left out, so a page row that names one fails in the second
        // loop.
        if (!item->shortcut().isEmpty())
            menus.insert(title, item->shortcut());
    }
    for (auto it = menus.cbegin(); it != menus.cend(); ++it) {
        // Presence is checked first, because value() gives an empty key sequence for a missing
        // title and would hide the real cause.
        ASSERT_TRUE(page.contains(it.key())) << "missing from the page: " << it.key().toStdString();
        EXPECT_TRUE(sameKeys(page.value(it.key()), it.value())) << it.key().toStdString();
    }
    for (auto it = page.cbegin(); it != page.cend(); ++it) {
        ASSERT_TRUE(menus.contains(it.key())) << "no such item with a shortcut: " << it.key().toStdString();
        EXPECT_TRUE(sameKeys(it.value(), menus.value(it.key()))) << it.key().toStdString();
    }
}

// Where a page names a menu item with its keys ("<b>View &gt; Show Snippets</b> (<kbd>…</kbd>)"),
// the keys are the ones the item is bound to.
TEST(HelpContents, PagesNamingAnItemWithItsKeysShowTheKeysBound) {
    AppDelegate delegate;
    MainMenu menu(delegate);
    // The menu path in front is optional and not captured: "View &gt; Show Snippets" and plain
    // "Show Snippets" both give the title "Show Snippets".
    const QRegularExpression mention(
        QStringLiteral("<b>(?:[^<]*&gt; )?([^<]+)</b> \\(<kbd>([^<]+)</kbd>\\)"));
    int checked = 0;
    QDirIterator pages(QStringLiteral(":/Help"), {QStringLiteral("*.html")});
    while (pages.hasNext()) {
        const QString path = pages.next();
        for (const QRegularExpressionMatch& match : mention.globalMatch(resourceText(path))) {
            const QString title = match.captured(1);
            QAction* item = menu.action(title);
            // A page that names an item the menus lack stops the test here, before its shortcut is
            // read.
            ASSERT_NE(item, nullptr) << path.toStdString() << ": " << title.toStdString();
            EXPECT_TRUE(
                sameKeys(QKeySequence(match.captured(2), QKeySequence::PortableText), item->shortcut()))
                << path.toStdString() << ": " << title.toStdString() << " shown as "
                << match.captured(2).toStdString();
            ++checked;
        }
    }
    // Guards the pattern itself: if the pages' markup changed and nothing matched, the loop would
    // pass without checking a thing.
    EXPECT_GT(checked, 10);
}

TEST_F(StoreFixture, StartsOnTheWelcomePage) {
    EXPECT_EQ(store->currentSlug(), "index");
    EXPECT_EQ(store->selection(), "index");
    EXPECT_FALSE(store->canGoBack());
    EXPECT_FALSE(store->canGoForward());
    EXPECT_TRUE(store->browser()->toPlainText().contains("Welcome to Kestrum"));
}

TEST_F(StoreFixture, LinksBetweenPagesMoveTheSelectionAndBackForwardFollow) {
    clickLink("getting-started.html");
    EXPECT_EQ(store->currentSlug(), "getting-started");
    EXPECT_EQ(store->selection(), "getting-started");
    EXPECT_TRUE(store->canGoBack());

    store->goBack();
    EXPECT_EQ(store->selection(), "index");
    EXPECT_TRUE(store->canGoForward());
    store->goForward();
    EXPECT_EQ(store->selection(), "getting-started");
    // None of these moves went through the handler for outside links.
    EXPECT_TRUE(opened.isEmpty());
}

TEST_F(StoreFixture, LinkPolicyKeepsTheWindowInsideTheManual) {
    using Policy = HelpPageStore::LinkPolicy;
    // A link may be relative and still be refused: "../icons/kestrum.svg" climbs out of the
    // manual's folder, and "missing-page.html" names no page in it. The qrc scheme alone is not
    // enough either, since only the address under /Help is shown. Web and mail links go out, and
    // the other schemes listed are refused.
    const struct {
        const char* link;
        Policy policy;
    } cases[] = {
        {"editor.html", Policy::showInWindow},
        {"editor.html#find", Policy::showInWindow},
        {"qrc:/Help/files.html", Policy::showInWindow},
        {"https://jqlang.org/manual/", Policy::openExternally},
        {"http://example.org/", Policy::openExternally},
        {"mailto:someone@example.org", Policy::openExternally},
        {"missing-page.html", Policy::refuse},
        {"../icons/kestrum.svg", Policy::refuse},
        {"file:///etc/passwd", Policy::refuse},
        {"qrc:/icons/kestrum.svg", Policy::refuse},
        {"javascript:alert(1)", Policy::refuse},
        {"ftp://example.org/x", Policy::refuse},
        {"x-custom:open", Policy::refuse},
    };
    for (const auto& c : cases)
        EXPECT_EQ(store->policyFor(QUrl(c.link)), c.policy) << c.link;
}

TEST_F(StoreFixture, ExternalAndRefusedLinksLeaveThePageInPlace) {
    clickLink("https://jqlang.org/manual/");
    clickLink("file:///etc/passwd");
    clickLink("x-custom:open");
    // Of the three links only the web one reached the handler; the refused ones left no trace
    // there or in the history.
    EXPECT_EQ(opened, QList<QUrl>{QUrl("https://jqlang.org/manual/")});
    EXPECT_EQ(store->currentSlug(), "index");
    EXPECT_FALSE(store->canGoBack());
}

TEST_F(StoreFixture, LoadingTheShownPageChangesNothing) {
    store->loadPage("index");
    EXPECT_FALSE(store->canGoBack());
    store->loadPage("settings");
    EXPECT_EQ(store->currentSlug(), "settings");
    store->loadPage("settings");
    // The history is index, settings. Had the second load of settings added an entry, this step
    // back would land on settings again.
    store->goBack();
    EXPECT_EQ(store->currentSlug(), "index");
}

TEST(HelpPageStore, APageOutsideTheTableKeepsTheSelection) {
    QTemporaryDir folder;
    for (const auto& [name, body] :
         {std::pair{"index.html", "<a href=\"extra.html\">x</a>"}, std::pair{"extra.html", "<p>extra</p>"}}) {
        // The file is closed at the end of each turn, so both pages are fully written before the
        // store reads them.
        QFile file(folder.filePath(name));
        ASSERT_TRUE(file.open(QIODevice::WriteOnly));
        file.write(body);
    }
    // The trailing slash matters: a relative link replaces whatever follows the last slash of its
    // base, so without it "extra.html" would be looked for beside the folder.
    HelpPageStore store(QUrl::fromLocalFile(folder.path() + '/'), [](const QUrl&) { return true; });
    EXPECT_EQ(store.policyFor(QUrl("extra.html")), HelpPageStore::LinkPolicy::showInWindow);
    emit store.browser()->anchorClicked(QUrl("extra.html"));
    EXPECT_EQ(store.currentSlug(), "extra");
    // The table has no entry for "extra", so the selection has nothing to move to and stays on the
    // last known page.
    EXPECT_EQ(store.selection(), "index");
}

TEST(HelpView, SidebarAndPageFollowEachOther) {
    HelpView view(std::make_unique<HelpPageStore>(defaultHelpRoot(), [](const QUrl&) { return true; }));
    QTreeWidget* sidebar = view.sidebar();
    ASSERT_NE(rowFor(sidebar, "index"), nullptr);
    EXPECT_TRUE(rowFor(sidebar, "index")->isSelected());
    EXPECT_FALSE(view.backAction()->isEnabled());

    // Selected and current are separate states of a tree row, so both are set to leave them on the
    // same page.
    rowFor(sidebar, "fetch")->setSelected(true);
    sidebar->setCurrentItem(rowFor(sidebar, "fetch"));
    EXPECT_EQ(view.store().currentSlug(), "fetch");
    EXPECT_TRUE(view.backAction()->isEnabled());

    view.backAction()->trigger();
    EXPECT_EQ(view.store().currentSlug(), "index");
    EXPECT_TRUE(rowFor(sidebar, "index")->isSelected());
    // Going back also moves the sidebar's selection. Forward stays possible only if that move is
    // not taken for a new visit, which would cut off the forward history.
    EXPECT_TRUE(view.forwardAction()->isEnabled());

    // No selection leaves the page where it is.
    sidebar->clearSelection();
    // The selection and the shown page are separate: the first may be empty while the second still
    // names a page.
    EXPECT_EQ(view.store().selection(), std::nullopt);
    EXPECT_EQ(view.store().currentSlug(), "index");
}

TEST(HelpView, ACopyWithoutItsPagesSaysSo) {
    QTemporaryDir empty;
    HelpView view(std::make_unique<HelpPageStore>(QUrl::fromLocalFile(empty.path() + '/'),
                                                  [](const QUrl&) { return true; }));
    // The folder exists but holds no pages, so the store reports no root at all.
    EXPECT_FALSE(view.store().helpRoot().has_value());
    auto* detail = view.missingPagesLabel()->parentWidget();
    // The label is one page of a stack, so its parent is the stack. This check also makes the
    // plain cast below valid.
    ASSERT_NE(qobject_cast<QStackedWidget*>(detail), nullptr);
    EXPECT_EQ(static_cast<QStackedWidget*>(detail)->currentWidget(), view.missingPagesLabel());
    EXPECT_EQ(view.missingPagesLabel()->text(), "The Help pages are missing from this copy of Kestrum.");
    EXPECT_FALSE(view.backAction()->isEnabled());
    EXPECT_FALSE(view.forwardAction()->isEnabled());
    view.store().loadPage("settings");
    // Without a root, loading is a no-op: no slug is taken on, not even a known one.
    EXPECT_EQ(view.store().currentSlug(), std::nullopt);
}

TEST(HelpWindowController, OneWindowKeptWithItsPageAndFrame) {
    const QRect screen = QGuiApplication::primaryScreen()->availableGeometry();
    QRect moved;
    {
        // The inner scope destroys the first controller and its window, so the second one can
        // learn the frame only from the stored preferences.
        HelpWindowController controller;
        controller.show();
        QWidget* window = controller.window();
        ASSERT_NE(window, nullptr);
        EXPECT_EQ(window->windowTitle(), "Kestrum Help");
        EXPECT_EQ(window->minimumSize(), QSize(700, 440));
        EXPECT_EQ(window->size(), QSize(980, 700));

        controller.view()->store().loadPage("options");
        window->close();
        EXPECT_FALSE(window->isVisible());
        controller.show();
        // Closing only hides the window: the same object comes back, with its page and its
        // history.
        EXPECT_EQ(controller.window(), window);
        EXPECT_EQ(controller.view()->store().currentSlug(), "options");
        EXPECT_TRUE(controller.view()->backAction()->isEnabled());

        // The frame is placed relative to the usable screen area, and 720 × 460 is above the
        // minimum of 700 × 440, so the window does not enlarge it.
        moved = QRect(screen.topLeft() + QPoint(20, 30), QSize(720, 460));
        window->setGeometry(moved);
    }
    // The next process's first showing puts it where it was.
    HelpWindowController next;
    next.show();
    // The stored frame is checked apart from the window's geometry, which tells a frame that was
    // not saved from one that was not applied.
    EXPECT_EQ(WindowFrames::stored(*PreferenceStore::open(), "HelpWindow"), moved);
    EXPECT_EQ(next.window()->geometry(), moved);
}

TEST(HelpMenu, KestrumHelpOpensTheOneHelpWindow) {
    AppDelegate delegate;
    MainMenu menu(delegate);
    QAction* item = menu.action("Kestrum Help");
    ASSERT_NE(item, nullptr);
    EXPECT_EQ(item->shortcut(), QKeySequence(Qt::CTRL | Qt::Key_Question));
    EXPECT_TRUE(item->isEnabled());
    item->trigger();
    // The menu item works on the shared controller, not on one made by the test, so the window is
    // looked up there.
    QWidget* window = HelpWindowController::shared().window();
    ASSERT_NE(window, nullptr);
    EXPECT_TRUE(window->isVisible());
    // A second trigger with the window already open must reuse it, which the unchanged pointer
    // shows.
    item->trigger();
    EXPECT_EQ(HelpWindowController::shared().window(), window);
}
