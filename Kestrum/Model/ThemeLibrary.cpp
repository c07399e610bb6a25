/*
 * Keeps the list of colour schemes on offer (a built-in default, theme files under the resource
 * root, theme files in the user's folder) and parses a scheme only when it is asked for. The list
 * is rebuilt from disk as a whole, and listeners hear of it only when it differs. A scheme
 * compiled into the program is parsed on the spot; one on disk is parsed on a worker, so the first
 * request gets nothing and a later one, after themeLoaded(), finds it in the cache. Workers are
 * given copies of names and paths, and their results come back through MainThreadReturn before the
 * shared state changes.
 */
#include "Kestrum/Model/ThemeLibrary.h"

#include "Groundwork/FileRead.h"
#include "Groundwork/MainThreadReturn.h"
#include "Kestrum/Platform/ThreadPools.h"

#include <QCollator>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QLocale>
#include <QSet>
#include <QStandardPaths>
#include <QThreadPool>

#include <algorithm>

// Resources compiled into a static library are registered by hand, once.
static void registerThemeResources() {
    static const bool registered = [] {
        // This macro can't be used inside a namespace, so the function must stay outside the
        // unnamed one below.
        Q_INIT_RESOURCE(themes);
        return true;
    }();
    Q_UNUSED(registered);
}

namespace {

const QString kDefaultName = QStringLiteral("Default");
const QString kExtension = QStringLiteral("tmTheme");

QString schemeName(const QFileInfo& file) {
    // Only the last suffix goes: "Nord.dark.tmTheme" is listed as "Nord.dark", and a file called
    // just ".tmTheme" has an empty name.
    return file.completeBaseName();
}

QFileInfoList resourceThemeFiles(const QString& root) {
    const QStringList filter{QStringLiteral("*.") + kExtension};
    const QDir::Filters kinds = QDir::Files | QDir::Readable;
    QFileInfoList files = QDir(root + QStringLiteral("/Themes")).entryInfoList(filter, kinds, QDir::Name);
    if (files.isEmpty())
        files = QDir(root).entryInfoList(filter, kinds, QDir::Name);
    // The name filter ignores letter case; resources keep the exact extension.
    files.removeIf([](const QFileInfo& file) { return file.suffix() != kExtension; });
    return files;
}

// Copies the scheme at `filePath` into `folder` under a name that neither `listed` nor any file
// of the folder has, and returns that name. Runs off the main thread.
ThemeLibrary::ImportResult copyIntoFolder(const QString& filePath, const QString& folderPath,
                                          const QStringList& listed) {
    QByteArray bytes;
    if (const std::optional<FileReadFailure> failure =
            readRegularFile(filePath, ThemeLibrary::kFileLimit, bytes))
        return {std::nullopt, failure->kind == FileReadFailure::Kind::tooLarge};
    if (!parseTMTheme(bytes))
        return {};

    const QDir folder(folderPath);
    folder.mkpath(QStringLiteral("."));
    const QFileInfo picked(filePath);
    // An empty name falls back to the whole file name, so ".tmTheme" is stored as
    // ".tmTheme.tmTheme" and listed as ".tmTheme".
    const QString base = schemeName(picked).isEmpty() ? picked.fileName() : schemeName(picked);

    // A name is free when no scheme is listed under it and no file of the user folder has it
    // (a file copied in by hand is listed only at the next launch); the copy never replaces a file.
    for (int n = 1;; ++n) {
        // With "Nord" listed and "Nord 2.tmTheme" in the folder, n = 1 and n = 2 are passed over
        // and the copy becomes "Nord 3".
        const QString candidate = n == 1 ? base : base + QLatin1Char(' ') + QString::number(n);
        if (candidate == kDefaultName || listed.contains(candidate))
            continue;
        const QString target = folder.filePath(candidate + QLatin1Char('.') + kExtension);
        if (QFileInfo::exists(target))
            continue;
        QFile file(target);
        // NewOnly makes the open fail if the file appeared after the check above. That case tries
        // the next number; any other failure, such as a read-only folder, ends the loop, which
        // would otherwise never stop.
        if (!file.open(QIODevice::WriteOnly | QIODevice::NewOnly)) {
            if (QFileInfo::exists(target))
                continue;
            return {};
        }
        // write() may only have filled the buffer, so flush() is needed to learn of a full disk. A
        // partial copy is removed, or the next reload would list it.
        if (file.write(bytes) != bytes.size() || !file.flush()) {
            file.remove();
            return {};
        }
        return {candidate};
    }
}

} // namespace

ThemeLibrary& ThemeLibrary::shared() {
    static ThemeLibrary* instance = new ThemeLibrary;
    return *instance;
}

QString ThemeLibrary::defaultUserThemesDirectory() {
    return QStandardPaths::writableLocation(QStandardPaths::GenericDataLocation) +
           QStringLiteral("/Kestrum/Themes");
}

ThemeLibrary::ThemeLibrary(const QString& resourceRoot, const QString& userThemesDirectory, QObject* parent)
    : QObject(parent), m_resourceRoot(resourceRoot), m_userThemesDirectory(userThemesDirectory) {
    registerThemeResources();
    reloadThemes();
}

void ThemeLibrary::reloadThemes() {
    m_unusable.clear();
    QList<Entry> found;
    // The first file to claim a name keeps it: a file named "Default" is never listed, and a
    // bundled scheme hides a user's scheme of the same name.
    QSet<QString> seen{kDefaultName};
    auto add = [&](const QFileInfo& file, Entry::Kind kind) {
        const QString name = schemeName(file);
        if (seen.contains(name))
            return;
        seen.insert(name);
        found.append({name, kind, file.filePath()});
    };
    for (const QFileInfo& file : resourceThemeFiles(m_resourceRoot))
        add(file, Entry::Kind::bundled);
    const QFileInfoList userFiles = QDir(m_userThemesDirectory).entryInfoList(QDir::Files, QDir::Name);
    for (const QFileInfo& file : userFiles) {
        if (file.suffix().toLower() == kExtension.toLower())
            add(file, Entry::Kind::user);
    }

    // The order of a file manager: letter case mostly ignored, digit runs compared as numbers.
    // The C locale's collation compares plain code points, so it gives way to English there.
    QLocale locale;
    if (locale.language() == QLocale::C)
        locale = QLocale(QLocale::English, QLocale::UnitedStates);
    QCollator collator(locale);
    collator.setNumericMode(true);
    collator.setCaseSensitivity(Qt::CaseInsensitive);
    // Names differing only in case can compare equal; the stable sort then leaves the bundled one
    // ahead of the user's.
    std::stable_sort(found.begin(), found.end(),
                     [&](const Entry& a, const Entry& b) { return collator.compare(a.name, b.name) < 0; });
    // Added after the sort, so that it stays first whatever the other names are.
    found.prepend({kDefaultName, Entry::Kind::builtin, QString()});

    if (found == m_entries)
        return;
    m_entries = found;
    emit entriesChanged();
}

// None can mean the default, an unknown name, an unusable file or a load still under way.
std::optional<TMTheme> ThemeLibrary::themeNamed(const QString& name) {
    if (name == kDefaultName)
        return std::nullopt;
    if (const auto cached = m_paletteCache.constFind(name); cached != m_paletteCache.cend())
        return *cached;
    const auto entry = std::find_if(m_entries.cbegin(), m_entries.cend(),
                                    [&](const Entry& candidate) { return candidate.name == name; });
    if (entry == m_entries.cend() || entry->kind == Entry::Kind::builtin)
        return std::nullopt;
    if (!entry->path.startsWith(QLatin1String(":/"))) {
        // Without this check, a listener that asks again at each themeLoaded() would reload a
        // broken file endlessly.
        if (!m_unusable.contains(name))
            loadInBackground(*entry);
        return std::nullopt;
    }
    // One of the program's own resources, already in memory.
    QFile resource(entry->path);
    if (!resource.open(QIODevice::ReadOnly))
        return std::nullopt;
    std::optional<TMTheme> theme = parseTMTheme(resource.readAll());
    if (theme)
        m_paletteCache.insert(name, *theme);
    return theme;
}

void ThemeLibrary::loadInBackground(const Entry& entry) {
    if (m_loading.contains(entry.name))
        return;
    m_loading.insert(entry.name);
    const MainThreadReturn<ThemeLibrary> back(this);
    ThreadPools::utilityPool().start([back, name = entry.name, path = entry.path] {
        QByteArray bytes;
        std::optional<TMTheme> theme;
        if (!readRegularFile(path, kFileLimit, bytes))
            theme = parseTMTheme(bytes);
        back.deliver([name, path, theme](ThemeLibrary& library) { library.finishLoad(name, path, theme); });
    });
}

void ThemeLibrary::finishLoad(const QString& name, const QString& path, const std::optional<TMTheme>& theme) {
    // Cleared before the signal, so a listener may start a new load of the same name, for instance
    // when its path has changed.
    m_loading.remove(name);
    // The scheme may have been removed, or another file listed under its name, meanwhile.
    const bool listed = std::any_of(m_entries.cbegin(), m_entries.cend(), [&](const Entry& entry) {
        return entry.name == name && entry.path == path;
    });
    if (listed) {
        if (theme)
            m_paletteCache.insert(name, *theme);
        else
            m_unusable.insert(name);
    }
    emit themeLoaded(name);
}

void ThemeLibrary::importTheme(const QString& filePath, QObject* context,
                               std::function<void(const ImportResult&)> done) {
    QStringList listed;
    for (const Entry& entry : std::as_const(m_entries))
        listed.append(entry.name);
    const MainThreadReturn<QObject> back(context);
    const QPointer<ThemeLibrary> self(this);
    ThreadPools::utilityPool().start(
        [back, self, filePath, folder = m_userThemesDirectory, listed, done = std::move(done)] {
            const ImportResult result = copyIntoFolder(filePath, folder, listed);
            back.deliver([self, result, done](QObject&) {
                // The reload comes first, so that `done` finds the new scheme already listed.
                if (result.name && self)
                    self->reloadThemes();
                done(result);
            });
        });
}

void ThemeLibrary::removeTheme(const Entry& entry) {
    if (entry.kind != Entry::Kind::user)
        return;
    QFile::remove(entry.path);
    // themeNamed() looks in the cache before the list, so a removed scheme left there would still
    // be returned.
    m_paletteCache.remove(entry.name);
    m_unusable.remove(entry.name);
    reloadThemes();
}

size_t qHash(const ThemeLibrary::Entry& entry, size_t seed) {
    return qHashMulti(seed, entry.name, int(entry.kind), entry.path);
}
