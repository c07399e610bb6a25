#pragma once

#include "Kestrum/Model/EngineSelection.h"

#include <QFont>
#include <QObject>
#include <QSettings>
#include <QStringList>
#include <QUrl>

#include <memory>
#include <optional>

class QKeyEvent;

// The chord that forces the completion list open in the filter field.
struct ForceOpenShortcut {
    enum Value { ctrlSpace, ctrlI, ctrlPeriod, off };
    Value value = ctrlSpace;

    static QList<ForceOpenShortcut> allCases();
    // The chord of an exact raw value ("ctrlSpace", "ctrlI", "ctrlPeriod", "off"); letter case matters.
    static std::optional<ForceOpenShortcut> fromRaw(const QString& raw);
    QString rawValue() const;
    // Whether the key press is this chord: the Control key alone with Space, I or the period.
    bool matchesEvent(const QKeyEvent& event) const;

    bool operator==(const ForceOpenShortcut&) const = default;
};

// The application's appearance.
struct AppTheme {
    enum Value { system, light, dark };
    Value value = system;

    static QList<AppTheme> allCases();
    static std::optional<AppTheme> fromRaw(const QString& raw);
    QString rawValue() const;

    bool operator==(const AppTheme&) const = default;
};

size_t qHash(ForceOpenShortcut shortcut, size_t seed = 0);
size_t qHash(AppTheme theme, size_t seed = 0);

// The address of the update feed that the application start hands to the update checker.
QUrl updateFeedURL();

// The application-wide preferences of the General and Editing settings. Each is read once from
// the preference store when the instance is made and written back on every assignment. A stored
// value of a type its setting cannot have reads as the default; the file is then copied aside
// with it before it leaves the store, and the finding goes to PreferenceStore::takeReadProblem().
class AppSettings : public QObject {
    Q_OBJECT
public:
    // The process-wide settings over the user's preference store, made on first use.
    static AppSettings& shared();

    // Settings over `store`. `physicalMemoryBytes` stands in for the machine's memory size
    // (0: the machine's own).
    explicit AppSettings(std::unique_ptr<QSettings> store, qint64 physicalMemoryBytes = 0,
                         QObject* parent = nullptr);

    bool autoRun() const { return m_autoRun; }
    void setAutoRun(bool value);
    bool arrowKeyHistory() const { return m_arrowKeyHistory; }
    void setArrowKeyHistory(bool value);
    qint64 historyLimit() const { return m_historyLimit; }
    void setHistoryLimit(qint64 value);
    QString themeRaw() const { return m_themeRaw; }
    void setThemeRaw(const QString& value);
    bool enableAutocomplete() const { return m_enableAutocomplete; }
    void setEnableAutocomplete(bool value);
    qint64 arraySampleSize() const { return m_arraySampleSize; }
    void setArraySampleSize(qint64 value);
    QString forceOpenShortcutRaw() const { return m_forceOpenShortcutRaw; }
    void setForceOpenShortcutRaw(const QString& value);
    QString engineChoiceRaw() const { return m_engineChoiceRaw; }
    void setEngineChoiceRaw(const QString& value);
    // The engine that runs filters, from engineChoiceRaw.
    EngineSelection engine() const { return EngineSelection::inEffect(m_engineChoiceRaw); }
    QString fontName() const { return m_fontName; }
    void setFontName(const QString& value);
    double fontSize() const { return m_fontSize; }
    void setFontSize(double value);
    qint64 fontGeneration() const { return m_fontGeneration; }
    void setFontGeneration(qint64 value);

    // The largest input, in UTF-8 bytes, that still runs the filter while the user types.
    qint64 liveRunLimit() const;
    // The font of the text panes, the filter field and the palettes' monospaced texts.
    QFont editorFont() const;
    // Sets the application's appearance from themeRaw, then resolves the colour scheme again.
    void applyAppearance() const;

    // The installed fixed-pitch font families, sorted by character codes.
    static QStringList monospacedFontFamilies();
    // The platform's standard font size in points.
    static double systemFontSize();
    // The in-process engine's live-run limit for a machine with this much memory.
    static qint64 inProcessLiveRunLimit(qint64 physicalMemoryBytes);
    // The machine's physical memory in bytes.
    static qint64 physicalMemory();

signals:
    void autoRunChanged();
    void arrowKeyHistoryChanged();
    void historyLimitChanged();
    void themeRawChanged();
    void enableAutocompleteChanged();
    void arraySampleSizeChanged();
    void forceOpenShortcutRawChanged();
    void engineChoiceRawChanged();
    void fontNameChanged();
    void fontSizeChanged();
    void fontGenerationChanged();

private:
    template <typename T>
    void assign(T& field, const T& value, const QString& key, void (AppSettings::*changed)());
    void read();
    // The keys of the settings whose stored values are of a type they cannot have.
    QStringList mistypedKeys() const;
    // Copies the store's file aside, then takes `keys` out of the store, and notes what the user
    // is to be told; false, with the values left in the store, when the copy could not be made.
    bool keepMistypedValuesAside(const QStringList& keys);

    std::unique_ptr<QSettings> m_store;
    qint64 m_physicalMemoryBytes;

    bool m_autoRun = true;
    bool m_arrowKeyHistory = false;
    qint64 m_historyLimit = 10;
    QString m_themeRaw = QStringLiteral("System");
    bool m_enableAutocomplete = true;
    qint64 m_arraySampleSize = 1;
    QString m_forceOpenShortcutRaw = QStringLiteral("ctrlSpace");
    QString m_engineChoiceRaw = QStringLiteral("libjq");
    QString m_fontName;
    double m_fontSize = 13;
    qint64 m_fontGeneration = 0;
};
