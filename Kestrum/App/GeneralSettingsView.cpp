/*
 * Builds the form for the general preferences and ties each control to the shared AppSettings in
 * both directions. User edits are written at once; the settings' change signals come back and
 * update the controls, partly through the handlers set up by the make functions and partly through
 * refresh(), which covers the theme, the pickers, the engine caption and the enabled states.
 * Showing the view starts a background probe of the system jq, whose answer ends up in that
 * caption. The settings are held by reference and must outlive the view.
 */
#include "Kestrum/App/GeneralSettingsView.h"

#include "Cinder/CLIEngine.h"
#include "Cinder/EmbeddedJQ.h"
#include "FreshetUI/UpdateSettingsSection.h"
#include "Groundwork/BackgroundWork.h"
#include "Kestrum/App/SettingsForm.h"
#include "Kestrum/Model/AppSettings.h"

#include <QButtonGroup>
#include <QCheckBox>
#include <QComboBox>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QRegularExpression>
#include <QVBoxLayout>

#include <QThreadPool>
#include <functional>

#include <algorithm>

namespace {

constexpr int kPickerWidth = 220;
constexpr int kIntegerFieldWidth = 60;

// An empty path means no override. loadAppleVersion() reads it before the probe is queued, so the
// pool thread works on its own copy and does not touch this static.
QString& probePathOverride() {
    static QString path;
    return path;
}

// The pool of the version probes, so that the end of the process waits for them alone. Never
// destroyed: waitForProbes() is the wait.
QThreadPool& probePool() {
    static QThreadPool* pool = new QThreadPool;
    return *pool;
}

// The picker's index for a stored raw text; a text that is no known value shows the first case.
template <typename Enum> int pickerIndex(const QString& raw) {
    // The combo rows follow the order of allCases(), so a case's position there is its row.
    // indexOf() gives -1 for a value not in the list, which max() turns into row 0.
    const QList<Enum> cases = Enum::allCases();
    const std::optional<Enum> value = Enum::fromRaw(raw);
    return value ? std::max(0, int(cases.indexOf(*value))) : 0;
}

} // namespace

GeneralSettingsView::GeneralSettingsView(AppSettings& settings, UpdateChecker& checker, QWidget* parent)
    : QWidget(parent), m_settings(settings) {
    auto* column = new QVBoxLayout(this);
    column->setContentsMargins(20, 20, 20, 20);
    column->setSpacing(6);

    // Appearance: a segmented picker with its own visible label.
    QFrame* appearance = SettingsForm::addSection(column, QStringLiteral("Appearance"));
    auto* segments = new QWidget;
    auto* segmentRow = new QHBoxLayout(segments);
    segmentRow->setContentsMargins(0, 0, 0, 0);
    segmentRow->setSpacing(0);
    m_themeGroup = new QButtonGroup(this);
    m_themeGroup->setExclusive(true);
    // Titles are looked up by the theme's numeric value, not by its position in allCases(), so
    // their order has to follow the enum's numbers.
    const QStringList themeTitles{QStringLiteral("System"), QStringLiteral("Light"), QStringLiteral("Dark")};
    for (const AppTheme& theme : AppTheme::allCases()) {
        auto* segment = new QPushButton(themeTitles.value(int(theme.value)), segments);
        segment->setCheckable(true);
        segment->setAccessibleName(segment->text());
        // The numeric value is also the button's id, by which the click handler and refresh() get
        // from button to theme and back.
        m_themeGroup->addButton(segment, int(theme.value));
        m_themeButtons.append(segment);
        segmentRow->addWidget(segment);
    }
    SettingsForm::addRow(appearance, QStringLiteral("Theme"), QString(), segments, QStringLiteral("Theme"));
    // idClicked comes from clicks, not from setChecked(), so refresh() can check a button without
    // writing the setting again.
    connect(m_themeGroup, &QButtonGroup::idClicked, this, [this](int id) {
        m_settings.setThemeRaw(AppTheme{AppTheme::Value(id)}.rawValue());
        // The whole application changes appearance at once, this window included.
        m_settings.applyAppearance();
    });

    QFrame* filter = SettingsForm::addSection(column, QStringLiteral("Filter"));
    m_autoRun = makeToggle(&AppSettings::autoRun, &AppSettings::setAutoRun, &AppSettings::autoRunChanged);
    SettingsForm::addRow(filter, QStringLiteral("Auto-run filter"),
                         QStringLiteral("Run the filter automatically as you type"), m_autoRun,
                         QStringLiteral("Auto-run filter"));

    QFrame* engine = SettingsForm::addSection(column, QStringLiteral("jq Engine"));
    // The titles are written by hand in the order of EngineSelection::allCases(); the handler
    // below turns a row back into a case by index alone.
    m_engine =
        makePicker({QStringLiteral("Built-in jq ") + EmbeddedJQ::version, QStringLiteral("System jq")});
    // activated is emitted for the user's choice only, not for setCurrentIndex(). An unknown
    // stored text, shown as the first row by refresh(), therefore stays in the settings until the
    // user picks something.
    connect(m_engine, &QComboBox::activated, this, [this](int index) {
        m_settings.setEngineChoiceRaw(EngineSelection::allCases().value(index).rawValue());
    });
    m_engineCaption = SettingsForm::addRow(engine, QStringLiteral("Engine"), engineDescription(), m_engine,
                                           QStringLiteral("jq engine"))
                          .caption;

    QFrame* history = SettingsForm::addSection(column, QStringLiteral("History"));
    m_arrowKeyHistory = makeToggle(&AppSettings::arrowKeyHistory, &AppSettings::setArrowKeyHistory,
                                   &AppSettings::arrowKeyHistoryChanged);
    SettingsForm::addRow(history, QStringLiteral("Arrow key navigation"),
                         QStringLiteral("Use ↑/↓ in the filter field to browse history"), m_arrowKeyHistory,
                         QStringLiteral("Arrow key history navigation"));
    m_historyLimit = makeIntegerField(&AppSettings::historyLimit, &AppSettings::setHistoryLimit,
                                      &AppSettings::historyLimitChanged);
    SettingsForm::addRow(history, QStringLiteral("Max history entries per window"), QString(), m_historyLimit,
                         QStringLiteral("Max history entries per window"));

    QFrame* autocomplete = SettingsForm::addSection(column, QStringLiteral("Autocomplete"));
    m_autocomplete = makeToggle(&AppSettings::enableAutocomplete, &AppSettings::setEnableAutocomplete,
                                &AppSettings::enableAutocompleteChanged);
    SettingsForm::addRow(autocomplete, QStringLiteral("Tab path completion"),
                         QStringLiteral("Press Tab in the filter field to complete jq paths"), m_autocomplete,
                         QStringLiteral("Tab path completion"));
    m_arraySampleSize = makeIntegerField(&AppSettings::arraySampleSize, &AppSettings::setArraySampleSize,
                                         &AppSettings::arraySampleSizeChanged);
    SettingsForm::addRow(autocomplete, QStringLiteral("Array sample depth"),
                         QStringLiteral("Elements scanned per array when indexing paths (default 1)"),
                         m_arraySampleSize, QStringLiteral("Array sample depth"));
    // These rows too must keep the order of their allCases(), here that of ForceOpenShortcut.
    m_forceOpenShortcut =
        makePicker({QStringLiteral("Ctrl+Space (default)"), QStringLiteral("Ctrl+I"),
                    QStringLiteral("Ctrl+."), QStringLiteral("Off (Tab Tab / Esc Esc only)")});
    connect(m_forceOpenShortcut, &QComboBox::activated, this, [this](int index) {
        m_settings.setForceOpenShortcutRaw(ForceOpenShortcut::allCases().value(index).rawValue());
    });
    SettingsForm::addRow(
        autocomplete, QStringLiteral("Force-open shortcut"),
        QStringLiteral("Opens the suggestions dropdown from anywhere. Tab Tab and Esc Esc always work "
                       "regardless."),
        m_forceOpenShortcut, QStringLiteral("Force-open shortcut"));

    m_updateSection = new UpdateSettingsSection(checker, this);
    column->addWidget(m_updateSection);
    // The window gives the tab a fixed height, more than the form needs on most screens: the room
    // left over goes into the gaps between the sections, not into one empty band under the last.
    for (int index = column->count() - 1; index >= 0; --index) {
        // Counting down matters: an insertion moves only the items behind it, which have been
        // visited. A stretch is itself a spacer item, so counting up would meet the new one and
        // insert after it without end. With section, spacer, section, the spacer at 1 gets its
        // stretch at 2 and the loop goes on to 0.
        if (column->itemAt(index)->spacerItem())
            column->insertStretch(index + 1, 1);
    }

    // One refresh() serves them all, since each affects a picker, the caption or whether other
    // controls are enabled. The list deduces a single type, so a signal added here needs the same
    // signature.
    for (auto signal : {&AppSettings::themeRawChanged, &AppSettings::engineChoiceRawChanged,
                        &AppSettings::forceOpenShortcutRawChanged, &AppSettings::enableAutocompleteChanged})
        connect(&m_settings, signal, this, &GeneralSettingsView::refresh);
    // Sets the state the code above leaves open, such as the checked theme and the picker rows. It
    // uses the controls without null checks, so it has to come after all of them are built.
    refresh();
}

QCheckBox* GeneralSettingsView::makeToggle(bool (AppSettings::*read)() const,
                                           void (AppSettings::*write)(bool), void (AppSettings::*changed)()) {
    auto* toggle = new QCheckBox(this);
    toggle->setChecked(std::invoke(read, m_settings));
    // The comparison stops the echo from the connection below. When the setting turns on
    // elsewhere, setChecked(true) emits toggled(true), the setting already reads true, and nothing
    // is written a second time.
    connect(toggle, &QCheckBox::toggled, this, [this, read, write](bool on) {
        if (on != std::invoke(read, m_settings))
            std::invoke(write, m_settings, on);
    });
    connect(&m_settings, changed, toggle,
            [this, toggle, read] { toggle->setChecked(std::invoke(read, m_settings)); });
    return toggle;
}

QLineEdit* GeneralSettingsView::makeIntegerField(qint64 (AppSettings::*read)() const,
                                                 void (AppSettings::*write)(qint64),
                                                 void (AppSettings::*changed)()) {
    auto* field = new QLineEdit(this);
    field->setFixedWidth(kIntegerFieldWidth);
    field->setAlignment(Qt::AlignRight | Qt::AlignVCenter);
    // Shown in the default locale, which is also the default of committedInteger(), so the field's
    // own text reads back under the same rules.
    auto show = [this, field, read] { field->setText(QLocale().toString(std::invoke(read, m_settings))); };
    show();
    // Typing is free; the value is read, clamped and stored when editing ends, and the field
    // then shows what was stored (also when the text was no number).
    connect(field, &QLineEdit::editingFinished, this, [this, field, write, show] {
        // For 250 the setter gets 100, and show() then replaces the typed text; for "abc" nothing
        // is written and the stored number returns.
        if (const std::optional<qint64> value = committedInteger(field->text()))
            std::invoke(write, m_settings, *value);
        show();
    });
    connect(&m_settings, changed, field, [field, show] {
        // A change arriving while the user is typing must not replace the text under the cursor;
        // the handler above redraws the field once editing ends.
        if (!field->hasFocus())
            show();
    });
    return field;
}

QComboBox* GeneralSettingsView::makePicker(const QStringList& titles) {
    auto* picker = new QComboBox(this);
    picker->addItems(titles);
    picker->setFixedWidth(kPickerWidth);
    return picker;
}

std::optional<qint64> GeneralSettingsView::committedInteger(const QString& text, const QLocale& locale) {
    const QString trimmed = text.trimmed();
    bool ok = false;
    // Reads the sign and group separators of the locale: in an English one "1,000" gives 1000 and
    // is clamped to 100 at the end, while "0" becomes 1.
    qint64 value = locale.toLongLong(trimmed, &ok);
    if (!ok) {
        // A whole number too long for 64 bits is still a whole number: clamp it by its sign.
        QString digits = trimmed;
        // The pattern below admits only digits after an optional sign, so the separators of a long
        // grouped number have to go first. Twenty nines overflow 64 bits and give 100, the same
        // with a minus sign gives 1, and "12.5" fails the pattern and gives none.
        digits.remove(locale.groupSeparator());
        static const QRegularExpression wholeNumber(QStringLiteral("^[+-]?[0-9]+$"));
        if (!wholeNumber.match(digits).hasMatch())
            return std::nullopt;
        value = digits.startsWith(QLatin1Char('-')) ? kMinimumInteger : kMaximumInteger;
    }
    return std::clamp(value, kMinimumInteger, kMaximumInteger);
}

QString GeneralSettingsView::engineDescription() const {
    if (m_settings.engine() == EngineSelection{EngineSelection::appleJQ}) {
        const QString version = m_appleVersion.isEmpty() ? QStringLiteral("the system jq") : m_appleVersion;
        // The two-argument arg() fills both places in one pass, so a percent sign in the probed
        // version text is not taken for a place marker.
        return QStringLiteral("Runs %1 at %2 as a subprocess.").arg(version, CLIEngine::appleJQPath());
    }
    return QStringLiteral(
               "Runs jq %1 inside the app — no subprocess, exact version pinned. Stop (Ctrl+.) can't "
               "interrupt a single long computation, only a stream of results.")
        .arg(EmbeddedJQ::version);
}

void GeneralSettingsView::refresh() {
    // The group is exclusive, so checking one button unchecks the others. A stored text that is no
    // theme falls back to a default-constructed AppTheme, and an id without a button changes
    // nothing.
    if (QAbstractButton* segment =
            m_themeGroup->button(int(AppTheme::fromRaw(m_settings.themeRaw()).value_or(AppTheme{}).value)))
        segment->setChecked(true);
    m_engine->setCurrentIndex(pickerIndex<EngineSelection>(m_settings.engineChoiceRaw()));
    m_engineCaption->setText(engineDescription());
    m_forceOpenShortcut->setCurrentIndex(pickerIndex<ForceOpenShortcut>(m_settings.forceOpenShortcutRaw()));
    // The sample depth and the shortcut are greyed out while completion is off; their stored
    // values are kept.
    m_arraySampleSize->setEnabled(m_settings.enableAutocomplete());
    m_forceOpenShortcut->setEnabled(m_settings.enableAutocomplete());
}

QString GeneralSettingsView::versionProbePath() {
    const QString& path = probePathOverride();
    return path.isEmpty() ? CLIEngine::appleJQPath() : path;
}

// Takes effect with the next probe. A view that already knows a version does not probe again, and
// an empty path brings back the system jq.
void GeneralSettingsView::setVersionProbePath(const QString& path) {
    probePathOverride() = path;
}

void GeneralSettingsView::loadAppleVersion() {
    // An empty version stands for both "not asked yet" and "the probe failed", so a failed probe
    // is tried again at the next call, but not while one is running.
    if (!m_appleVersion.isEmpty() || m_probing)
        return;
    // The process lives and dies on the pool's thread; a jq that hangs costs that thread at
    // most the time-out, and the window never waits for it.
    m_probing = true;
    runInBackground(
        probePool(), this,
        [path = versionProbePath()] {
            // No answer becomes empty text, for which engineDescription() has its own wording.
            return CLIEngine::probeJQVersion(path, kProbeTimeoutSeconds).value_or(QString());
        },
        [this](const QString& version) {
            // The flag, the version and the caption are all up to date before the signal goes out,
            // so a listener reading the view sees the finished state.
            m_probing = false;
            m_appleVersion = version;
            refresh();
            emit appleVersionProbed();
        });
}

void GeneralSettingsView::waitForProbes() {
    // Blocks without a limit of its own; what bounds the wait is the time-out handed to each
    // probe.
    probePool().waitForDone();
}

// Runs at each showing, not just the first; the checks in loadAppleVersion() keep a known version
// from being asked for again.
void GeneralSettingsView::showEvent(QShowEvent* event) {
    QWidget::showEvent(event);
    loadAppleVersion();
}
