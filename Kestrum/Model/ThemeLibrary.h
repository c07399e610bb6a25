#pragma once

#include "Kestrum/Model/TMTheme.h"

#include <QHash>
#include <QList>
#include <QObject>
#include <QSet>
#include <QString>

#include <functional>
#include <optional>

// Every colour scheme the user can choose: the built-in "Default", the .tmTheme files among
// the application's resources and the ones the user imported into the data folder.
class ThemeLibrary : public QObject {
    Q_OBJECT
public:
    struct Entry {
        enum class Kind {
            builtin, // the built-in colours; no file
            bundled, // a file among the application's resources
            user,    // a file in the user themes folder
        };
        QString name;
        Kind kind = Kind::builtin;
        QString path; // the scheme file, for bundled and user entries

        bool operator==(const Entry&) const = default;
    };

    // The largest scheme file that is read or imported. Schemes are tens of KB, the largest
    // known a few hundred; a file far past that is read for seconds and held in memory many
    // times over, and the colours in use (which a launch waits for) would wait for it.
    static constexpr qint64 kFileLimit = 4'000'000;

    // What an import ended with: the name the copy is listed under, or none when refused.
    struct ImportResult {
        std::optional<QString> name;
        bool tooLarge = false; // refused for being larger than kFileLimit
    };

    // The process-wide library, made on first use.
    static ThemeLibrary& shared();

    // A library over the resource folder `resourceRoot` (its "Themes" subfolder, else its top
    // level) and the user themes folder `userThemesDirectory`.
    explicit ThemeLibrary(const QString& resourceRoot = QStringLiteral(":/"),
                          const QString& userThemesDirectory = defaultUserThemesDirectory(),
                          QObject* parent = nullptr);

    // "Default" first, then the other schemes by name in natural order.
    const QList<Entry>& entries() const { return m_entries; }
    // The parsed scheme of that name; none for "Default", an unknown name or an unusable file.
    // A scheme of the user themes folder is read in the background the first time it is asked
    // for: none until `themeLoaded` says it is at hand.
    std::optional<TMTheme> themeNamed(const QString& name);
    // Whether a scheme file is still being read.
    bool isLoading() const { return !m_loading.isEmpty(); }
    // Whether the listed scheme of that name turned out unusable when its file was read.
    bool isUnusable(const QString& name) const { return m_unusable.contains(name); }
    void reloadThemes();
    // Copies a scheme file into the user themes folder under a free name, in the background,
    // then lists it and hands `done` that name on the main thread, provided `context` still
    // exists; none when the file is not a readable scheme of at most kFileLimit bytes or
    // cannot be written.
    void importTheme(const QString& filePath, QObject* context,
                     std::function<void(const ImportResult&)> done);
    // Deletes an imported scheme; schemes among the resources and "Default" stay.
    void removeTheme(const Entry& entry);
    QString userThemesDirectory() const { return m_userThemesDirectory; }

    static QString defaultUserThemesDirectory();

signals:
    void entriesChanged();
    // The scheme of that name has been read: `themeNamed` now gives it, or none for good when
    // its file turned out unusable.
    void themeLoaded(const QString& name);

private:
    void loadInBackground(const Entry& entry);
    void finishLoad(const QString& name, const QString& path, const std::optional<TMTheme>& theme);

    QString m_resourceRoot;
    QString m_userThemesDirectory;
    QList<Entry> m_entries;
    QHash<QString, TMTheme> m_paletteCache;
    // Schemes whose files are being read, and those whose files proved unusable (read again
    // only after a reload of the list).
    QSet<QString> m_loading;
    QSet<QString> m_unusable;
};

size_t qHash(const ThemeLibrary::Entry& entry, size_t seed = 0);
