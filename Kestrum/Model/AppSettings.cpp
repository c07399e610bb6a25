/*
 * Keeps the preferences in memory and in a QSettings store, and turns the raw values into things
 * the rest of the program can use: key chords, fonts, run limits and the appearance. The
 * constructor fills the fields through read(), which also tidies the store. After that the getters
 * answer from memory, and the setters pass through assign(), which updates the field, signals a
 * change and writes the store. The font generation is the exception: it lives in memory only and
 * counts font assignments. Themes and shortcuts are held as raw text and are interpreted only when
 * needed.
 */
#include "Kestrum/Model/AppSettings.h"

#include "Kestrum/Model/ColorSchemeStore.h"
#include "Kestrum/Model/StoredValues.h"
#include "Kestrum/Model/SystemAppearance.h"
#include "Kestrum/Platform/PreferenceStore.h"

#include <QDir>
#include <QFileInfo>
#include <QFontDatabase>
#include <QFontInfo>
#include <QHash>
#include <QKeyEvent>

#include <algorithm>
#include <unistd.h>
#include <utility>

namespace {

const QString kAutoRun = QStringLiteral("autoRun");
const QString kArrowKeyHistory = QStringLiteral("arrowKeyHistory");
const QString kHistoryLimit = QStringLiteral("historyLimit");
const QString kTheme = QStringLiteral("theme");
const QString kEnableAutocomplete = QStringLiteral("enableAutocomplete");
const QString kArraySampleSize = QStringLiteral("arraySampleSize");
const QString kForceOpenShortcut = QStringLiteral("forceOpenShortcut");
const QString kEditorFontName = QStringLiteral("editorFontName");
const QString kEditorFontSize = QStringLiteral("editorFontSize");
const QString kLegacyHistory = QStringLiteral("history");

// Bounds in points for the size read from the store: a stored 40 reads as 24, a stored 6 as 9.
constexpr double kMinFontSize = 9;
constexpr double kMaxFontSize = 24;

using StoredValues::boolValue;
using StoredValues::integerValue;
using StoredValues::isNumber;
using StoredValues::textValue;

// On macOS Qt reports the Control key as the Meta modifier.
#ifdef Q_OS_MACOS
constexpr Qt::KeyboardModifier kControlKey = Qt::MetaModifier;
#else
constexpr Qt::KeyboardModifier kControlKey = Qt::ControlModifier;
#endif

} // namespace

QList<ForceOpenShortcut> ForceOpenShortcut::allCases() {
    return {{ctrlSpace}, {ctrlI}, {ctrlPeriod}, {off}};
}

std::optional<ForceOpenShortcut> ForceOpenShortcut::fromRaw(const QString& raw) {
    return StoredValues::fromRawValue<ForceOpenShortcut>(raw);
}

// The texts returned here are what the store holds, so changing one would orphan values already
// saved. `off` shares the return after the switch, which also gives any value outside the enum a
// defined result.
QString ForceOpenShortcut::rawValue() const {
    switch (value) {
    case ctrlSpace:
        return QStringLiteral("ctrlSpace");
    case ctrlI:
        return QStringLiteral("ctrlI");
    case ctrlPeriod:
        return QStringLiteral("ctrlPeriod");
    case off:
        break;
    }
    return QStringLiteral("off");
}

// The modifiers are compared as a whole set, not tested for one bit, so Control+Shift+Space does
// not match ctrlSpace. `off` is turned away first and matches no key press.
bool ForceOpenShortcut::matchesEvent(const QKeyEvent& event) const {
    if (value == off || event.modifiers() != Qt::KeyboardModifiers(kControlKey))
        return false;
    switch (value) {
    case ctrlSpace:
        return event.key() == Qt::Key_Space;
    case ctrlI:
        return event.key() == Qt::Key_I;
    case ctrlPeriod:
        return event.key() == Qt::Key_Period;
    case off:
        break;
    }
    return false;
}

QList<AppTheme> AppTheme::allCases() {
    return {{system}, {light}, {dark}};
}

std::optional<AppTheme> AppTheme::fromRaw(const QString& raw) {
    return StoredValues::fromRawValue<AppTheme>(raw);
}

// The raw texts are capitalised, unlike the enum names. They must stay equal to the "System" that
// read() and the field's initial value use as default.
QString AppTheme::rawValue() const {
    switch (value) {
    case light:
        return QStringLiteral("Light");
    case dark:
        return QStringLiteral("Dark");
    case system:
        break;
    }
    return QStringLiteral("System");
}

// Hashes the same single member that operator== compares, so equal shortcuts hash equally. The
// cast to int selects Qt's integer overload instead of calling this function again.
size_t qHash(ForceOpenShortcut shortcut, size_t seed) {
    return ::qHash(int(shortcut.value), seed);
}
size_t qHash(AppTheme theme, size_t seed) {
    return ::qHash(int(theme.value), seed);
}

QUrl updateFeedURL() {
    static const QUrl url(QStringLiteral("https://kestrum.org/updates/feed.json"));
    return url;
}

AppSettings& AppSettings::shared() {
    static AppSettings* instance = new AppSettings(PreferenceStore::open());
    return *instance;
}

// The store must be in place before read() runs, because reading also removes old keys and may
// rewrite the file.
AppSettings::AppSettings(std::unique_ptr<QSettings> store, qint64 physicalMemoryBytes, QObject* parent)
    : QObject(parent), m_store(std::move(store)), m_physicalMemoryBytes(physicalMemoryBytes) {
    read();
}

// Only inspects the store. The keys come back in the order of the table below, which is also the
// order in which the user's message names them. A new setting needs a row here with the kind its
// reader in read() expects, or a value of the wrong type would become the default without notice.
QStringList AppSettings::mistypedKeys() const {
    using StoredValues::Kind;
    // "history" held the filter history of earlier versions, a list of texts.
    static const QList<std::pair<QString, Kind>> kinds{{kAutoRun, Kind::boolean},
                                                       {kArrowKeyHistory, Kind::boolean},
                                                       {kEnableAutocomplete, Kind::boolean},
                                                       {kHistoryLimit, Kind::integer},
                                                       {kArraySampleSize, Kind::integer},
                                                       {kTheme, Kind::text},
                                                       {kForceOpenShortcut, Kind::text},
                                                       {EngineSelection::storeKey(), Kind::text},
                                                       {kEditorFontName, Kind::text},
                                                       {kEditorFontSize, Kind::number},
                                                       {kLegacyHistory, Kind::texts}};
    QStringList keys;
    for (const auto& [key, kind] : kinds)
        if (StoredValues::holdsOtherType(*m_store, key, kind))
            keys.append(key);
    return keys;
}

// The order protects the user's values: the copy is made first, and keys are removed only once it
// exists. Both outcomes leave a note with PreferenceStore. `keys` is expected to be non-empty, as
// read() makes sure, since the message lists them.
bool AppSettings::keepMistypedValuesAside(const QStringList& keys) {
    const QString file = QFileInfo(m_store->fileName()).fileName();
    // Both texts go into one arg() call, which replaces the markers in a single pass, so a file
    // name that itself contains "%2" is left as it is.
    const QString found =
        QStringLiteral("“%1” held settings of a type they cannot have (%2): they read as their "
                       "defaults")
            .arg(file, keys.join(QStringLiteral(", ")));
    const std::optional<QString> copy = PreferenceStore::keepCopyAside(m_store->fileName());
    if (!copy) {
        PreferenceStore::noteReadProblem(
            found +
            QStringLiteral(" and stay in the file until you change them (it could not be copied aside)."));
        return false;
    }
    // The copy holds them: the file goes on without them, and the next launch finds nothing to tell.
    for (const QString& key : keys)
        m_store->remove(key);
    // Writes the removals to the file now, so that the next launch does not find the same values
    // and report them again.
    m_store->sync();
    PreferenceStore::noteReadProblem(
        found + QStringLiteral(". What the file held is kept in “%1”.").arg(QDir::toNativeSeparators(*copy)));
    return true;
}

// Reads through a const reference and removes through m_store, which keeps the two kinds of access
// apart. The mistyped keys are collected first, while the store is still untouched; the removals
// further down would otherwise hide an old history of the wrong type. No signals are emitted, as
// nothing can be connected during construction.
void AppSettings::read() {
    const QSettings& store = *m_store;
    const QStringList mistyped = mistypedKeys();
    m_fontGeneration = 0;
    m_autoRun = boolValue(store, kAutoRun, true);
    m_arrowKeyHistory = boolValue(store, kArrowKeyHistory, false);
    m_enableAutocomplete = boolValue(store, kEnableAutocomplete, true);
    m_historyLimit = integerValue(store, kHistoryLimit, 10);
    m_arraySampleSize = integerValue(store, kArraySampleSize, 1);
    m_themeRaw = textValue(store, kTheme, QStringLiteral("System"));
    m_forceOpenShortcutRaw = textValue(store, kForceOpenShortcut, QStringLiteral("ctrlSpace"));
    m_fontName = textValue(store, kEditorFontName, QString());

    // Taken before the loop removes the four older keys, so storedChoice() still sees the store
    // with them in it.
    m_engineChoiceRaw = EngineSelection::storedChoice(store);
    for (const char* legacy :
         {"jqCustomBookmark", "jqCustomVersion", "jqHomebrewBookmark", "jqHomebrewVersion"})
        m_store->remove(QString::fromLatin1(legacy));

    // A missing or non-numeric size falls back to the system's, and the clamp covers both sources:
    // a system size of 8 becomes 9.
    const QVariant size = store.value(kEditorFontSize);
    m_fontSize = std::clamp(isNumber(size) ? size.toDouble() : systemFontSize(), kMinFontSize, kMaxFontSize);

    // A value of the wrong type is never dropped unseen: kept aside with the file, and the
    // user told.
    const bool keptAside = mistyped.isEmpty() || keepMistypedValuesAside(mistyped);
    // The old history goes unless it is itself mistyped and could not be copied. With a failed
    // copy caused by a mistyped theme alone, a well-typed history is still removed; a history
    // holding a number stays in the file.
    if (keptAside || !mistyped.contains(kLegacyHistory))
        m_store->remove(kLegacyHistory);
}

// The field changes before the signal, so a connected slot that calls the getter sees the new
// value. The store is written after the signal, so a slot must not expect to find the value there
// yet. Assigning an equal value emits nothing but is still written, which puts a default into the
// file explicitly once it has been set.
template <typename T>
void AppSettings::assign(T& field, const T& value, const QString& key, void (AppSettings::*changed)()) {
    const bool differs = !(field == value);
    field = value;
    if (differs)
        emit(this->*changed)();
    m_store->setValue(key, QVariant::fromValue(value));
    // Written through at once: the shared settings live until the process ends and are never
    // destroyed, so nothing else would flush them.
    m_store->sync();
}

void AppSettings::setAutoRun(bool value) {
    assign(m_autoRun, value, kAutoRun, &AppSettings::autoRunChanged);
}

void AppSettings::setArrowKeyHistory(bool value) {
    assign(m_arrowKeyHistory, value, kArrowKeyHistory, &AppSettings::arrowKeyHistoryChanged);
}

void AppSettings::setHistoryLimit(qint64 value) {
    assign(m_historyLimit, value, kHistoryLimit, &AppSettings::historyLimitChanged);
}

void AppSettings::setThemeRaw(const QString& value) {
    assign(m_themeRaw, value, kTheme, &AppSettings::themeRawChanged);
}

void AppSettings::setEnableAutocomplete(bool value) {
    assign(m_enableAutocomplete, value, kEnableAutocomplete, &AppSettings::enableAutocompleteChanged);
}

void AppSettings::setArraySampleSize(qint64 value) {
    assign(m_arraySampleSize, value, kArraySampleSize, &AppSettings::arraySampleSizeChanged);
}

void AppSettings::setForceOpenShortcutRaw(const QString& value) {
    assign(m_forceOpenShortcutRaw, value, kForceOpenShortcut, &AppSettings::forceOpenShortcutRawChanged);
}

void AppSettings::setEngineChoiceRaw(const QString& value) {
    assign(m_engineChoiceRaw, value, EngineSelection::storeKey(), &AppSettings::engineChoiceRawChanged);
}

// The text panes restyle when fontGeneration moves, so every font assignment moves it.
void AppSettings::setFontName(const QString& value) {
    // The name is in place before the generation moves, so a pane that restyles on
    // fontGenerationChanged gets the new font from editorFont(). Assigning the same name again
    // emits no fontNameChanged but still moves the generation.
    assign(m_fontName, value, kEditorFontName, &AppSettings::fontNameChanged);
    setFontGeneration(m_fontGeneration + 1);
}

void AppSettings::setFontSize(double value) {
    assign(m_fontSize, value, kEditorFontSize, &AppSettings::fontSizeChanged);
    setFontGeneration(m_fontGeneration + 1);
}

// Not stored: the number only has to differ from the last one seen within this run, and read()
// starts it at 0.
void AppSettings::setFontGeneration(qint64 value) {
    if (value == m_fontGeneration)
        return;
    m_fontGeneration = value;
    emit fontGenerationChanged();
}

// sysconf() returns -1 for a value it cannot give, hence the check of both factors; 0 then means
// unknown. Widening before the multiplication keeps the product from overflowing where long has 32
// bits.
qint64 AppSettings::physicalMemory() {
    const long pages = sysconf(_SC_PHYS_PAGES);
    const long pageSize = sysconf(_SC_PAGESIZE);
    return pages > 0 && pageSize > 0 ? qint64(pages) * qint64(pageSize) : 0;
}

// The bound is inclusive: exactly 16 GiB (16 × 1024³ bytes) gives 50,000,000, one byte more gives
// 100,000,000. An unknown size of 0 falls on the lower side.
qint64 AppSettings::inProcessLiveRunLimit(qint64 physicalMemoryBytes) {
    constexpr qint64 sixteenGiB = 17'179'869'184;
    return physicalMemoryBytes <= sixteenGiB ? 50'000'000 : 100'000'000;
}

// The engine decides first: with appleJQ the limit is 20,000,000 whatever the memory. Otherwise a
// size given to the constructor wins over the machine's own, which is asked for once and kept for
// the process. The engine is looked up on each call, so a new choice takes effect at once.
qint64 AppSettings::liveRunLimit() const {
    if (engine() == EngineSelection{EngineSelection::appleJQ})
        return 20'000'000;
    if (m_physicalMemoryBytes > 0)
        return inProcessLiveRunLimit(m_physicalMemoryBytes);
    static const qint64 machineLimit = inProcessLiveRunLimit(physicalMemory());
    return machineLimit;
}

// The name is checked against the installed families because Qt would otherwise silently
// substitute another font, possibly a proportional one. An empty or unknown name gives the
// system's fixed font at the chosen size and normal weight.
QFont AppSettings::editorFont() const {
    if (!m_fontName.isEmpty() && QFontDatabase::families().contains(m_fontName)) {
        QFont font(m_fontName);
        font.setPointSizeF(m_fontSize);
        return font;
    }
    QFont font = QFontDatabase::systemFont(QFontDatabase::FixedFont);
    font.setPointSizeF(m_fontSize);
    font.setWeight(QFont::Normal);
    return font;
}

// A raw text that names no theme counts as System and forces nothing. The appearance is applied
// before the scheme is resolved, since in per-appearance mode the choice between the light and
// dark scheme depends on it. setThemeRaw() does not call this itself.
void AppSettings::applyAppearance() const {
    const std::optional<AppTheme> theme = AppTheme::fromRaw(m_themeRaw);
    SystemAppearance::Forced forced = SystemAppearance::Forced::none;
    if (theme == AppTheme{AppTheme::light})
        forced = SystemAppearance::Forced::light;
    else if (theme == AppTheme{AppTheme::dark})
        forced = SystemAppearance::Forced::dark;
    SystemAppearance::shared().apply(forced);
    ColorSchemeStore::shared().refreshTheme();
}

QStringList AppSettings::monospacedFontFamilies() {
    QStringList families;
    for (const QString& family : QFontDatabase::families()) {
        if (QFontDatabase::isFixedPitch(family))
            families.append(family);
    }
    // QString's own comparison goes by code units, not by locale, so "Zed" comes before "abc".
    std::sort(families.begin(), families.end());
    return families;
}

// pointSizeF() is -1 for a font whose size was set in pixels; the default font's size is used
// then.
double AppSettings::systemFontSize() {
    const double size = QFontDatabase::systemFont(QFontDatabase::GeneralFont).pointSizeF();
    return size > 0 ? size : QFont().pointSizeF();
}
