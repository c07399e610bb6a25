#pragma once

#include <QList>
#include <QObject>
#include <QPointer>
#include <QSet>
#include <QString>
#include <QUrl>
#include <QWidget>

#include <functional>
#include <memory>
#include <optional>

class QAction;
class QLabel;
class QSettings;
class QStackedWidget;
class QTextBrowser;
class QTreeWidget;
class QTreeWidgetItem;

// One page of the manual: `<slug>.html` in the help folder.
struct HelpPage {
    QString slug;
    QString title;
    bool operator==(const HelpPage&) const = default;
};

struct HelpSection {
    std::optional<QString> title; // none for the untitled first section
    QList<HelpPage> pages;
    QString identity() const { return title.value_or(QStringLiteral("top")); }
    bool operator==(const HelpSection&) const = default;
};

// The manual's table of contents, in display order (titles translated, English as the key).
const QList<HelpSection>& helpSections();
const QSet<QString>& knownHelpSlugs();

// The help folder among the program's resources; none when this copy lacks its pages.
std::optional<QUrl> defaultHelpRoot();

// The page browser of the help window: which page is shown, the sidebar's selection, the back
// and forward state, and where links may lead. Links inside the help folder stay in the
// window; web and mail links go to the desktop's handler; everything else is refused, so a
// page can never open a local file outside the manual or run a custom scheme. Main thread.
class HelpPageStore : public QObject {
    Q_OBJECT

public:
    // `helpRoot`: the help folder (a qrc: or file: URL of a folder holding index.html).
    // `openExternally`: the desktop's handler for web and mail links.
    explicit HelpPageStore(std::optional<QUrl> helpRoot = defaultHelpRoot(),
                           std::function<bool(const QUrl&)> openExternally = {}, QObject* parent = nullptr);
    ~HelpPageStore() override;

    QTextBrowser* browser() const { return m_browser.get(); }
    const std::optional<QUrl>& helpRoot() const { return m_helpRoot; }
    const std::optional<QString>& selection() const { return m_selection; }
    void setSelection(const std::optional<QString>& slug);
    bool canGoBack() const { return m_canGoBack; }
    bool canGoForward() const { return m_canGoForward; }

    // Shows the page `slug`, unless it is already shown or there are no pages.
    void loadPage(const QString& slug);
    // The shown page's file name without its extension; none before any page was shown.
    std::optional<QString> currentSlug() const;
    // What a click on `link` (relative to the shown page) does.
    enum class LinkPolicy { showInWindow, openExternally, refuse };
    LinkPolicy policyFor(const QUrl& link) const;
    void goBack();
    void goForward();

signals:
    void selectionChanged();
    void navigationStateChanged();

private:
    void followLink(const QUrl& link);
    void didFinishNavigation();
    bool isInsideHelpFolder(const QUrl& url) const;

    std::unique_ptr<QTextBrowser> m_browser;
    std::optional<QUrl> m_helpRoot;
    std::function<bool(const QUrl&)> m_openExternally;
    std::optional<QString> m_selection = QStringLiteral("index");
    bool m_canGoBack = false;
    bool m_canGoForward = false;
};

// The window's content: Back and Forward, the sidebar with the table of contents, and the
// page (or the missing-pages text).
class HelpView : public QWidget {
    Q_OBJECT

public:
    explicit HelpView(std::unique_ptr<HelpPageStore> store = nullptr, QWidget* parent = nullptr);
    ~HelpView() override;

    HelpPageStore& store() const { return *m_store; }
    QTreeWidget* sidebar() const { return m_sidebar; }
    QAction* backAction() const { return m_back; }
    QAction* forwardAction() const { return m_forward; }
    QLabel* missingPagesLabel() const { return m_missing; }
    static QString missingPagesText();

private:
    void showSelection();
    void updateNavigation();

    std::unique_ptr<HelpPageStore> m_store;
    QTreeWidget* m_sidebar = nullptr;
    QLabel* m_missing = nullptr;
    QAction* m_back = nullptr;
    QAction* m_forward = nullptr;
    bool m_showingSelection = false;
};

// The one help window of the process: made on first use, hidden (not destroyed) on close, its
// frame kept under "HelpWindow".
class HelpWindowController {
public:
    static constexpr QSize kMinimumSize{700, 440};
    static constexpr QSize kFirstSize{980, 700};

    explicit HelpWindowController(std::unique_ptr<QSettings> store = nullptr,
                                  std::function<std::unique_ptr<HelpPageStore>()> makeStore = {});
    ~HelpWindowController();

    static HelpWindowController& shared();
    void show();
    QWidget* window() const { return m_window; }
    HelpView* view() const;

private:
    std::unique_ptr<QSettings> m_store;
    std::function<std::unique_ptr<HelpPageStore>()> m_makeStore;
    QPointer<QWidget> m_window;
};
