#include "Kestrum/App/SettingsWindowController.h"

#include "Kestrum/App/SettingsRoot.h"
#include "Kestrum/Platform/SystemSymbol.h"
#include "Kestrum/Platform/WindowFrames.h"

#include <QAction>
#include <QActionGroup>
#include <QApplication>
#include <QEvent>
#include <QKeyEvent>
#include <QScreen>
#include <QTimer>
#include <QToolBar>
#include <QVBoxLayout>
#include <QWidget>
#include <QWindow>

#include <algorithm>

QList<SettingsTab> allSettingsTabs() {
    return {SettingsTab::general, SettingsTab::editing, SettingsTab::themes};
}

std::optional<SettingsTab> settingsTabFromRaw(const QString& raw) {
    for (SettingsTab tab : allSettingsTabs()) {
        if (rawValue(tab) == raw)
            return tab;
    }
    return std::nullopt;
}

QString rawValue(SettingsTab tab) {
    switch (tab) {
    case SettingsTab::editing:
        return QStringLiteral("editing");
    case SettingsTab::themes:
        return QStringLiteral("themes");
    case SettingsTab::general:
        break;
    }
    return QStringLiteral("general");
}

QString settingsTabLabel(SettingsTab tab) {
    switch (tab) {
    case SettingsTab::editing:
        return QStringLiteral("Editing");
    case SettingsTab::themes:
        return QStringLiteral("Themes");
    case SettingsTab::general:
        break;
    }
    return QStringLiteral("General");
}

QString settingsTabSymbol(SettingsTab tab) {
    switch (tab) {
    case SettingsTab::editing:
        return QStringLiteral("textformat");
    case SettingsTab::themes:
        return QStringLiteral("paintpalette");
    case SettingsTab::general:
        break;
    }
    return QStringLiteral("gearshape");
}

int settingsContentHeight(SettingsTab tab) {
    switch (tab) {
    case SettingsTab::editing:
        return 330;
    case SettingsTab::themes:
        return 560;
    case SettingsTab::general:
        break;
    }
    return 910;
}

void SettingsSelection::setTab(SettingsTab tab) {
    if (tab == m_tab)
        return;
    m_tab = tab;
    emit tabChanged();
}

SettingsWindowController::SettingsWindowController(QObject* parent) : QObject(parent) {
    // Titled and closable only: no resizing, no minimising.
    m_window = new QWidget(nullptr, Qt::Window | Qt::CustomizeWindowHint | Qt::WindowTitleHint |
                                        Qt::WindowCloseButtonHint);
    m_window->setWindowTitle(QStringLiteral("Settings"));
    m_window->setObjectName(QStringLiteral("SettingsWindow"));

    m_toolbar = new QToolBar(m_window);
    m_toolbar->setObjectName(QStringLiteral("SettingsToolbar"));
    m_toolbar->setMovable(false);
    m_toolbar->setFloatable(false);
    m_toolbar->setContextMenuPolicy(Qt::PreventContextMenu);
    m_toolbar->setToolButtonStyle(Qt::ToolButtonTextUnderIcon);
    m_toolbarGroup = new QActionGroup(m_toolbar);
    m_toolbarGroup->setExclusive(true);
    for (const QString& identifier : settingsToolbarIdentifiers())
        m_toolbar->addAction(makeToolbarItem(identifier));
    toolbarItem(SettingsTab::general)->setChecked(true);

    m_root = new SettingsRoot(m_selection, m_window);
    auto* column = new QVBoxLayout(m_window);
    column->setContentsMargins(0, 0, 0, 0);
    column->setSpacing(0);
    // The window's size is ours to set: no tab's content may size it.
    column->setSizeConstraint(QLayout::SetNoConstraint);
    column->addWidget(m_toolbar);
    column->addWidget(m_root, 1);

    m_window->installEventFilter(this);
    resizeSettingsWindow(SettingsTab::general);
    centreOnScreen();
}

SettingsWindowController::~SettingsWindowController() {
    delete m_window;
}

QStringList SettingsWindowController::settingsToolbarIdentifiers() {
    QStringList identifiers;
    for (SettingsTab tab : allSettingsTabs())
        identifiers.append(rawValue(tab));
    return identifiers;
}

QAction* SettingsWindowController::makeToolbarItem(const QString& identifier) {
    const std::optional<SettingsTab> tab = settingsTabFromRaw(identifier);
    if (!tab)
        return nullptr;
    auto* item = new QAction(settingsTabLabel(*tab), m_toolbarGroup);
    item->setObjectName(identifier);
    item->setData(identifier);
    item->setCheckable(true);
    item->setIcon(systemSymbol(settingsTabSymbol(*tab)));
    connect(item, &QAction::triggered, this, [this, identifier] { selectTab(identifier); });
    return item;
}

QAction* SettingsWindowController::toolbarItem(SettingsTab tab) const {
    for (QAction* item : m_toolbarGroup->actions()) {
        if (item->data().toString() == rawValue(tab))
            return item;
    }
    return nullptr;
}

void SettingsWindowController::showWindow() {
    if (!m_window)
        return;
    const bool first = !m_shown;
    m_shown = true;
    m_window->show();
    if (first) {
        // The title bar's height is known once the window is on the screen.
        resizeSettingsWindow(m_selection.tab());
        centreOnScreen();
        m_centreWithFrame = true;
    }
    m_window->raise();
    m_window->activateWindow();
}

QMargins SettingsWindowController::decorations() const {
    // Its own once the desktop has framed it; before that those of another framed window of the
    // program (the desktop frames titled windows alike); none while no window is framed.
    const auto framed = [](const QWidget* window) {
        return window->isVisible() && window->windowHandle() ? window->windowHandle()->frameMargins()
                                                             : QMargins();
    };
    if (const QMargins own = framed(m_window); !own.isNull())
        return own;
    for (const QWidget* other : QApplication::topLevelWidgets()) {
        if (other == m_window || other->windowType() != Qt::Window)
            continue;
        if (const QMargins margins = framed(other); !margins.isNull())
            return margins;
    }
    return {};
}

void SettingsWindowController::centreOnScreen() {
    QScreen* screen = m_window->screen();
    if (!screen)
        return;
    const QMargins margins = decorations();
    const QRect content =
        WindowFrames::cascaded(screen->availableGeometry(), m_window->size(), margins, 0, 0);
    // Moved by the frame's corner: a desktop that has not framed the window yet takes the place
    // asked for as the frame's, whatever the window asks, so the frame's is the one asked for.
    m_window->move(content.topLeft() - QPoint(margins.left(), margins.top()));
}

void SettingsWindowController::selectTab(const QString& identifier) {
    selectSettingsTab(settingsTabFromRaw(identifier).value_or(SettingsTab::general));
}

void SettingsWindowController::selectSettingsTab(SettingsTab tab) {
    if (m_window) {
        if (QAction* item = toolbarItem(tab))
            item->setChecked(true);
    }
    m_selection.setTab(tab);
    resizeSettingsWindow(tab);
}

int SettingsWindowController::contentHeight(SettingsTab tab) const {
    const int designed = settingsContentHeight(tab);
    QWidget* view = m_root ? m_root->currentView() : nullptr;
    if (tab != SettingsTab::editing || !view)
        return designed;
    const int natural =
        view->hasHeightForWidth() ? view->heightForWidth(kSettingsContentWidth) : view->sizeHint().height();
    // A large editor font makes the Editing tab's sample taller: the tab grows rather than
    // hiding its rows. (General spreads its sections over its height; Themes fills its own.)
    return std::max(designed, natural);
}

void SettingsWindowController::resizeSettingsWindow(SettingsTab tab) {
    if (!m_window)
        return;
    const int target = m_toolbar->sizeHint().height() + contentHeight(tab);
    int height = target;
    if (QScreen* screen = m_window->screen()) {
        // The title bar and border the desktop draws count against the screen's height too.
        const QMargins margins = decorations();
        m_decoration = margins.top() + margins.bottom();
        height = std::min(target, screen->availableGeometry().height() - m_decoration);
    }
    const QRect old = m_window->geometry();
    m_window->setFixedSize(kSettingsContentWidth, height);
    // The top edge stays; the window grows or shrinks at the bottom.
    m_window->setGeometry(old.x(), old.y(), kSettingsContentWidth, height);
}

bool SettingsWindowController::eventFilter(QObject* watched, QEvent* event) {
    // Escape closes the window, as it does the desktop's other settings windows; a control that
    // uses the key itself (an open list, a name being edited) keeps it.
    if (watched == m_window && event->type() == QEvent::KeyPress) {
        const auto& key = static_cast<const QKeyEvent&>(*event);
        if (key.key() == Qt::Key_Escape && (key.modifiers() & ~Qt::KeypadModifier) == Qt::NoModifier) {
            m_window->close();
            return true;
        }
    }
    // The desktop frames a window after it is shown: once the frame's size is known (or changes),
    // the height is clamped again with it. A frame as counted leaves the place as it is.
    if (watched == m_window && (event->type() == QEvent::Move || event->type() == QEvent::Show)) {
        const int decoration = m_window->frameGeometry().height() - m_window->geometry().height();
        if (decoration == m_decoration && decoration > 0)
            m_centreWithFrame = false;
        else if (decoration != m_decoration)
            QTimer::singleShot(0, this, [this] {
                resizeSettingsWindow(m_selection.tab());
                // The first showing is centred with its frame, as soon as the frame is known.
                if (m_centreWithFrame && m_decoration > 0) {
                    m_centreWithFrame = false;
                    centreOnScreen();
                }
            });
    }
    // The symbols are drawn in the text colour, which the appearance changes.
    if (watched == m_window &&
        (event->type() == QEvent::PaletteChange || event->type() == QEvent::ApplicationPaletteChange))
        applyToolbarIcons();
    return QObject::eventFilter(watched, event);
}

void SettingsWindowController::applyToolbarIcons() {
    for (SettingsTab tab : allSettingsTabs()) {
        if (QAction* item = toolbarItem(tab))
            item->setIcon(
                systemSymbol(settingsTabSymbol(tab), m_window->palette().color(QPalette::WindowText)));
    }
}
