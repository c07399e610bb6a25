/*
 * Lets the user list, preview, import and remove colour schemes, and choose one for all
 * appearances or one each for light and dark. User actions write to the store or the library, and
 * the signals of those two bring the widgets up to date. m_selection holds the scheme picked in
 * the list; changes to it go through setSelection, which marks the row, refreshes the preview and,
 * in single mode, stores the choice. Widgets are updated from code with their signals blocked, or
 * through calls that do not emit the connected signals, so a refresh is not mistaken for a user's
 * choice.
 */
#include "Kestrum/App/ThemesSettingsView.h"

#include "GroundworkUI/Alert.h"

#include "Kestrum/App/ThemePreview.h"
#include "Kestrum/Model/BuiltInColors.h"
#include "Kestrum/Model/ColorSchemeStore.h"
#include "Kestrum/Model/ThemeLibrary.h"
#include "Kestrum/Panels/FilePanel.h"
#include "Kestrum/Platform/SystemSymbol.h"

#include <QComboBox>
#include <QFileDialog>
#include <QFileInfo>
#include <QHBoxLayout>
#include <QLabel>
#include <QListWidget>
#include <QLocale>
#include <QMessageBox>
#include <QPointer>
#include <QPushButton>
#include <QRadioButton>
#include <QVBoxLayout>

#include <algorithm>

namespace {

constexpr int kPickerMaximumWidth = 260;
// The selection moves to this name after a removal. Names are compared as exact text, so a row is
// marked only if the library lists an entry spelled the same way.
const QString kDefaultName = QStringLiteral("Default");

// Builds a small square button that shows only a sign, so the label has to serve both as the
// tooltip and as the name a screen reader speaks.
QPushButton* symbolButton(const QString& symbol, const QString& fallback, const QString& label,
                          QWidget* parent) {
    auto* button = new QPushButton(parent);
    const QIcon icon = systemSymbol(symbol);
    // Without an icon theme the sign itself stands in.
    if (icon.isNull())
        button->setText(fallback);
    button->setIcon(icon);
    button->setIconSize(QSize(12, 12));
    button->setFixedSize(24, 24);
    button->setToolTip(label);
    button->setAccessibleName(label);
    return button;
}

} // namespace

// Keeps references to the library and the store, so both must outlive the view. Widgets created
// here without a parent get one when their layout is attached to the view's column. The
// connections are made before the first fill at the end, which takes the list, the pickers and the
// mode from the library and the store.
ThemesSettingsView::ThemesSettingsView(ThemeLibrary& library, ColorSchemeStore& store, QWidget* parent)
    : QWidget(parent), m_library(library), m_store(store), m_list(new QListWidget),
      m_add(symbolButton(QStringLiteral("plus"), QStringLiteral("+"), QStringLiteral("Import Colour Scheme…"),
                         this)),
      m_remove(symbolButton(QStringLiteral("minus"), QStringLiteral("\u2212"),
                            QStringLiteral("Remove Colour Scheme"), this)),
      m_preview(new ThemePreview),
      m_single(new QRadioButton(QStringLiteral("Use the chosen theme for all appearances"))),
      m_perAppearance(new QRadioButton(QStringLiteral("Use separate themes for different appearances"))),
      m_pickers(new QWidget), m_light(new QComboBox), m_dark(new QComboBox) {
    auto* column = new QVBoxLayout(this);
    column->setContentsMargins(20, 20, 20, 20);
    column->setSpacing(14);

    auto* top = new QHBoxLayout;
    top->setSpacing(16);
    auto* listColumn = new QVBoxLayout;
    listColumn->setSpacing(6);
    m_list->setFixedWidth(kListWidth);
    m_list->setSelectionMode(QAbstractItemView::SingleSelection);
    m_list->setAccessibleName(QStringLiteral("Colour schemes"));
    listColumn->addWidget(m_list, 1);
    auto* buttons = new QHBoxLayout;
    buttons->setSpacing(6);
    buttons->addWidget(m_add);
    buttons->addWidget(m_remove);
    buttons->addStretch(1);
    listColumn->addLayout(buttons);
    top->addLayout(listColumn);
    top->addWidget(m_preview, 1);
    column->addLayout(top, 1);

    auto* divider = new QFrame(this);
    divider->setFrameShape(QFrame::HLine);
    divider->setFrameShadow(QFrame::Sunken);
    column->addWidget(divider);

    // Both radio buttons end up with the same parent, which makes them exclusive: checking one
    // unchecks the other without a button group.
    column->addWidget(m_single);
    column->addWidget(m_perAppearance);

    auto* pickerRow = new QHBoxLayout(m_pickers);
    pickerRow->setContentsMargins(20, 0, 0, 0);
    pickerRow->setSpacing(28);
    for (auto [title, picker] :
         {std::pair{QStringLiteral("Light:"), m_light}, std::pair{QStringLiteral("Dark:"), m_dark}}) {
        auto* pair = new QHBoxLayout;
        auto* label = new QLabel(title, m_pickers);
        label->setBuddy(picker);
        picker->setMaximumWidth(kPickerMaximumWidth);
        // The accessible name drops the colon: "Light:" becomes "Light".
        picker->setAccessibleName(title.chopped(1));
        pair->addWidget(label);
        pair->addWidget(picker, 1);
        pickerRow->addLayout(pair);
    }
    pickerRow->addStretch(1);
    column->addWidget(m_pickers);

    connect(m_list, &QListWidget::itemSelectionChanged, this, [this] {
        // An empty selection is ignored, so a click that only clears the list leaves m_selection
        // and the preview as they were.
        const QList<QListWidgetItem*> picked = m_list->selectedItems();
        if (!picked.isEmpty())
            setSelection(picked.constFirst()->text());
    });
    connect(m_add, &QPushButton::clicked, this, &ThemesSettingsView::importScheme);
    connect(m_remove, &QPushButton::clicked, this, &ThemesSettingsView::removeSelectedScheme);
    // The clicked signal comes from the user, not from setChecked, so refreshMode can check a
    // button without writing the mode back to the store. The pickers' activated signal likewise
    // stays silent when the index is set from code.
    connect(m_single, &QRadioButton::clicked, this, [this] { m_store.setMode(ThemeMode::single); });
    connect(m_perAppearance, &QRadioButton::clicked, this,
            [this] { m_store.setMode(ThemeMode::perAppearance); });
    connect(m_light, &QComboBox::activated, this,
            [this](int index) { m_store.setLightName(m_light->itemText(index)); });
    connect(m_dark, &QComboBox::activated, this,
            [this](int index) { m_store.setDarkName(m_dark->itemText(index)); });

    connect(&m_library, &ThemeLibrary::entriesChanged, this, &ThemesSettingsView::reloadEntries);
    // The scheme to mark depends on the mode, so the selection is synchronised after each change
    // of mode.
    connect(&m_store, &ColorSchemeStore::modeChanged, this, [this] {
        refreshMode();
        syncSelection();
    });
    connect(&m_store, &ColorSchemeStore::lightNameChanged, this, &ThemesSettingsView::refreshPickers);
    connect(&m_store, &ColorSchemeStore::darkNameChanged, this, &ThemesSettingsView::refreshPickers);
    // The built-in colours and the scheme in use follow the appearance.
    connect(&m_store, &ColorSchemeStore::generationChanged, this, &ThemesSettingsView::refreshPreview);
    // A scheme of the user's is previewed once its file has been read.
    connect(&m_library, &ThemeLibrary::themeLoaded, this, [this](const QString& name) {
        // With nothing selected the preview shows the active scheme, so that name counts here too.
        // The alert below needs a real selection: a scheme that is merely active does not raise
        // it.
        if (m_selection.value_or(m_store.activeSchemeName()) == name)
            refreshPreview();
        if (m_selection == name)
            reportUnusableSelection();
    });

    reloadEntries();
    refreshMode();
}

// Every change of the selection passes through here. Setting the same name again returns at once,
// which avoids a repeated alert and ends any round trip through the list or the store. m_selection
// is assigned first because the three calls after it read it. Without a name, the row is cleared,
// the remove button is disabled and the store stays untouched.
void ThemesSettingsView::setSelection(const std::optional<QString>& name) {
    if (name == m_selection)
        return;
    m_selection = name;
    showSelection();
    applySelection();
    // A scheme whose file was read before: known unusable at once.
    reportUnusableSelection();
}

void ThemesSettingsView::showSelection() {
    {
        // Clearing and marking rows would otherwise report a selection change and run setSelection
        // again from inside itself. A name that is not listed leaves no row marked.
        const QSignalBlocker blocker(m_list);
        m_list->clearSelection();
        for (int row = 0; m_selection && row < m_list->count(); ++row) {
            if (m_list->item(row)->text() == *m_selection) {
                m_list->setCurrentRow(row);
                m_list->item(row)->setSelected(true);
                m_list->scrollToItem(m_list->item(row));
            }
        }
    }
    m_remove->setEnabled(canRemoveSelection());
    refreshPreview();
}

// Writes the selection to the store only in single mode, and only if the name differs, so a
// selection that syncSelection just took from the store is not written back.
void ThemesSettingsView::applySelection() {
    // With separate schemes the list only previews; the two pickers choose.
    if (m_store.mode() == ThemeMode::single && m_selection && *m_selection != m_store.singleName())
        m_store.setSingleName(*m_selection);
}

// Takes the selection from the store: the active scheme when each appearance has its own,
// otherwise the single one.
void ThemesSettingsView::syncSelection() {
    setSelection(m_store.mode() == ThemeMode::perAppearance ? m_store.activeSchemeName()
                                                            : m_store.singleName());
}

// True only for a listed scheme of the user's own, so built-in ones cannot be removed. It sets the
// state of the remove button and is tested again before a removal starts.
bool ThemesSettingsView::canRemoveSelection() const {
    if (!m_selection)
        return false;
    const QList<ThemeLibrary::Entry>& entries = m_library.entries();
    return std::any_of(entries.cbegin(), entries.cend(), [this](const ThemeLibrary::Entry& entry) {
        return entry.name == *m_selection && entry.kind == ThemeLibrary::Entry::Kind::user;
    });
}

QWidget* ThemesSettingsView::messageParent() {
    return window();
}

void ThemesSettingsView::importScheme() {
    const std::optional<QString> path =
        FilePanel::choose({.parent = messageParent(),
                           .title = QStringLiteral("Import Colour Scheme"),
                           .nameFilters = {QStringLiteral("Colour Schemes (*.tmTheme *.xml *.plist)"),
                                           QStringLiteral("All Files (*)")},
                           .modality = Qt::WindowModal});
    // A cancelled dialog gives no path, and nothing happens.
    if (path)
        importSchemeFile(*path);
}

void ThemesSettingsView::importSchemeFile(const QString& path) {
    // The library picks a name no listed scheme and no file of the themes folder has, so an
    // import never replaces a scheme. The file is read in the background.
    m_library.importTheme(path, this, [this, path](const ThemeLibrary::ImportResult& result) {
        // In single mode, selecting the imported scheme also puts it to use. It does not matter
        // whether the list already holds the new name: if it is refilled later, reloadEntries
        // marks the row from m_selection.
        if (result.name)
            setSelection(*result.name);
        else
            showImportFailedAlert(path, result.tooLarge);
        // Emitted after success and failure alike, so a listener must not take it as proof that a
        // scheme was added.
        emit importFinished();
    });
}

// Tells a file above the library's size limit from one that cannot be read as a scheme. The limit
// is written in decimal units without fraction digits, so 2,000,000 bytes would read as 2 MB. File
// name and limit go into one arg call, so a "%2" within the file name is not replaced.
void ThemesSettingsView::showImportFailedAlert(const QString& path, bool tooLarge) {
    const QString file = QFileInfo(path).fileName();
    const QString limit =
        QLocale::system().formattedDataSize(ThemeLibrary::kFileLimit, 0, QLocale::DataSizeSIFormat);
    showAlert(messageParent(),
              {.windowTitle = QStringLiteral("Couldn’t import colour scheme"),
               .text = QStringLiteral("Couldn’t import colour scheme"),
               .informativeText =
                   tooLarge ? QStringLiteral("“%1” is larger than %2, far more than a colour scheme holds.")
                                  .arg(file, limit)
                            : QStringLiteral("“%1” isn’t a readable .tmTheme file.").arg(file),
               .buttons = {{.text = QStringLiteral("OK")}},
               .plainText = true});
}

// Runs when the selection changes and when the selected scheme's file has been loaded, so a bad
// file is reported whichever comes first. It does nothing while the library does not call the
// scheme unusable.
void ThemesSettingsView::reportUnusableSelection() {
    if (!m_selection || !m_library.isUnusable(*m_selection))
        return;
    const QList<ThemeLibrary::Entry>& entries = m_library.entries();
    const auto entry =
        std::find_if(entries.cbegin(), entries.cend(),
                     [this](const ThemeLibrary::Entry& candidate) { return candidate.name == *m_selection; });
    // The alert names the file rather than the scheme; if the entry is no longer listed, the
    // scheme's name stands in.
    const QString fileName = entry != entries.cend() ? QFileInfo(entry->path).fileName() : *m_selection;
    showAlert(messageParent(),
              {.windowTitle = QStringLiteral("Couldn’t read colour scheme"),
               .text = QStringLiteral("Couldn’t read colour scheme"),
               .informativeText = QStringLiteral("“%1” isn’t a readable .tmTheme file. The Default colours "
                                                 "are shown instead.")
                                      .arg(fileName),
               .buttons = {{.text = QStringLiteral("OK")}},
               .plainText = true});
}

// Asks before deleting, and acts only in the alert's callback. The name and the entry are copied
// because the selection and the library's list can change before the answer comes, and the answer
// must apply to the scheme that was asked about.
void ThemesSettingsView::removeSelectedScheme() {
    if (!canRemoveSelection())
        return;
    const QString name = *m_selection;
    const QList<ThemeLibrary::Entry>& entries = m_library.entries();
    const auto entry =
        std::find_if(entries.cbegin(), entries.cend(),
                     [&](const ThemeLibrary::Entry& candidate) { return candidate.name == name; });
    // The entry exists: canRemoveSelection has just found this name in the same list.
    const ThemeLibrary::Entry removed = *entry;

    // The scheme's file goes, so ask first.
    const Alert confirm{.windowTitle = QStringLiteral("Kestrum"),
                        .text = QStringLiteral("Remove “%1”?").arg(name),
                        .informativeText =
                            QStringLiteral("The colour scheme’s file is deleted from your themes folder."),
                        .buttons = {{.text = QStringLiteral("Remove"), .role = QMessageBox::DestructiveRole},
                                    {.text = QStringLiteral("Cancel"), .role = QMessageBox::RejectRole}},
                        .defaultButton = 1,
                        .escapeButton = 1,
                        .plainText = true};
    showAlert(messageParent(), confirm,
              [view = QPointer<ThemesSettingsView>(this), name, removed](int button) {
                  // The view may be gone by the time the user answers, hence the guarded pointer.
                  // Button 0 is Remove; Cancel is button 1, the default and the escape button, so
                  // pressing Enter or Escape at once deletes nothing.
                  if (!view || button != 0)
                      return;
                  view->m_library.removeTheme(removed);
                  view->m_store.replaceRemovedScheme(name);
                  view->setSelection(kDefaultName);
              });
}

// Rebuilds the list and both pickers from the library. Refilling loses the marked row and makes
// the first item of each picker current, so showSelection and refreshPickers must run afterwards
// to restore the selection and the store's names.
void ThemesSettingsView::reloadEntries() {
    {
        const QSignalBlocker blocker(m_list);
        m_list->clear();
        for (const ThemeLibrary::Entry& entry : m_library.entries())
            m_list->addItem(entry.name);
    }
    for (QComboBox* picker : {m_light, m_dark}) {
        const QSignalBlocker blocker(picker);
        picker->clear();
        for (const ThemeLibrary::Entry& entry : m_library.entries())
            picker->addItem(entry.name);
    }
    showSelection();
    refreshPickers();
}

void ThemesSettingsView::refreshMode() {
    const bool perAppearance = m_store.mode() == ThemeMode::perAppearance;
    // Qt ignores unchecking the checked button of an exclusive pair; checking the other one is
    // what switches them, so both calls are needed to cover either direction.
    m_single->setChecked(!perAppearance);
    m_perAppearance->setChecked(perAppearance);
    m_pickers->setVisible(perAppearance);
}

void ThemesSettingsView::refreshPickers() {
    for (auto [picker, name] :
         {std::pair{m_light, m_store.lightName()}, std::pair{m_dark, m_store.darkName()}}) {
        const QSignalBlocker blocker(picker);
        // A name that is not listed matches no choice.
        picker->setCurrentIndex(picker->findText(name));
    }
}

// Shows the selected scheme, or the active one if nothing is selected. While the library has no
// theme for that name, the built-in default stands in, and the themeLoaded handler calls this
// again once the file has been read.
void ThemesSettingsView::refreshPreview() {
    const QString name = m_selection.value_or(m_store.activeSchemeName());
    m_preview->setPreviewedTheme(m_library.themeNamed(name).value_or(builtinDefaultTheme()));
}

// Showing the view returns the selection to the store's choice, so a scheme that was only being
// previewed with separate themes does not stay selected.
void ThemesSettingsView::showEvent(QShowEvent* event) {
    QWidget::showEvent(event);
    syncSelection();
}
