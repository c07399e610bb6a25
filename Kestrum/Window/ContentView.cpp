/*
 * Builds the content of one window and keeps it in step with the window's model. User actions
 * travel one way: buttons, fields and menu commands change the model or ask m_road to run. What is
 * shown travels back: change signals call the refresh methods, which rebuild a view state from the
 * model, the settings and the colour schemes and hand it to the widgets. The filter field's list
 * state decides whether the history and suggestion panels are up. The constructor has to build the
 * bar, the panes and the status bar before it wires them and does the first refresh.
 */
#include "Kestrum/Window/ContentView.h"

#include "Freshet/UpdateChecker.h"
#include "FreshetUI/UpdateNotice.h"
#include "Kestrum/Editing/FilterListState.h"
#include "Kestrum/Editing/FilterTextField.h"
#include "Kestrum/Editing/MainSplitView.h"
#include "Kestrum/Language/ShellCommand.h"
#include "Kestrum/Model/AppCommands.h"
#include "Kestrum/Model/AppSettings.h"
#include "Kestrum/Model/ColorSchemeStore.h"
#include "Kestrum/Model/KeyWindowTracker.h"
#include "Kestrum/Model/Utf8Size.h"
#include "Kestrum/Model/WindowModel.h"
#include "Kestrum/Panels/CommandPopover.h"
#include "Kestrum/Panels/DetachablePopover.h"
#include "Kestrum/Panels/FloatingPalette.h"
#include "Kestrum/Panels/OptionsPopover.h"
#include "Kestrum/Panels/PipelineDebugView.h"
#include "Kestrum/Window/HistoryAndSuggestions.h"
#include "Kestrum/Window/InputFormatter.h"
#include "Kestrum/Window/PaneHeader.h"
#include "Kestrum/Window/RunRoad.h"
#include "Kestrum/Window/ValidityBadge.h"
#include "Kestrum/Window/ValidityCheck.h"
#include "Kestrum/Window/WindowFileActions.h"
#include "Kestrum/Window/WindowStatusBar.h"

#include <Qsci/qsciscintilla.h>

#include <QApplication>
#include <QClipboard>
#include <QFontDatabase>
#include <QLabel>
#include <QMessageBox>
#include <QProgressBar>
#include <QPushButton>
#include <QStackedWidget>
#include <QTimer>
#include <QVBoxLayout>

namespace {

// Shrinks the font relative to the one the button came with, so it follows the platform's default
// size: 10 points become 9.
QPushButton* headerButton(const QString& title, QWidget* parent) {
    auto* button = new QPushButton(title, parent);
    QFont font = button->font();
    font.setPointSizeF(font.pointSizeF() * 0.9);
    button->setFont(font);
    return button;
}

} // namespace

// This accessor and those after it forward to the widget that owns the state; the view keeps no
// copy that would have to be updated. They can be called only once the constructor has built the
// field and the status bar.
bool ContentView::showHistory() const {
    return m_filterField->listState().showHistory();
}

std::optional<int> ContentView::historyIndex() const {
    return m_filterField->listState().historyIndex();
}

bool ContentView::showSuggestions() const {
    return m_filterField->listState().showSuggestions();
}

const QStringList& ContentView::suggestions() const {
    return m_filterField->listState().suggestions();
}

std::optional<int> ContentView::suggestionIndex() const {
    return m_filterField->listState().suggestionIndex();
}

TextRange ContentView::suggestionsRange() const {
    return m_filterField->listState().suggestionsRange();
}

ValidityBadge* ContentView::validityBadge() const {
    return m_statusBar->validityBadge();
}

QLabel* ContentView::statusLabel() const {
    return m_statusBar->statusLabel();
}

QLabel* ContentView::elapsedLabel() const {
    return m_statusBar->elapsedLabel();
}

QWidget* ContentView::abandonedRunLabel() const {
    return m_statusBar->abandonedRunLabel();
}

// The comparison is strict, so an input of exactly kLargeTextByteLimit bytes is still highlighted
// and one byte more is not. With the override on, highlighting stays on at any size.
bool ContentView::skipsHighlighting(qint64 inputByteCount, bool hugeFileOverride) {
    return inputByteCount > kLargeTextByteLimit && !hugeFileOverride;
}

// The initialisers of m_fileActions and m_formatter dereference m_road. Members are initialised in
// the order the class declares them, not in the order written here, so m_road has to be declared
// before both.
ContentView::ContentView(WindowModel& model, AppSettings& settings, QWidget* parent)
    : QWidget(parent), m_model(model), m_settings(settings), m_road(new RunRoad(model, settings, this)),
      m_validityChecker(new ValidityChecker(model, settings, this)),
      m_optionsPopover(new DetachablePopoverController(this)),
      m_commandPopover(new DetachablePopoverController(this)),
      m_fileActions(new WindowFileActions(model, *m_road, this)),
      m_formatter(new InputFormatter(model, settings, *m_road, this)) {
    setMinimumSize(900, 560);

    auto* column = new QVBoxLayout(this);
    column->setContentsMargins(0, 0, 0, 0);
    column->setSpacing(0);
    // Creates m_filterField and m_filterBar, which wireFilterBar below uses without a check.
    column->addWidget(makeFilterBar());
    // The two pane builders are arguments of one call, so C++ leaves open which of them runs
    // first. Neither may rely on a member that the other sets.
    m_splitView = new MainSplitView(model.splitFraction(), makeInputPane(), makeOutputPane(), this);
    column->addWidget(m_splitView, 1);
    m_debugView = new PipelineDebugView(&model, this);
    // Sets the starting state only; later changes arrive through showsDebugPaneChanged, connected
    // below.
    m_debugView->setVisible(model.showsDebugPane());
    column->addWidget(m_debugView);
    column->addWidget(new UpdateNotice(UpdateChecker::shared(), this));
    m_statusBar = new WindowStatusBar(model, settings, *m_road, this);
    column->addWidget(m_statusBar);
    wireFilterBar();
    // The viewports are passed because in a Qt scroll area they, not the surrounding widget,
    // receive the drag and drop events. Both editors must exist by now.
    m_fileActions->watchDrops(m_splitView,
                              {m_inputEditor->textView()->viewport(), m_outputView->textView()->viewport()});

    // m_road reaches the checker only through this function, so it needs no knowledge of the
    // checker itself.
    m_road->setValidityCheckScheduler([this] { m_validityChecker->scheduleValidityCheck(); });
    connect(&settings, &AppSettings::arraySampleSizeChanged, m_validityChecker,
            &ValidityChecker::scheduleValidityCheck);

    // The model's fraction is read once, when the split view is made; from then on the split view
    // reports to the model.
    connect(m_splitView, &MainSplitView::fractionChanged, this,
            [this](double f) { m_model.setSplitFraction(f); });

    // The list deduces a single pointer type, so a signal with other parameters cannot be added to
    // it and needs a connect of its own. These input signals refresh the output pane too, because
    // its highlighting depends on the size of the input.
    for (auto signal : {&WindowModel::jsonInputChanged, &WindowModel::hugeFileOverrideChanged,
                        &WindowModel::inputModeChanged, &WindowModel::jsonInputByteCountChanged})
        connect(&model, signal, this, &ContentView::refreshPanes);
    // These concern the output alone, so the input editor is left untouched when a run starts,
    // ends or delivers text.
    for (auto signal :
         {&WindowModel::outputTextChanged, &WindowModel::isErrorChanged, &WindowModel::isRunningChanged})
        connect(&model, signal, this, &ContentView::refreshOutputPane);
    connect(&model, &WindowModel::showsDebugPaneChanged, this,
            [this] { m_debugView->setVisible(m_model.showsDebugPane()); });
    // The divider takes its colour from the theme, so it has to follow a scheme change along with
    // the panes.
    connect(&ColorSchemeStore::shared(), &ColorSchemeStore::generationChanged, this, [this] {
        refreshPanes();
        refreshDivider();
    });
    connect(&settings, &AppSettings::fontGenerationChanged, this, &ContentView::refreshPanes);
    // One shared object sends these commands to every window's view, which is why each handler
    // first asks whether its own window is the key one.
    AppCommands& commands = AppCommands::shared();
    connect(&commands, &AppCommands::clearInput, this, &ContentView::handleClearInput);
    connect(&commands, &AppCommands::toggleHugeFileMode, this, &ContentView::handleToggleHugeFileMode);
    connect(&commands, &AppCommands::copyJQCommand, this, &ContentView::handleCopyJQCommand);

    // The signals bring only later changes, so the state the model already has is applied once
    // here. The input header, for one, was created with an empty title.
    refreshPanes();
    refreshOutputPane();
    refreshDivider();
}

// The window's popovers and torn-off windows go with it. The model outlives the view: it
// takes the input pane's text now if it has not read it yet, and the pane stops calling back.
ContentView::~ContentView() {
    // The result is dropped; the call is made for the read it causes. It has to happen here, while
    // the editor still exists: the child widgets are deleted after this body, by the base class
    // destructor.
    if (m_model.isJsonInputUnread())
        m_model.jsonInputUtf8();
    // Must come after the read above. The callbacks it removes capture this view, whose members
    // are gone by the time the editor is deleted as a child.
    m_inputEditor->setUnreadAccess({});
    // Either pointer may be null: a controller may have an open popover, a torn-off window or
    // neither.
    for (DetachablePopoverController* controller : {m_optionsPopover, m_commandPopover}) {
        if (DetachablePopoverFrame* popover = controller->popover())
            popover->close();
        if (QWidget* window = controller->detachedWindow())
            window->close();
    }
}

// Creates the field and its bar and connects what the field itself needs; the bar's buttons are
// wired later, in wireFilterBar, once the rest of the window is there.
QWidget* ContentView::makeFilterBar() {
    m_filterField = new FilterTextField(m_settings, this);
    m_filterBar = new FilterBar(m_filterField, this);
    // Each getter reads the model or the settings at the moment it is called, so the field is not
    // handed a value that could go stale.
    FilterFieldBindings bindings;
    bindings.modelID = m_model.id();
    bindings.text = [this] { return m_model.filterText(); };
    bindings.setText = [this](const QString& text) { m_model.setFilterText(text); };
    bindings.history = [this] { return m_model.history(); };
    bindings.arrowKeyHistory = [this] { return m_settings.arrowKeyHistory(); };
    bindings.pathIndex = [this] { return m_model.pathIndex(); };
    bindings.variableNames = [this] { return FilterBar::variableNames(m_model.variables()); };
    bindings.onCommit = [this] { commitFilter(); };
    m_filterField->setBindings(std::move(bindings));
    FilterListState& lists = m_filterField->listState();
    connect(&lists, &FilterListState::historyShownChanged, this, &ContentView::refreshFilterBar);
    connect(&lists, &FilterListState::changed, this, &ContentView::refreshPanels);
    // The filter can also change without typing, by a history pick or an inserted suggestion; this
    // is how the field learns of it.
    connect(&m_model, &WindowModel::filterTextChanged, m_filterField, &FilterTextField::syncWithWindow);
    connect(m_filterField, &FilterTextField::longTextRefused, m_road, &RunRoad::reportRefusedFilter);
    // Lets eventFilter see the field move or change size, so that an open panel stays attached to
    // it.
    m_filterField->installEventFilter(this);
    return m_filterBar;
}

// Needs the bar, the popover controllers and m_road, since it ends with a refresh that reads them
// all.
void ContentView::wireFilterBar() {
    m_optionsPopover->setAnchorView(m_filterBar->optionsButton());
    m_commandPopover->setAnchorView(m_filterBar->commandButton());

    // The click changes only the palette. The toggle's look follows from isVisibleChanged,
    // connected below, so it is also right when the palette is closed in some other way.
    connect(m_filterBar->schemaToggle(), &QToolButton::clicked, this,
            [] { FloatingPalette::schemaPalette().toggleFromToolbar(); });
    connect(m_filterBar->snippetsToggle(), &QToolButton::clicked, this,
            [] { FloatingPalette::snippetsPalette().toggleFromToolbar(); });
    // Flips the model's flag and nothing else; showsDebugPaneChanged then shows or hides the pane
    // and refreshes the bar.
    connect(m_filterBar->debugToggle(), &QToolButton::clicked, this,
            [this] { m_model.setShowsDebugPane(!m_model.showsDebugPane()); });
    connect(m_filterBar->historyButton(), &QToolButton::clicked, this, &ContentView::toggleHistory);
    connect(m_filterBar->runButton(), &QPushButton::clicked, this, &ContentView::commitFilter);
    connect(m_filterBar->stopButton(), &QPushButton::clicked, &m_model, &WindowModel::cancelRun);
    connect(m_filterBar->optionsButton(), &QToolButton::clicked, this, &ContentView::toggleOptionsPopover);
    connect(m_filterBar->commandButton(), &QToolButton::clicked, this, &ContentView::toggleCommandPopover);

    // filterBarView reads the bar's whole state afresh, so one slot serves all of these signals. A
    // further model value shown in the bar needs its change signal added here, or the bar keeps
    // the old value until something else refreshes it.
    for (auto signal : {&WindowModel::showsDebugPaneChanged, &WindowModel::hugeFileOverrideChanged,
                        &WindowModel::jsonInputByteCountChanged, &WindowModel::isRunningChanged,
                        &WindowModel::isCompactChanged, &WindowModel::isRawChanged,
                        &WindowModel::sortKeysChanged, &WindowModel::indentChanged})
        connect(&m_model, signal, this, &ContentView::refreshFilterBar);
    // A filter set ends the notice of a kept long filter; the keys typed after it leave the bar
    // as it is, so they do not rebuild it.
    connect(&m_model, &WindowModel::filterTextChanged, this, [this] {
        if (!m_filterBar->view().keptFilterNotice.isEmpty())
            refreshFilterBar();
    });
    // The history decides both whether the bar's button is enabled and what an open list shows, so
    // both are refreshed.
    connect(&m_model, &WindowModel::historyChanged, this, [this] {
        refreshFilterBar();
        refreshPanels();
    });
    // The live-run limit follows the engine choice.
    for (auto signal : {&AppSettings::autoRunChanged, &AppSettings::engineChoiceRawChanged})
        connect(&m_settings, signal, this, &ContentView::refreshFilterBar);
    connect(&m_settings, &AppSettings::fontGenerationChanged, this, &ContentView::refreshPanels);
    for (DetachablePopoverController* controller : {m_optionsPopover, m_commandPopover})
        connect(controller, &DetachablePopoverController::isPresentedChanged, this,
                &ContentView::refreshFilterBar);
    // Shared by every window, so every window's toggles follow them.
    for (FloatingPalette* palette : FloatingPalette::all())
        connect(palette, &FloatingPalette::isVisibleChanged, this, &ContentView::refreshFilterBar);

    // The list state has been connected to refreshPanels since makeFilterBar, and refreshPanels
    // uses both panels without a null check. Nothing may therefore change the lists before the two
    // panels are created here.
    m_historyPanel = new HistoryPanel(this);
    connect(m_historyPanel, &HistoryPanel::picked, this, &ContentView::pickHistoryEntry);
    connect(m_historyPanel, &HistoryPanel::copyRequested, this, &ContentView::copyHistoryEntry);
    connect(m_historyPanel, &HistoryPanel::removeRequested, this, &ContentView::removeHistoryEntry);
    connect(m_historyPanel, &HistoryPanel::clearRequested, this, &ContentView::requestClearHistory);
    m_suggestionsPanel = new SuggestionsPanel(this);
    connect(m_suggestionsPanel, &SuggestionsPanel::itemChosen, this, &ContentView::insertSuggestion);
    refreshFilterBar();
}

// Collects the state without changing anything, so it can be called at any time after
// construction. The one limit result serves both the debug toggle and the run item, which keeps
// the two consistent within a refresh.
FilterBar::View ContentView::filterBarView() const {
    FilterBar::View view;
    view.schemaShown = FloatingPalette::schemaPalette().isVisible();
    view.snippetsShown = FloatingPalette::snippetsPalette().isVisible();
    const bool withinLimit = m_road->isWithinLiveRunLimit();
    view.debugShown = m_model.showsDebugPane();
    view.debugEnabled = withinLimit;
    view.historyShown = m_filterField->listState().showHistory();
    view.historyEnabled = !m_model.history().isEmpty();
    view.runItem = FilterBar::runItemFor(m_model.isRunning(), m_settings.autoRun(), withinLimit);
    // The options can be on show in the popover or in the floating panel that a torn-off popover
    // becomes; either one marks the button. The command button below works the same way.
    view.optionsShown = m_optionsPopover->isPresented() || FloatingPalette::optionsPanel().isVisible();
    view.optionsSummary = optionsSummary();
    view.commandShown = m_commandPopover->isPresented() || FloatingPalette::commandPanel().isVisible();
    view.keptFilterNotice = m_model.keptLongFilterNotice();
    return view;
}

void ContentView::refreshFilterBar() {
    m_filterBar->apply(filterBarView());
}

QString ContentView::optionsSummary() const {
    return FilterBar::optionsSummary(m_model.isCompact(), m_model.isRaw(), m_model.sortKeys(),
                                     m_model.indent());
}

QString ContentView::optionsHelpText() const {
    return FilterBar::optionsHelpText(optionsSummary());
}

// A panel exists only while it is requested and has something to show.
void ContentView::refreshPanels() {
    // Works out the state of both panels anew from the list state. Being asked for is not enough:
    // with showHistory set and an empty history the panel stays hidden, and it appears if entries
    // arrive while the request stands.
    const QFont font = m_settings.editorFont();
    const FilterListState& lists = m_filterField->listState();
    const QStringList history = lists.historyEntries(m_model.history());
    const bool historyShown = lists.showHistory() && !history.isEmpty();
    // A hidden panel is not filled and keeps its old rows, so the rows have to be set before it is
    // shown and before placePanels asks for its height.
    if (historyShown)
        m_historyPanel->setEntries(history, lists.historyIndex(), font);
    m_historyPanel->setVisible(historyShown);
    const bool suggestionsShown = lists.showSuggestions() && !lists.suggestions().isEmpty();
    if (suggestionsShown)
        m_suggestionsPanel->setSuggestions(lists.suggestions(), lists.suggestionIndex(), font);
    m_suggestionsPanel->setVisible(suggestionsShown);
    // Comes after both setVisible calls, because placePanels skips a panel that is not visible.
    placePanels();
    FloatingPalette::giveWayToPopup(window(), historyShown || suggestionsShown);
}

// Under the field, over the panes, the suggestions over the history.
void ContentView::placePanels() {
    // The event filter is installed on the field before wireFilterBar creates the panels, so a
    // resize during construction can arrive here too early. The panels are created together, so
    // testing one is enough.
    if (!m_historyPanel)
        return;
    // The field lies inside the bar while the panels are children of this view, so the position
    // has to be converted to the view's coordinates.
    const QPoint anchor = m_filterField->mapTo(this, QPoint(0, DropDownPanel::kOffsetBelowField));
    // The order matters: each panel is raised in turn, so the last in the list ends up on top.
    for (DropDownPanel* panel : std::initializer_list<DropDownPanel*>{m_historyPanel, m_suggestionsPanel}) {
        if (!panel->isVisible())
            continue;
        // As wide as the field and as high as the rows need; the panels are in no layout, so
        // nothing else sizes them.
        panel->setGeometry(QRect(anchor, QSize(m_filterField->width(), panel->sizeHint().height())));
        panel->raise();
    }
}

void ContentView::openSuggestions(const QStringList& items, TextRange range) {
    m_filterField->listState().openSuggestions(items, range);
}

// Replaces the range that was stored when the suggestions opened. With the filter ".fo | x", range
// 1 with length 2 and the text "foo", the filter becomes ".foo | x". Had the filter shrunk to ".f"
// meanwhile, 1 + 2 would exceed its size of 2 and it would stay as it is. The list closes in both
// cases.
void ContentView::insertSuggestion(const QString& text) {
    const QString filter = m_model.filterText();
    FilterListState& lists = m_filterField->listState();
    const TextRange range = lists.suggestionsRange();
    // A range taken from a longer text inserts nothing.
    if (range.location >= 0 && range.length >= 0 && range.location + range.length <= filter.size())
        m_model.setFilterText(QString(filter).replace(range.location, range.length, text));
    lists.setShowSuggestions(false);
    lists.setSuggestionIndex(std::nullopt);
}

// Shared by the run button and the field's commit. It runs whatever filter the model holds, so the
// text must have reached the model before.
void ContentView::commitFilter() {
    m_filterField->listState().closeHistory();
    m_road->runFilter();
}

void ContentView::pickHistoryEntry(const QString& entry) {
    // The result is false when the model refuses the text. The list closes either way, so it is
    // kept until after that.
    const bool taken = m_model.setFilterText(entry);
    m_filterField->listState().closeHistory();
    // An entry too long for a filter is refused, and its message stays: the filter in place does
    // not run again over it.
    if (!taken)
        return;
    // Cancels the automatic run that the new text scheduled, so the pick runs once.
    m_road->runFilter();
}

void ContentView::copyHistoryEntry(const QString& entry) {
    QGuiApplication::clipboard()->setText(entry);
}

// Removes every entry equal to this one, not just the row clicked. The bar and the panel are
// redrawn through historyChanged.
void ContentView::removeHistoryEntry(const QString& entry) {
    QStringList history = m_model.history();
    history.removeAll(entry);
    m_model.setHistory(history);
}

void ContentView::requestClearHistory() {
    // The flag is set before the question is asked, because m_confirmClear may call back at once
    // and the callback resets it.
    m_confirmClearHistory = true;
    // The answer can come long after this method has returned, and the window may be closed by
    // then, so the callback holds a guarded pointer and does nothing once the view is gone.
    m_confirmClear(this, [view = QPointer<ContentView>(this)](bool confirmed) {
        if (!view)
            return;
        view->m_confirmClearHistory = false;
        if (confirmed)
            view->clearHistory();
    });
}

// Returns at once; the answer goes to `done` when the box finishes. Only a click on the clear
// button yields true, so cancelling or dismissing the box counts as no.
void ContentView::askToClearHistory(QWidget* window, std::function<void(bool)> done) {
    const QString title = QStringLiteral("Clear all filter history for this window?");
    auto* box = new QMessageBox(QMessageBox::Warning, QStringLiteral("Kestrum"), title, QMessageBox::NoButton,
                                window);
    box->setInformativeText(QStringLiteral("This can’t be undone."));
    QPushButton* clear = box->addButton(QStringLiteral("Clear History"), QMessageBox::DestructiveRole);
    // Cancel is the default button, so pressing Return does not delete anything.
    box->setDefaultButton(box->addButton(QStringLiteral("Cancel"), QMessageBox::RejectRole));
    box->setWindowModality(Qt::WindowModal);
    // The box lives on the heap and outlasts this call, so it has to delete itself when closed.
    box->setAttribute(Qt::WA_DeleteOnClose);
    connect(box, &QMessageBox::finished, box,
            [box, clear, done = std::move(done)] { done(box->clickedButton() == clear); });
    // Unlike exec, open starts no nested event loop, so other windows go on working while the
    // question is up.
    box->open();
}

// Asks nothing itself; the question belongs to requestClearHistory.
void ContentView::clearHistory() {
    m_model.setHistory({});
    m_filterField->listState().closeHistory();
}

void ContentView::toggleHistory() {
    FilterListState& lists = m_filterField->listState();
    // Dropped before either branch, so the row selected in the last use does not stay behind in
    // the state.
    lists.setHistoryIndex(std::nullopt);
    if (lists.showHistory())
        lists.closeHistory();
    else
        lists.openHistory(m_model.history());
}

// The first case that applies wins: a visible palette comes to the front, then a torn-off window
// does, then an open popover closes; only when there is none of these is a new one shown.
// `makeContent` is called in that last case alone, so a click that merely raises or closes builds
// no widget.
void ContentView::togglePopover(DetachablePopoverController& controller, FloatingPalette& palette,
                                const std::function<QWidget*()>& makeContent) {
    if (palette.isVisible()) {
        palette.orderFront(palette.config().keyOnShow);
        return;
    }
    // Torn off, the popover becomes this palette rather than a window of its own.
    controller.setDetachedWindowProvider(
        [palette = &palette](QWidget* popover) { return palette->panelForDetachedPopover(popover); });
    // The provider set above keeps a pointer to the palette, so a palette passed in must live at
    // least as long as the controller.
    if (QWidget* window = controller.detachedWindow()) {
        FloatingPalette::bringToFront(*window, true);
        return;
    }
    if (DetachablePopoverFrame* popover = controller.popover()) {
        popover->close();
        return;
    }
    controller.show(makeContent());
}

void ContentView::toggleOptionsPopover() {
    togglePopover(*m_optionsPopover, FloatingPalette::optionsPanel(), [this] {
        return new OptionsPopover(
            &m_model, [this] { handleOptionsPopoverChange(); }, false);
    });
}

void ContentView::toggleCommandPopover() {
    togglePopover(*m_commandPopover, FloatingPalette::commandPanel(),
                  [this] { return new CommandPopover(&m_model, [this] { handleCommandCopied(); }); });
}

// Only the live-run limit is tested, not the automatic-run setting. Above the limit the changed
// options wait for the next run.
void ContentView::handleOptionsPopoverChange() {
    if (m_road->isWithinLiveRunLimit())
        m_road->runFilter();
}

// Used by the command popover and by the menu command, so both report in the same words.
void ContentView::handleCommandCopied() {
    m_road->setStatus(QStringLiteral("Copied jq command"), false);
}

// Sets m_inputHeader and m_inputEditor, which refreshPanes and the destructor use without a check.
QWidget* ContentView::makeInputPane() {
    auto* pane = new QWidget(this);
    auto* layout = new QVBoxLayout(pane);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->setSpacing(0);
    m_inputHeader = new PaneHeader(QString(), pane);
    auto* format = headerButton(QStringLiteral("Format"), m_inputHeader);
    connect(format, &QPushButton::clicked, m_formatter, &InputFormatter::formatInput);
    m_inputHeader->addAction(format);
    auto* clear = headerButton(QStringLiteral("Clear"), m_inputHeader);
    connect(clear, &QPushButton::clicked, this, &ContentView::performClearInput);
    m_inputHeader->addAction(clear);
    layout->addWidget(m_inputHeader);
    // The first pair of functions lets the editor read the model's text and write it back, as
    // UTF-8 in both directions.
    m_inputEditor =
        new HighlightingTextEditor({[this] { return m_model.jsonInputUtf8(); },
                                    [this](const QByteArray& utf8) { m_model.setJsonInputUtf8(utf8); }},
                                   inputViewState(), pane);
    // Lets the pane report an edit without handing over the text: the model gets the byte count,
    // the newline count and whether the text ends with a line feed, together with a function that
    // reads the text when it is needed. That function depends on the editor, hence the last read
    // in the destructor.
    m_inputEditor->setUnreadAccess({[this](qint64 byteCount, std::function<QByteArray()> read,
                                           qint64 newlineCount, bool endsWithLineFeed) {
                                        m_model.setJsonInputFromPane(byteCount, std::move(read), newlineCount,
                                                                     endsWithLineFeed);
                                    },
                                    [this] { return m_model.isJsonInputFromPane(); }});
    m_model.setInputTextView(m_inputEditor,
                             [editor = m_inputEditor](const QString& text, const QString& name) {
                                 return editor->replaceText(text, name);
                             });
    layout->addWidget(m_inputEditor, 1);
    return pane;
}

QWidget* ContentView::makeOutputPane() {
    auto* pane = new QWidget(this);
    auto* layout = new QVBoxLayout(pane);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->setSpacing(0);
    m_outputHeader = new PaneHeader(QStringLiteral("Output"), pane);
    // Both buttons sit in one widget, so refreshOutputPane can hide them with a single call while
    // there is no output.
    m_outputActions = new QWidget(m_outputHeader);
    auto* actions = new QHBoxLayout(m_outputActions);
    actions->setContentsMargins(0, 0, 0, 0);
    actions->setSpacing(6);
    auto* copy = headerButton(QStringLiteral("Copy"), m_outputActions);
    connect(copy, &QPushButton::clicked, m_fileActions, &WindowFileActions::copyOutput);
    actions->addWidget(copy);
    auto* save = headerButton(QStringLiteral("Save…"), m_outputActions);
    // Inside this lambda `actions` is the file actions object, not the layout of the same name
    // above.
    connect(save, &QPushButton::clicked, m_fileActions, [actions = m_fileActions] {
        actions->performOnMain([actions] { actions->saveOutputToFile(); });
    });
    actions->addWidget(save);
    m_outputHeader->addAction(m_outputActions);
    m_outputHeader->setToolTip(QStringLiteral("Drag to save the output as a file"));
    // A function is passed rather than a finished item, so each drag gets an item made at that
    // time.
    m_outputHeader->setDragSource([actions = m_fileActions] { return actions->makeOutputDragItem(); });
    layout->addWidget(m_outputHeader);

    m_outputBody = new QStackedWidget(pane);
    m_outputView = new HighlightingOutputView(outputViewState(), m_outputBody);
    auto* running = new QWidget(m_outputBody);
    auto* runningRow = new QHBoxLayout(running);
    runningRow->setContentsMargins(12, 12, 12, 12);
    runningRow->setSpacing(8);
    auto* spinner = new QProgressBar(running);
    // A range from 0 to 0 makes Qt show a busy indicator instead of a percentage; the length of a
    // run is not known in advance.
    spinner->setRange(0, 0);
    spinner->setFixedSize(60, 10);
    spinner->setTextVisible(false);
    auto* text = new QLabel(QStringLiteral("Running…"), running);
    text->setForegroundRole(QPalette::PlaceholderText);
    text->setFont(QFontDatabase::systemFont(QFontDatabase::FixedFont));
    runningRow->addWidget(spinner, 0, Qt::AlignTop);
    runningRow->addWidget(text, 0, Qt::AlignTop);
    runningRow->addStretch(1);
    // The order gives the pages their numbers, output 0 and running 1, and refreshOutputPane
    // selects them by these numbers.
    m_outputBody->addWidget(m_outputView);
    m_outputBody->addWidget(running);
    layout->addWidget(m_outputBody, 1);
    return pane;
}

// Reads only the model, the settings and the colour schemes, so makeInputPane can call it before
// the editor exists. The generation numbers make the state differ after a theme or font change
// even when nothing else has.
HighlightingTextEditor::View ContentView::inputViewState() const {
    return {skipsHighlighting(m_model.jsonInputByteCount(), m_model.hugeFileOverride()),
            ColorSchemeStore::shared().generation(), m_settings.fontGeneration()};
}

HighlightingOutputView::View ContentView::outputViewState() const {
    HighlightingOutputView::View view;
    view.text = m_model.outputText();
    view.isError = m_model.isError();
    // Judged by the size of the input, not of this text: a short result of a huge input is left
    // without highlighting too.
    view.skipHighlighting = skipsHighlighting(m_model.jsonInputByteCount(), m_model.hugeFileOverride());
    view.themeGeneration = ColorSchemeStore::shared().generation();
    view.fontGeneration = m_settings.fontGeneration();
    return view;
}

void ContentView::refreshPanes() {
    m_inputHeader->setTitle(shortLabel(m_model.inputMode()) + QStringLiteral(" Input"));
    m_inputEditor->updateView(inputViewState());
    m_outputView->updateView(outputViewState());
}

void ContentView::refreshOutputPane() {
    m_outputView->updateView(outputViewState());
    // While a run is going on its page covers the output view, which is still updated behind it.
    m_outputBody->setCurrentIndex(m_model.isRunning() ? 1 : 0);
    m_outputActions->setVisible(!m_model.outputText().isEmpty());
}

// Without a theme the colour is unset, so the split view falls back to its own. Otherwise the
// theme's foreground is used at 35 percent opacity.
void ContentView::refreshDivider() {
    const std::optional<TMTheme>& theme = ColorSchemeStore::shared().theme();
    if (!theme) {
        m_splitView->setDividerColor(std::nullopt);
        return;
    }
    QColor color = theme->foreground;
    color.setAlphaF(0.35);
    m_splitView->setDividerColor(color);
}

// Empties the input, the output and the status and detaches the window from its document. The
// title comes last, when the document URL is already gone. There is no key window test, because
// the pane's own button calls this directly.
void ContentView::performClearInput() {
    m_model.replaceInput(QString(), QStringLiteral("Clear Input"));
    m_model.setOutputText(QString());
    m_road->clearStatusText();
    m_model.setDocumentURL(std::nullopt);
    m_model.updateWindowTitle();
}

// With three windows open all three views get the command, and only the one whose model is key
// clears its input.
void ContentView::handleClearInput() {
    if (KeyWindowTracker::shared().isKey(m_model.id()))
        performClearInput();
}

void ContentView::handleToggleHugeFileMode() {
    if (KeyWindowTracker::shared().isKey(m_model.id()))
        m_model.setHugeFileOverride(!m_model.hugeFileOverride());
}

void ContentView::handleCopyJQCommand() {
    if (!KeyWindowTracker::shared().isKey(m_model.id()))
        return;
    // Built from the options and the filter as they stand now, whether or not they have been run.
    QGuiApplication::clipboard()->setText(jqCommandLine(m_model.jqOptions(), m_model.filterText()));
    handleCommandCopied();
}

void ContentView::showEvent(QShowEvent* event) {
    QWidget::showEvent(event);
    // Qt sends a show event each time the widget is shown again after being hidden, but the
    // start-up work of m_road must happen once.
    if (!m_appeared) {
        m_appeared = true;
        m_road->handleAppear();
    }
}

// Only watches: the event goes on to the base class, so the field still handles its own move or
// resize.
bool ContentView::eventFilter(QObject* watched, QEvent* event) {
    if (watched == m_filterField && (event->type() == QEvent::Resize || event->type() == QEvent::Move))
        placePanels();
    return QWidget::eventFilter(watched, event);
}
