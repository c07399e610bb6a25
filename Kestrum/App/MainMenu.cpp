#include "Kestrum/App/MainMenu.h"

#include "Freshet/UpdateChecker.h"
#include "FreshetUI/UpdateCommands.h"
#include "Groundwork/NativePath.h"
#include "Kestrum/App/AppDelegate.h"
#include "Kestrum/App/FetchWindows.h"
#include "Kestrum/App/HelpView.h"
#include "Kestrum/App/RecentItems.h"
#include "Kestrum/App/SettingsWindowController.h"
#include "Kestrum/App/WindowManager.h"
#include "Kestrum/Editing/FindBar.h"
#include "Kestrum/Editing/HighlightingOutputView.h"
#include "Kestrum/Editing/HighlightingTextEditor.h"
#include "Kestrum/Editing/TextViewSizing.h"
#include "Kestrum/Model/AppCommands.h"
#include "Kestrum/Model/AppSettings.h"
#include "Kestrum/Model/KeyWindowTracker.h"
#include "Kestrum/Model/WindowModel.h"
#include "Kestrum/Panels/FilePanel.h"
#include "Kestrum/Panels/FloatingPalette.h"
#include "Kestrum/Window/RunRoad.h"

#include <Qsci/qsciscintilla.h>

#include <QApplication>
#include <QFileDialog>
#include <QFileInfo>
#include <QKeyEvent>
#include <QLineEdit>
#include <QMainWindow>
#include <QMenu>
#include <QMenuBar>

namespace {

// Sends a standard edit action ("undo", "copy", ...) to the widget that has the focus; text
// fields and text panes all answer these by name.
void sendToFocusWidget(const char* slot) {
    if (QWidget* focus = QApplication::focusWidget())
        QMetaObject::invokeMethod(focus, slot);
}

// Whether `widget` takes the undo keys itself, as text fields and the input pane do (it claims
// them ahead of the shortcuts).
bool takesUndoKeys(QWidget* widget) {
    const QKeyCombination undo = QKeySequence(QKeySequence::Undo)[0];
    QKeyEvent probe(QEvent::ShortcutOverride, undo.key(), undo.keyboardModifiers());
    probe.ignore();
    QCoreApplication::sendEvent(widget, &probe);
    return probe.isAccepted();
}

// What Undo and Redo act on: the focused text when it keeps its own undo history, else the key
// window's input pane, as in a window where the focus is on a button or the output.
QWidget* undoTarget() {
    QWidget* focus = QApplication::focusWidget();
    if (focus && takesUndoKeys(focus))
        return focus;
    WindowModel* model = KeyWindowTracker::shared().keyModel();
    auto* editor = model ? qobject_cast<HighlightingTextEditor*>(model->inputTextView()) : nullptr;
    return editor ? editor->textView() : nullptr;
}

// The input pane Undo and Redo act on, else nothing.
HighlightingTextEditor* undoTargetEditor() {
    for (QWidget* widget = undoTarget(); widget; widget = widget->parentWidget())
        if (auto* editor = qobject_cast<HighlightingTextEditor*>(widget))
            return editor;
    return nullptr;
}

// Sends a find action to the find bar of the text pane that holds the focus (on its text or
// on its find bar); with the focus anywhere else nothing happens.
void sendFindPanelAction(FindBar::Action action) {
    for (QWidget* widget = QApplication::focusWidget(); widget; widget = widget->parentWidget()) {
        FindBar* bar = nullptr;
        if (auto* editor = qobject_cast<HighlightingTextEditor*>(widget))
            bar = editor->findBar();
        else if (auto* output = qobject_cast<HighlightingOutputView*>(widget))
            bar = output->findBar();
        if (bar) {
            bar->perform(action);
            return;
        }
    }
}

// The item shows its shortcut, but the focused widget's own handling of the key does the
// work (text fields and panes bind the standard edit keys themselves).
void showShortcutOnly(QAction* action) {
    action->setShortcutContext(Qt::WidgetShortcut);
}

} // namespace

MainMenu::MainMenu(AppDelegate& delegate, QObject* parent) : QObject(parent), m_delegate(delegate) {
    buildFileMenu();
    buildEditMenu();
    buildViewMenu();
    buildToolsMenu();
    buildHelpMenu();
    connect(&KeyWindowTracker::shared(), &KeyWindowTracker::keyModelChanged, this, &MainMenu::watchKeyModel);
    connect(&RecentItems::shared(), &RecentItems::itemsChanged, this, &MainMenu::rebuildOpenRecentMenu);
    // The live-run limit follows the engine.
    connect(&AppSettings::shared(), &AppSettings::engineChoiceRawChanged, this, &MainMenu::refresh);
    watchKeyModel();
}

MainMenu::~MainMenu() {
    qDeleteAll(m_menus);
}

QMenu* MainMenu::addMenu(const QString& title) {
    auto* menu = new QMenu(title);
    m_menus.append(menu);
    return menu;
}

QAction* MainMenu::addItem(QMenu* menu, const QString& title, const QKeySequence& shortcut) {
    QAction* item = menu->addAction(title);
    item->setShortcut(shortcut);
    // Menu commands work from any window of the application, palettes included.
    item->setShortcutContext(Qt::ApplicationShortcut);
    return item;
}

void MainMenu::installMenuBar(QMainWindow& window) const {
    auto* bar = new QMenuBar(&window);
    for (QMenu* menu : m_menus)
        bar->addMenu(menu);
    window.setMenuBar(bar);
    // The text panes bind some of the menus' keys themselves (Ctrl+L cuts a line); the menus'
    // keys are the ones the manual lists, so they win in every pane.
    QList<QKeySequence> menuKeys;
    for (QAction* item : allItems())
        if (!item->shortcut().isEmpty() && item->shortcutContext() == Qt::ApplicationShortcut)
            menuKeys.append(item->shortcut());
    for (QsciScintilla* view : window.findChildren<QsciScintilla*>())
        releaseKeyBindings(view, menuKeys);
}

QList<QAction*> MainMenu::allItems() const {
    QList<QAction*> items;
    QList<QMenu*> pending = m_menus;
    while (!pending.isEmpty()) {
        for (QAction* item : pending.takeFirst()->actions()) {
            items.append(item);
            if (item->menu())
                pending.append(item->menu());
        }
    }
    return items;
}

QAction* MainMenu::action(const QString& title) const {
    for (QAction* item : allItems())
        if (item->text() == title)
            return item;
    return nullptr;
}

void MainMenu::buildFileMenu() {
    QMenu* file = addMenu(QStringLiteral("&File"));
    connect(addItem(file, QStringLiteral("New Window"), QKeySequence(Qt::CTRL | Qt::Key_N)),
            &QAction::triggered, this, [this] { m_delegate.windowManager().openWindow(); });
    connect(addItem(file, QStringLiteral("Open File…"), QKeySequence(Qt::CTRL | Qt::Key_O)),
            &QAction::triggered, this, &MainMenu::runOpenFilePanel);
    m_openRecent = file->addMenu(QStringLiteral("Open Recent"));
    m_openRecent->setToolTipsVisible(true);
    rebuildOpenRecentMenu();
    connect(addItem(file, QStringLiteral("Fetch from URL…"), QKeySequence(Qt::CTRL | Qt::SHIFT | Qt::Key_O)),
            &QAction::triggered, this, [] { FetchWindows::shared().showFetch(); });
    file->addSeparator();
    connect(addItem(file, QStringLiteral("Load Filter…"), QKeySequence(Qt::ALT | Qt::CTRL | Qt::Key_O)),
            &QAction::triggered, this, [] { emit AppCommands::shared().loadFilter(); });
    connect(addItem(file, QStringLiteral("Save Filter…"), QKeySequence(Qt::ALT | Qt::CTRL | Qt::Key_S)),
            &QAction::triggered, this, [] { emit AppCommands::shared().saveFilter(); });
    file->addSeparator();

    connect(addItem(file, QStringLiteral("Close"), QKeySequence(Qt::CTRL | Qt::Key_W)), &QAction::triggered,
            this, [] {
                if (QWidget* window = QApplication::activeWindow())
                    window->close();
            });
    file->addSeparator();
    m_saveProject = addItem(file, QStringLiteral("Save Project"), QKeySequence(Qt::CTRL | Qt::Key_S));
    connect(m_saveProject, &QAction::triggered, this, [] { emit AppCommands::shared().saveProject(); });
    m_saveProjectAs =
        addItem(file, QStringLiteral("Save Project As…"), QKeySequence(Qt::SHIFT | Qt::CTRL | Qt::Key_S));
    connect(m_saveProjectAs, &QAction::triggered, this, [] { emit AppCommands::shared().saveProjectAs(); });
    file->addSeparator();
    m_saveOutput = addItem(file, QStringLiteral("Save Output…"),
                           QKeySequence(Qt::ALT | Qt::SHIFT | Qt::CTRL | Qt::Key_S));
    connect(m_saveOutput, &QAction::triggered, this, [] { emit AppCommands::shared().saveOutput(); });
    file->addSeparator();
    QAction* quit = addItem(file, QStringLiteral("Quit"), QKeySequence(Qt::CTRL | Qt::Key_Q));
    quit->setMenuRole(QAction::QuitRole);
    connect(quit, &QAction::triggered, this,
            [this] { m_delegate.terminate(AppDelegate::QuitRequest::byUser); });
}

void MainMenu::buildEditMenu() {
    QMenu* edit = addMenu(QStringLiteral("&Edit"));
    const struct {
        const char* title;
        QKeySequence::StandardKey key;
        const char* slot;
    } standardItems[] = {
        {"Undo", QKeySequence::Undo, "undo"},
        {"Redo", QKeySequence::Redo, "redo"},
        {nullptr, {}, nullptr},
        {"Cut", QKeySequence::Cut, "cut"},
        {"Copy", QKeySequence::Copy, "copy"},
        {"Paste", QKeySequence::Paste, "paste"},
        {"Select All", QKeySequence::SelectAll, "selectAll"},
    };
    for (const auto& item : standardItems) {
        if (!item.title) {
            edit->addSeparator();
            continue;
        }
        QAction* action = addItem(edit, QString::fromLatin1(item.title), QKeySequence(item.key));
        const bool undoOrRedo = qstrcmp(item.slot, "undo") == 0 || qstrcmp(item.slot, "redo") == 0;
        if (!undoOrRedo) {
            showShortcutOnly(action);
            connect(action, &QAction::triggered, this, [slot = item.slot] { sendToFocusWidget(slot); });
            continue;
        }
        // A text that takes the keys keeps them; anywhere else in a document window they undo
        // and redo in its input pane (a Clear or Format button keeps the focus after its click).
        action->setShortcutContext(Qt::WindowShortcut);
        (qstrcmp(item.slot, "undo") == 0 ? m_undo : m_redo) = action;
        connect(action, &QAction::triggered, this, [slot = item.slot] {
            if (QWidget* target = undoTarget())
                QMetaObject::invokeMethod(target, slot);
        });
    }
    connect(edit, &QMenu::aboutToShow, this, &MainMenu::refreshUndoTitle);
    edit->addSeparator();

    const struct {
        const char* title;
        QKeySequence shortcut;
        FindBar::Action action;
    } findItems[] = {
        {"Find…", QKeySequence(Qt::CTRL | Qt::Key_F), FindBar::Action::showFindInterface},
        {"Find Next", QKeySequence(Qt::CTRL | Qt::Key_G), FindBar::Action::next},
        {"Find Previous", QKeySequence(Qt::SHIFT | Qt::CTRL | Qt::Key_G), FindBar::Action::previous},
        {"Use Selection for Find", QKeySequence(Qt::CTRL | Qt::Key_E), FindBar::Action::setFindString},
    };
    for (const auto& item : findItems)
        connect(addItem(edit, QString::fromUtf8(item.title), item.shortcut), &QAction::triggered, this,
                [action = item.action] { sendFindPanelAction(action); });
    edit->addSeparator();
    QAction* settings = addItem(edit, QStringLiteral("Settings…"), QKeySequence(Qt::CTRL | Qt::Key_Comma));
    settings->setMenuRole(QAction::PreferencesRole);
    connect(settings, &QAction::triggered, this, [this] { m_delegate.showSettings(); });
}

void MainMenu::buildViewMenu() {
    QMenu* view = addMenu(QStringLiteral("&View"));
    const struct {
        const char* title;
        FloatingPalette& palette;
        QKeySequence shortcut;
    } paletteItems[] = {
        // Ctrl+Alt, not Meta with Ctrl: Linux desktops keep the Meta (Super) key for themselves.
        // Ctrl+Alt+S is Save Filter…, so the schema tree takes the E of "schema".
        {"Show Schema Tree", FloatingPalette::schemaPalette(), QKeySequence(Qt::CTRL | Qt::ALT | Qt::Key_E)},
        {"Show Snippets", FloatingPalette::snippetsPalette(), QKeySequence(Qt::CTRL | Qt::ALT | Qt::Key_B)},
        {"Show jq Command Panel", FloatingPalette::commandPanel(), QKeySequence()},
        {"Show jq Options Panel", FloatingPalette::optionsPanel(), QKeySequence()},
    };
    for (const auto& item : paletteItems) {
        QAction* action = addItem(view, QString::fromUtf8(item.title), item.shortcut);
        action->setCheckable(true);
        FloatingPalette* palette = &item.palette;
        action->setChecked(palette->isVisible());
        connect(action, &QAction::triggered, palette,
                [palette](bool checked) { palette->setVisible(checked); });
        connect(palette, &FloatingPalette::isVisibleChanged, action, [palette, action] {
            const QSignalBlocker blocker(action);
            action->setChecked(palette->isVisible());
        });
    }
    m_showDebugger = addItem(view, QStringLiteral("Show Pipeline Debugger"));
    m_showDebugger->setCheckable(true);
    connect(m_showDebugger, &QAction::triggered, this, [](bool checked) {
        if (WindowModel* model = KeyWindowTracker::shared().keyModel())
            model->setShowsDebugPane(checked);
    });
    view->addSeparator();
}

void MainMenu::buildToolsMenu() {
    QMenu* tools = addMenu(QStringLiteral("&Tools"));
    m_stop = addItem(tools, QStringLiteral("Stop"), QKeySequence(Qt::CTRL | Qt::Key_Period));
    connect(m_stop, &QAction::triggered, this, [] {
        if (WindowModel* model = KeyWindowTracker::shared().keyModel())
            model->cancelRun();
    });
    tools->addSeparator();
    m_formatJSON =
        addItem(tools, QStringLiteral("Format JSON"), QKeySequence(Qt::SHIFT | Qt::CTRL | Qt::Key_F));
    connect(m_formatJSON, &QAction::triggered, this, [] { emit AppCommands::shared().formatJSON(); });
    tools->addSeparator();
    connect(addItem(tools, QStringLiteral("Clear Input"), QKeySequence(Qt::CTRL | Qt::SHIFT | Qt::Key_K)),
            &QAction::triggered, this, [] { emit AppCommands::shared().clearInput(); });
    tools->addSeparator();
    connect(addItem(tools, QStringLiteral("Toggle Large File Mode"),
                    QKeySequence(Qt::SHIFT | Qt::CTRL | Qt::Key_L)),
            &QAction::triggered, this, [] { emit AppCommands::shared().toggleHugeFileMode(); });
    tools->addSeparator();
    connect(addItem(tools, QStringLiteral("Copy jq Command"), QKeySequence(Qt::CTRL | Qt::ALT | Qt::Key_C)),
            &QAction::triggered, this, [] { emit AppCommands::shared().copyJQCommand(); });
    connect(addItem(tools, QStringLiteral("Focus Filter"), QKeySequence(Qt::CTRL | Qt::Key_L)),
            &QAction::triggered, this, [] { emit AppCommands::shared().focusFilterField(); });
}

void MainMenu::buildHelpMenu() {
    QMenu* help = addMenu(QStringLiteral("&Help"));
    connect(addItem(help, QStringLiteral("Kestrum Help"), QKeySequence(Qt::CTRL | Qt::Key_Question)),
            &QAction::triggered, this, [] { HelpWindowController::shared().show(); });
    // The update check's result shows in the banner and in the settings' General tab, which
    // the command brings forward.
    auto showResult = [this] {
        m_delegate.showSettings();
        m_delegate.settingsWindowController()->selectSettingsTab(SettingsTab::general);
    };
    help->addAction((new UpdateCommands(showResult, UpdateChecker::shared(), this))->checkForUpdatesAction());
}

void MainMenu::rebuildOpenRecentMenu() {
    m_openRecent->clear();
    const QList<QUrl>& items = RecentItems::shared().items();
    if (items.isEmpty()) {
        m_openRecent->addAction(QStringLiteral("No Recent Files"))->setEnabled(false);
        return;
    }
    for (const QUrl& url : items) {
        const QString path = url.toLocalFile();
        QAction* entry = m_openRecent->addAction(readableFileName(path));
        entry->setToolTip(readablePath(path));
        connect(entry, &QAction::triggered, this,
                [this, url] { m_delegate.windowManager().openDocument(url); });
    }
    m_openRecent->addSeparator();
    connect(m_openRecent->addAction(QStringLiteral("Clear Menu")), &QAction::triggered, this,
            [] { RecentItems::shared().clear(); });
}

QStringList MainMenu::openPanelNameFilters() {
    // A project is a folder; the panel opens it chosen whole or through its document.json. The panel starts
    // on everything it opens, so a folder of JSON files does not look empty: files without an extension are
    // listed there too (runOpenFilePanel).
    const QString projects = QStringLiteral("*.Kestrum *.kestrum document.json");
    const QString json = QStringLiteral("*.json *.jsonl *.ndjson *.geojson");
    const QString text = QStringLiteral("*.txt *.text *.log *.csv *.tsv");
    return {QStringLiteral("Projects, JSON and Text (%1 %2 %3)").arg(projects, json, text),
            QStringLiteral("Kestrum Projects (%1)").arg(projects),
            QStringLiteral("JSON Files (%1)").arg(json), QStringLiteral("Text Files (%1)").arg(text),
            QStringLiteral("All Files (*)")};
}

void MainMenu::runOpenFilePanel() {
    const std::optional<QString> path = FilePanel::choose({.nameFilters = openPanelNameFilters(),
                                                           .modality = Qt::ApplicationModal,
                                                           .firstFilterShowsExtensionless = true,
                                                           .opensProjects = true});
    if (path)
        m_delegate.windowManager().openDocument(QUrl::fromLocalFile(*path));
}

void MainMenu::watchKeyModel() {
    for (const QMetaObject::Connection& connection : std::as_const(m_keyModelConnections))
        disconnect(connection);
    m_keyModelConnections.clear();
    if (WindowModel* model = KeyWindowTracker::shared().keyModel()) {
        for (auto signal : {&WindowModel::isRunningChanged, &WindowModel::jsonInputChanged,
                            &WindowModel::jsonInputByteCountChanged, &WindowModel::hugeFileOverrideChanged,
                            &WindowModel::outputTextChanged, &WindowModel::showsDebugPaneChanged})
            m_keyModelConnections.append(connect(model, signal, this, &MainMenu::refresh));
        m_keyModelConnections.append(connect(model, &QObject::destroyed, this, &MainMenu::refresh));
    }
    refresh();
}

void MainMenu::refresh() {
    WindowModel* model = KeyWindowTracker::shared().keyModel();
    m_saveProject->setEnabled(model);
    m_saveProjectAs->setEnabled(model);
    m_saveOutput->setEnabled(model && !model->outputText().isEmpty());
    m_stop->setEnabled(model && model->isRunning());
    const bool withinLimit =
        model && isWithinLiveRunLimit(model->hugeFileOverride(), model->jsonInputByteCount(),
                                      AppSettings::shared().liveRunLimit());
    m_showDebugger->setEnabled(withinLimit);
    m_showDebugger->setChecked(model && model->showsDebugPane());
    // An empty input has nothing to format, whatever the override. Asked by its size: this
    // runs at every keystroke, and the text may be megabytes the pane has not handed over.
    m_formatJSON->setEnabled(withinLimit && model->jsonInputByteCount() > 0);
}

void MainMenu::refreshUndoTitle() {
    // Like the platform's undo, the items name the whole-input replacement they would undo or redo.
    HighlightingTextEditor* editor = undoTargetEditor();
    const QString undoName = editor ? editor->undoActionName() : QString();
    const QString redoName = editor ? editor->redoActionName() : QString();
    m_undo->setText(undoName.isEmpty() ? QStringLiteral("Undo") : QStringLiteral("Undo ") + undoName);
    m_redo->setText(redoName.isEmpty() ? QStringLiteral("Redo") : QStringLiteral("Redo ") + redoName);
}
