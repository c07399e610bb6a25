#include "Kestrum/Model/SessionManager.h"

#include "Cinder/Utf8Text.h"
#include "Groundwork/BackgroundWork.h"
#include "Groundwork/FileRead.h"
#include "Groundwork/MainThreadReturn.h"
#include "Groundwork/NativePath.h"
#include "Groundwork/PrivateTempDir.h"
#include "Kestrum/Model/ProjectDocument.h"
#include "Kestrum/Model/Utf8Size.h"
#include "Kestrum/Model/WindowModel.h"
#include "Kestrum/Platform/PreferenceStore.h"
#include "Kestrum/Platform/ThreadPools.h"

#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QHash>
#include <QJsonArray>
#include <QJsonDocument>
#include <QLocale>
#include <QPointer>
#include <QRegularExpression>
#include <QSet>
#include <QStandardPaths>
#include <QtConcurrent>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <mutex>
#include <tuple>

namespace {

struct DecodedStates {
    bool isArray = false;
    QList<WindowState> states;
    int unreadable = 0;
    // Why the bytes are no list of windows, or why the first state that does not read does not.
    QString problem;
};

DecodedStates decodeStates(const QByteArray& bytes) {
    if (QByteArrayView(bytes).trimmed().isEmpty())
        return {false, {}, 0, QStringLiteral("it is empty")};
    QJsonParseError error{};
    const QJsonDocument document = QJsonDocument::fromJson(bytes, &error);
    if (error.error != QJsonParseError::NoError)
        return {false,
                {},
                0,
                QStringLiteral("it is not valid JSON (%1 at byte %2)")
                    .arg(error.errorString())
                    .arg(error.offset)};
    if (!document.isArray())
        return {false, {}, 0, QStringLiteral("it holds no list of windows")};
    DecodedStates decoded{true, {}, 0, {}};
    for (const QJsonValue& element : document.array()) {
        QString error;
        if (std::optional<WindowState> state = WindowState::fromJson(element, &error)) {
            decoded.states.append(std::move(*state));
        } else {
            if (decoded.unreadable++ == 0)
                decoded.problem = error;
        }
    }
    return decoded;
}

// Keeps the file at `path` (a regular file, once links are resolved) under `copyPath` as well,
// with mode 0600, replacing what was there in one step. A second name for the same file costs
// nothing, and the next save puts a new file in the original's place. When the copy already is
// that file (a save whose write failed after keeping it), nothing is to be done: a rename
// between two names of one file does nothing, and would leave the staging name behind.
bool keepCopy(const QString& path, const QString& copyPath) {
    const QByteArray source = QFile::encodeName(path);
    const QByteArray staging = QFile::encodeName(copyPath + QStringLiteral(".new"));
    const QByteArray target = QFile::encodeName(copyPath);
    // The staging name of a save that ended before its rename goes first.
    ::unlink(staging.constData());
    struct stat original {};
    if (::stat(source.constData(), &original) != 0 || !S_ISREG(original.st_mode))
        return false;
    struct stat kept {};
    if (::lstat(target.constData(), &kept) == 0 && S_ISREG(kept.st_mode) && original.st_dev == kept.st_dev &&
        original.st_ino == kept.st_ino)
        return true;
    if (::linkat(AT_FDCWD, source.constData(), AT_FDCWD, staging.constData(), AT_SYMLINK_FOLLOW) == 0) {
        const bool moved =
            ::chmod(staging.constData(), 0600) == 0 && ::rename(staging.constData(), target.constData()) == 0;
        // Gone after a rename that moved it; still there after one that did nothing.
        ::unlink(staging.constData());
        if (moved)
            return true;
    }
    // A file system without hard links: copy the bytes.
    QByteArray bytes;
    return !readRegularFile(path, storedFileLimit, bytes) && writePrivateFile(copyPath, bytes);
}

// A folder, FIFO or device where the session file belongs would stop every save: it is moved
// aside whole, nothing of it lost, and the next save writes the file in its place. A link is
// left to the writer, which replaces the link itself.
// Returns the name it was moved to, or nothing.
QString setAsideIfNotAFile(const QString& path) {
    struct stat entry {};
    const QByteArray native = QFile::encodeName(path);
    if (::lstat(native.constData(), &entry) != 0 || S_ISREG(entry.st_mode) || S_ISLNK(entry.st_mode))
        return {};
    const QString aside = unreadableFileName(path);
    if (::rename(native.constData(), QFile::encodeName(aside).constData()) != 0)
        return {};
    qWarning("Kestrum: the stored session \"%s\" is not a file; it is kept as \"%s\".", qPrintable(path),
             qPrintable(aside));
    return aside;
}

// Every write of the session file, from the main thread or a pool, passes here: one at a time,
// and each save takes a ticket when its states are taken, so that a save reaching its write
// after a newer one was taken leaves the file to the newer one.
struct SessionFileGate {
    std::mutex writing;
    std::atomic<quint64> newestTicket{0};
    // Set when the session file was found unreadable (whole or in part): the backup may hold the
    // only complete copy of the user's session, so the next write leaves it where it is rather
    // than putting that file in its place. A written file clears it.
    std::atomic<bool> keepBackup{false};
    // Why this process writes no session at all (refuseWrites); empty while it may.
    QString refusal;
    // Held while a kept input is chosen or written, and while the kept inputs no file names are
    // removed: a save never names a file that is being removed.
    std::mutex keeping;
    // Each kept input this process wrote or chose, with the newest ticket of a save that did: a
    // save still on its way may name it yet.
    QHash<QString, quint64> keptTickets;
    // The newest kept input of each window, with the input version it holds.
    QHash<QUuid, std::pair<quint64, WindowState::KeptInput>> keptOfWindow;
};

SessionFileGate& gate() {
    static SessionFileGate instance;
    return instance;
}

quint64 takeTicket() {
    return ++gate().newestTicket;
}

bool isNewest(quint64 ticket) {
    return gate().newestTicket.load() == ticket;
}

// The outcome of one write: nothing when written, else why not.
using WriteFailure = std::optional<QString>;

using KeptInput = WindowState::KeptInput;
using InputNotKept = SessionManager::InputNotKept;

const QString kKeptInputPrefix = QStringLiteral("session-input-");

QString newKeptInputName() {
    return kKeptInputPrefix + QUuid::createUuid().toString(QUuid::Id128) + QStringLiteral(".txt");
}

// A kept input's name, or with `staging` also the staging name of one caught half-written (the
// name, a dot and six letters or digits).
bool isKeptInputName(const QString& name, bool staging = false) {
    static const QRegularExpression pattern(
        QStringLiteral("\\Asession-input-[0-9a-f]{32}\\.txt(\\.[A-Za-z0-9]{6})?\\z"));
    const QRegularExpressionMatch match = pattern.match(name);
    return match.hasMatch() && (staging || match.capturedLength(1) == 0);
}

// Whether the file is there as written: a regular file of its size (its digest is checked when it
// is read back).
bool isInPlace(const KeptInput& kept) {
    struct stat entry {};
    return ::lstat(QFile::encodeName(SessionManager::keptInputPath(kept.fileName)).constData(), &entry) ==
               0 &&
           S_ISREG(entry.st_mode) && entry.st_size == kept.byteCount;
}

// The kept inputs that session bytes name. Qt's compact writer puts an object's keys in order and
// escapes every quote inside a string, so only the record's own keys read like this.
QSet<QString> keptInputsNamedIn(QByteArrayView bytes) {
    static constexpr QByteArrayView record = R"("inputKept":{)";
    static constexpr QByteArrayView file = R"("file":")";
    QSet<QString> names;
    for (qsizetype at = bytes.indexOf(record); at >= 0; at = bytes.indexOf(record, at + 1)) {
        const qsizetype end = bytes.indexOf('}', at);
        const qsizetype name = bytes.indexOf(file, at);
        if (end < 0 || name < 0 || name > end)
            continue;
        const qsizetype from = name + file.size();
        const qsizetype to = bytes.indexOf('"', from);
        if (to > from && to < end)
            names.insert(QString::fromUtf8(bytes.sliced(from, to - from)));
    }
    return names;
}

struct KeepAttempt {
    std::optional<KeptInput> kept;
    QString failure;
};

// The file that keeps a state's input, too large for the session file, for the save of `ticket`:
// the one it came back from or an earlier save wrote for the same input, while it is in place;
// else a new one, written whole or not at all. A save that comes while another writes the same
// window's input waits for it, and takes what it wrote.
KeepAttempt keepLargeInput(const SessionManager::TakenState& taken, quint64 ticket) {
    SessionFileGate& files = gate();
    const std::lock_guard<std::mutex> lock(files.keeping);
    const auto choose = [&](const KeptInput& kept) {
        quint64& newest = files.keptTickets[kept.fileName];
        newest = std::max(newest, ticket);
        return KeepAttempt{kept, {}};
    };
    if (taken.state.keptInput && isKeptInputName(taken.state.keptInput->fileName) &&
        isInPlace(*taken.state.keptInput))
        return choose(*taken.state.keptInput);
    if (!taken.windowID.isNull()) {
        const auto found = files.keptOfWindow.constFind(taken.windowID);
        if (found != files.keptOfWindow.cend() && found->first == taken.inputVersion &&
            isInPlace(found->second))
            return choose(found->second);
    }
    const QByteArray bytes = taken.inputUtf8 ? taken.inputUtf8() : taken.state.jsonInput.toUtf8();
    const KeptInput kept{newKeptInputName(), bytes.size(), ProjectDocument::contentsDigest(bytes)};
    QString error;
    if (!writePrivateFile(SessionManager::keptInputPath(kept.fileName), bytes, &error))
        return {std::nullopt, error.isEmpty() ? QStringLiteral("unknown error") : error};
    if (!taken.windowID.isNull())
        files.keptOfWindow.insert(taken.windowID, {taken.inputVersion, kept});
    return choose(kept);
}

// After the session file of `ticket` was written (`written`): removes the kept inputs that neither
// it nor its backup names, nor a save still on its way may name. A backup that cannot be read
// keeps them all.
void removeUnnamedKeptInputs(const QByteArray& written, quint64 ticket) {
    SessionFileGate& files = gate();
    const std::lock_guard<std::mutex> lock(files.keeping);
    const QDir folder = QFileInfo(SessionManager::sessionFilePath()).dir();
    const QSet<QString> named = keptInputsNamedIn(written);
    QStringList unnamed;
    for (const QString& name :
         folder.entryList({kKeptInputPrefix + QLatin1Char('*')}, QDir::Files | QDir::Hidden | QDir::System)) {
        const auto chosen = files.keptTickets.constFind(name);
        if (isKeptInputName(name, true) && !named.contains(name) &&
            (chosen == files.keptTickets.cend() || *chosen <= ticket))
            unnamed.append(name);
    }
    if (unnamed.isEmpty())
        return;
    QByteArray backup;
    if (const std::optional<FileReadFailure> failure =
            readRegularFile(SessionManager::backupFilePath(), storedFileLimit, backup);
        failure && failure->kind != FileReadFailure::Kind::missing)
        return;
    const QSet<QString> namedByBackup = keptInputsNamedIn(backup);
    for (const QString& name : unnamed) {
        if (namedByBackup.contains(name))
            continue;
        ::unlink(QFile::encodeName(folder.filePath(name)).constData());
        files.keptTickets.remove(name);
    }
    for (auto entry = files.keptOfWindow.begin(); entry != files.keptOfWindow.end();)
        entry = isInPlace(entry->second) ? std::next(entry) : files.keptOfWindow.erase(entry);
}

// Called with the gate held. The backup becomes the file this write replaces only once the new
// file is written whole: a write that fails leaves both as they were.
WriteFailure writeSessionBytes(const QByteArray& bytes, quint64 ticket) {
    if (!gate().refusal.isEmpty())
        return gate().refusal;
    const QString path = SessionManager::sessionFilePath();
    setAsideIfNotAFile(path);
    // A link to something other than a regular file (a device, a FIFO) is replaced by the
    // file, never written through.
    if (QFileInfo(path).isSymLink() && !isRegularFile(path))
        QFile::remove(path);
    QString error;
    const bool written = writePrivateFile(path, bytes, &error, [&path] {
        if (!gate().keepBackup)
            keepCopy(path, SessionManager::backupFilePath());
    });
    if (!written)
        return error.isEmpty() ? QStringLiteral("unknown error") : error;
    gate().keepBackup = false;
    removeUnnamedKeptInputs(bytes, ticket);
    return std::nullopt;
}

QList<InputNotKept> encodeStates(const QList<SessionManager::TakenState>& states,
                                 SessionManager::StoredForms* forms, quint64 ticket, QByteArray& bytes);

// What a write of the session came to: why the file was not written (or nothing), and the inputs
// it could not keep.
struct WriteOutcome {
    WriteFailure failure;
    QList<InputNotKept> notKept;
};

// Writes `states` unless a save newer than `ticket` has been taken; nothing when it has.
std::optional<WriteOutcome> writeIfNewest(const QList<SessionManager::TakenState>& states, quint64 ticket,
                                          SessionManager::StoredForms* forms) {
    if (!isNewest(ticket))
        return std::nullopt;
    QByteArray bytes;
    QList<InputNotKept> notKept = encodeStates(states, forms, ticket, bytes);
    const std::lock_guard<std::mutex> lock(gate().writing);
    if (!isNewest(ticket))
        return std::nullopt;
    return WriteOutcome{writeSessionBytes(bytes, ticket), std::move(notKept)};
}

std::optional<timespec> modificationTime(const QString& path) {
    struct stat entry {};
    if (::stat(QFile::encodeName(path).constData(), &entry) != 0)
        return std::nullopt;
    return entry.st_mtim;
}

bool isLater(const timespec& a, const timespec& b) {
    return a.tv_sec != b.tv_sec ? a.tv_sec > b.tv_sec : a.tv_nsec > b.tv_nsec;
}

// A project's state as its package holds it (with the digest of the document read), for the
// window that `window` describes: in its place, with its input file and project location.
WindowState packageStateWhere(WindowState fromPackage, const WindowState& window) {
    fromPackage.frame = window.frame;
    fromPackage.documentURL = window.documentURL;
    fromPackage.projectURL = window.projectURL;
    fromPackage.projectBookmark = window.projectBookmark;
    fromPackage.projectDirty = false;
    return fromPackage;
}

using RestoreNotice = SessionManager::RestoreNotice;

// Whether two states hold the same work of the user: everything a project saves but the frame
// and the output, which the filter gives again; the input only where the copy holds it.
bool holdsSameWork(const WindowState& copy, const WindowState& package, bool compareInput) {
    const auto work = [compareInput](const WindowState& state) {
        return std::tuple(compareInput ? state.jsonInput : QString(), state.filterText, state.isCompact,
                          state.isRaw, state.history.value_or(QStringList()), state.sortKeys.value_or(false),
                          state.indent.value_or(IndentStyle::spaces(2)),
                          state.inputMode.value_or(InputMode::json),
                          state.variables.value_or(QList<JQVariable>()), state.showsDebugPane.value_or(false),
                          state.splitFraction.value_or(0.5));
    };
    return work(copy) == work(package);
}

// Sets a stored project window against its package as it is now, the same test for every window
// (clean or edited, whatever its input's size, however the program ended), and returns what the
// window tells when it comes back:
// - A package that does not read as Open reads it (a newer format, damaged, not a file) is never
//   bound to the window, whose next save would write over it: the window comes back with its
//   texts from the session, without the project, and says why.
// - A package that is gone: the window comes back from the session, in its place, marked edited
//   (its contents are nowhere else now), and says so.
// - A clean window is its package: the copy stands while the package is the document it was made
//   from and the copy holds all of it; else the window comes back with what the package holds.
// - An edited window whose package is the document its edits were made from comes back as stored;
//   an input too large for the session is taken from the package, and the window stays edited.
// - An edited window whose package changed since (any byte: saved from elsewhere, replaced,
//   re-indented) comes back with its edits, marked edited, keeping the digest of the document they
//   were made from, so that a save asks before replacing the package, and says so; unless the
//   package holds that very work (saved, then the program ended before the session followed),
//   which then comes back clean. An input too large for the session comes from the package as it
//   is now.
// A copy without a digest, from an earlier version, counts its package as changed when it was
// written after the session file; such a version stored an empty digest for an input too large
// to keep. Every window keeps the place the session gave it.
RestoreNotice reconcileWithPackage(WindowState& state, const std::optional<timespec>& sessionWritten) {
    if (!state.projectURL || !state.projectURL->isLocalFile())
        return {};
    const QUrl package = *state.projectURL;
    const QString document = ProjectDocument::documentPath(package);
    const bool inputDropped = state.droppedInputByteCount ||
                              (state.projectDocumentDigest && state.projectDocumentDigest->isEmpty() &&
                               state.jsonInput.isEmpty() && state.outputText.isEmpty());
    if (inputDropped && !state.droppedInputByteCount)
        state.droppedInputByteCount = 0;
    const bool edited = state.projectDirty.value_or(false);

    QByteArray bytes;
    std::optional<FileReadFailure> failure = readRegularFile(document, storedFileLimit, bytes);
    if (failure && failure->kind == FileReadFailure::Kind::missing) {
        state.projectDirty = true;
        QString detail =
            QStringLiteral("This window came back as the last session kept it, marked as edited: "
                           "save it to write the project there again, or under another name.");
        if (state.droppedInputByteCount)
            detail += QStringLiteral(" Its input was too large to keep in the session and is empty.");
        return {RestoreNotice::Kind::packageMissing,
                QStringLiteral("The project “%1” is no longer where it was saved.")
                    .arg(ProjectDocument::shownPackageName(package)),
                detail};
    }
    ProjectDocument::ReadResult read;
    QString digest;
    if (failure) {
        read.error = ProjectDocument::FileError{failure->message};
    } else {
        digest = ProjectDocument::contentsDigest(bytes);
        read = ProjectDocument::decodeProject(bytes);
        bytes.clear();
    }
    if (!read.state) {
        state.projectURL.reset();
        state.projectBookmark.reset();
        state.projectDirty.reset();
        state.projectDocumentDigest.reset();
        QString detail = read.errorDescription();
        if (!detail.isEmpty() && !detail.endsWith(QLatin1Char('.')))
            detail += QLatin1Char('.');
        detail +=
            QStringLiteral(" This window came back without it, with its texts from the last session, so "
                           "that no save writes over the project. Save it under another name to keep "
                           "them as a project.");
        if (state.droppedInputByteCount)
            detail += QStringLiteral(" Its input was too large to keep in the session and is empty.");
        return {RestoreNotice::Kind::packageUnreadable,
                QStringLiteral("The project “%1” could not be read.")
                    .arg(ProjectDocument::shownPackageName(package)),
                detail};
    }
    WindowState& fromPackage = *read.state;
    fromPackage.projectDocumentDigest = digest;

    bool changed = false;
    if (state.projectDocumentDigest && !state.projectDocumentDigest->isEmpty()) {
        changed = *state.projectDocumentDigest != digest;
    } else if (edited) {
        const std::optional<timespec> saved = modificationTime(document);
        changed = saved && sessionWritten && isLater(*saved, *sessionWritten);
    } else {
        changed = true;
    }

    if (!edited) {
        if (changed || inputDropped)
            state = packageStateWhere(std::move(fromPackage), state);
        return {};
    }
    if (changed && holdsSameWork(state, fromPackage, !inputDropped)) {
        state = packageStateWhere(std::move(fromPackage), state);
        return {};
    }
    if (inputDropped) {
        state.jsonInput = fromPackage.jsonInput;
        state.outputText.clear();
        state.isError = false;
        state.droppedInputByteCount.reset();
    }
    if (!changed)
        return {};
    // The digest stays that of the document the edits were made from; one a session of an
    // earlier version did not record is none that a document has.
    if (!state.projectDocumentDigest)
        state.projectDocumentDigest = QString();
    QString detail =
        QStringLiteral("This window came back with its unsaved changes. Saving it will ask before "
                       "replacing what the project holds now; Save Project As… keeps both.");
    if (inputDropped)
        detail +=
            QStringLiteral(" Its input was too large to keep in the session: it is the project's input as "
                           "it is now.");
    return {RestoreNotice::Kind::packageChanged,
            QStringLiteral("The project “%1” changed on disk since this window's unsaved changes were made.")
                .arg(ProjectDocument::shownPackageName(package)),
            detail};
}

// Reads back the input that a state's record names into the state. When that file is gone or does
// not hold what was written (kept aside then, nothing of it lost), the state comes back without
// its input, as one the session could not keep, and this says why.
std::optional<QString> readKeptInput(WindowState& state) {
    if (!state.keptInput)
        return std::nullopt;
    const KeptInput kept = *std::exchange(state.keptInput, std::nullopt);
    const QString path = SessionManager::keptInputPath(kept.fileName);
    QByteArray bytes;
    // A name that is none of ours is neither read nor moved (a session file edited by hand could
    // name any file of the data folder).
    const std::optional<FileReadFailure> failure =
        isKeptInputName(kept.fileName)
            ? readRegularFile(path, kept.byteCount, bytes)
            : std::optional(FileReadFailure{FileReadFailure::Kind::missing, QString()});
    if (!failure && bytes.size() == kept.byteCount && ProjectDocument::contentsDigest(bytes) == kept.digest) {
        state.jsonInput = QString::fromUtf8(bytes);
        state.keptInput = kept;
        state.droppedInputByteCount.reset();
        return std::nullopt;
    }
    bytes.clear();
    state.jsonInput.clear();
    state.outputText.clear();
    state.isError = false;
    state.droppedInputByteCount = kept.byteCount;
    const QString size = QLocale(QLocale::English).toString(kept.byteCount);
    if (failure && failure->kind == FileReadFailure::Kind::missing)
        return QStringLiteral("Its %1 bytes were kept apart from the session in “%2”, which is gone.")
            .arg(size, path);
    QString aside = unreadableFileName(path);
    if (::rename(QFile::encodeName(path).constData(), QFile::encodeName(aside).constData()) != 0)
        aside = path;
    return QStringLiteral("Its %1 bytes were kept apart from the session in “%2”, which does not hold "
                          "them as they were written; it is kept as “%3”.")
        .arg(size, path, aside);
}

// A session file that could not be read whole is kept aside before a save replaces it. Returns
// the name it is kept under, or nothing.
QString keepUnreadableCopy(const QString& path) {
    const QString aside = unreadableFileName(path);
    return keepCopy(path, aside) ? aside : QString();
}

// One stored session file as read: its states, or why they could not be read.
struct StoredSession {
    // Something is there, whether it reads or not.
    bool found = false;
    // The states when it reads as a list of windows (those that do not read left out) of which
    // at least one reads, or which is empty.
    std::optional<QList<WindowState>> states;
    // What each state's window has to tell when it comes back, one per state.
    QList<RestoreNotice> notices;
    // How many states did not read, and why the first did not, while others did.
    int unreadableStates = 0;
    QString problem;
    // Where a file that did not read whole is kept.
    QString keptAs;
};

QString windowCount(int count) {
    return count == 1 ? QStringLiteral("1 window") : QStringLiteral("%1 windows").arg(count);
}

StoredSession readStoredSession(const QString& path) {
    StoredSession read;
    QByteArray bytes;
    if (const std::optional<FileReadFailure> failure = readRegularFile(path, storedFileLimit, bytes)) {
        if (failure->kind == FileReadFailure::Kind::missing)
            return read;
        read.found = true;
        read.problem = failure->message;
        if (failure->kind == FileReadFailure::Kind::tooLarge)
            read.keptAs = keepUnreadableCopy(path);
        else if (failure->kind == FileReadFailure::Kind::notRegular)
            read.keptAs = setAsideIfNotAFile(path);
        return read;
    }
    read.found = true;
    const std::optional<timespec> stored = modificationTime(path);
    DecodedStates decoded = decodeStates(bytes);
    bytes.clear();
    if (!decoded.isArray || decoded.unreadable > 0)
        read.keptAs = keepUnreadableCopy(path);
    if (!decoded.isArray) {
        read.problem = decoded.problem;
        return read;
    }
    QString reason = decoded.problem;
    while (reason.endsWith(QLatin1Char('.')))
        reason.chop(1);
    if (decoded.unreadable > 0 && decoded.states.isEmpty()) {
        // A list none of whose windows reads holds no session: the backup may.
        read.problem =
            QStringLiteral("none of its %1 could be read (%2)").arg(windowCount(decoded.unreadable), reason);
        return read;
    }
    read.unreadableStates = decoded.unreadable;
    if (decoded.unreadable > 0)
        read.problem = reason;
    for (WindowState& state : decoded.states) {
        std::optional<QString> inputProblem = readKeptInput(state);
        RestoreNotice notice = reconcileWithPackage(state, stored);
        if (inputProblem) {
            // Its project may have given it an input all the same.
            *inputProblem += state.droppedInputByteCount
                                 ? QStringLiteral(" The window came back with an empty input.")
                                 : QStringLiteral(" The window came back with its project's input.");
            if (notice.kind == RestoreNotice::Kind::none)
                notice = {RestoreNotice::Kind::keptInputUnreadable,
                          QStringLiteral("The input of this window could not be read back."), *inputProblem};
            else
                notice.detail += QLatin1Char(' ') + *inputProblem;
        }
        read.notices.append(std::move(notice));
    }
    read.states = std::move(decoded.states);
    return read;
}

} // namespace

std::optional<SessionManager::StoredForms::Entry> SessionManager::StoredForms::find(const QUuid& id) {
    const std::lock_guard<std::mutex> lock(m_mutex);
    const auto found = m_entries.constFind(id);
    return found == m_entries.cend() ? std::nullopt : std::optional<Entry>(*found);
}

void SessionManager::StoredForms::replace(QHash<QUuid, Entry> entries) {
    const std::lock_guard<std::mutex> lock(m_mutex);
    m_entries.swap(entries);
}

namespace {

using StoredFormEntry = SessionManager::StoredForms::Entry;

QByteArray encodedStringArray(const QString& text) {
    return QJsonDocument(QJsonArray{text}).toJson(QJsonDocument::Compact);
}

// The string inside ["…"].
QByteArrayView stringOf(const QByteArray& array) {
    return QByteArrayView(array).sliced(1, array.size() - 2);
}

// What a window is called, also before it has opened: as WindowModel::windowTitle says.
QString titleOf(const SessionManager::TakenState& taken) {
    if (!taken.windowTitle.isEmpty())
        return taken.windowTitle;
    const std::optional<QUrl>& url =
        taken.state.projectURL ? taken.state.projectURL : taken.state.documentURL;
    return url ? readableFileName(url->toLocalFile()) : QStringLiteral("Kestrum");
}

// The two large texts of one state in their stored form, taken from `previous` (the same
// window's last save) where they have not changed since. An input too large for the session file
// is kept in a file of its own for the save of `ticket` (`notKept` gets it when that fails),
// unless the window's project holds it; either way the session file holds it empty.
StoredFormEntry encodedTexts(const SessionManager::TakenState& taken,
                             const std::optional<StoredFormEntry>& previous, quint64 ticket,
                             QList<InputNotKept>& notKept) {
    StoredFormEntry entry;
    entry.inputVersion = taken.inputVersion;
    if (previous && previous->inputVersion == taken.inputVersion) {
        entry.inputOverCap = previous->inputOverCap;
        entry.inputByteCount = previous->inputByteCount;
        entry.inputJson = previous->inputJson;
    } else if (taken.inputUtf8) {
        // UTF-8 over the limit stays over it as text: not read here.
        entry.inputByteCount = taken.inputByteCount;
        entry.inputOverCap = taken.inputByteCount > SessionManager::storedTextLimit();
        entry.inputJson = encodedStringArray(entry.inputOverCap ? QString() : utf8Text(taken.inputUtf8()));
    } else {
        entry.inputByteCount = utf8ByteCount(taken.state.jsonInput);
        entry.inputOverCap = entry.inputByteCount > SessionManager::storedTextLimit();
        entry.inputJson = encodedStringArray(entry.inputOverCap ? QString() : taken.state.jsonInput);
    }
    // A clean project window is its package, which holds its input: the launch takes it there.
    const bool packageHoldsInput = taken.state.projectURL && !taken.state.projectDirty.value_or(false);
    if (entry.inputOverCap && !packageHoldsInput) {
        KeepAttempt attempt = keepLargeInput(taken, ticket);
        entry.keptInput = std::move(attempt.kept);
        if (!entry.keptInput)
            notKept.append({titleOf(taken), entry.inputByteCount, attempt.failure});
    }

    const QString& output = taken.state.outputText;
    if (entry.inputDropped()) {
        entry.outputJson = encodedStringArray(QString());
    } else if (previous && !previous->inputDropped() && !previous->outputJson.isEmpty() &&
               (previous->output.isSharedWith(output) || previous->output == output)) {
        entry.output = previous->output;
        entry.outputDropped = previous->outputDropped;
        entry.outputJson = previous->outputJson;
    } else {
        entry.output = output;
        entry.outputDropped = utf8ByteCount(output) > SessionManager::storedTextLimit();
        entry.outputJson = encodedStringArray(entry.outputDropped ? QString() : output);
    }
    return entry;
}

// The two texts emptied, as the compact writer puts them: neighbours in Qt's sorted key order.
// A quote inside a string is written escaped, so only the object's own keys read like this.
constexpr QByteArrayView kEmptyTexts = R"("jsonInput":"","outputText":"")";

// Appends one state's object as QJsonDocument writes it compactly, the two large texts spliced
// in at their keys from `texts`.
void appendStateObject(QByteArray& out, WindowState state, const StoredFormEntry& texts) {
    state.jsonInput.clear();
    state.outputText.clear();
    if (texts.inputDropped() || texts.outputDropped)
        state.isError = false;
    if (texts.inputDropped())
        state.droppedInputByteCount = texts.inputByteCount;
    state.keptInput = texts.keptInput;
    const QByteArray small = QJsonDocument(state.toJson()).toJson(QJsonDocument::Compact);
    const qsizetype at = small.indexOf(kEmptyTexts);
    Q_ASSERT(at > 0);
    out.append(QByteArrayView(small).first(at));
    out.append("\"jsonInput\":");
    out.append(stringOf(texts.inputJson));
    out.append(",\"outputText\":");
    out.append(stringOf(texts.outputJson));
    out.append(QByteArrayView(small).sliced(at + kEmptyTexts.size()));
}

QList<InputNotKept> encodeStates(const QList<SessionManager::TakenState>& states,
                                 SessionManager::StoredForms* forms, quint64 ticket, QByteArray& bytes) {
    // Each state's texts first, so that the file's bytes are allocated once.
    QList<StoredFormEntry> encoded;
    encoded.reserve(states.size());
    QHash<QUuid, StoredFormEntry> entries;
    QList<InputNotKept> notKept;
    qsizetype size = 2;
    for (const SessionManager::TakenState& taken : states) {
        const bool kept = forms && !taken.windowID.isNull();
        StoredFormEntry texts =
            encodedTexts(taken, kept ? forms->find(taken.windowID) : std::nullopt, ticket, notKept);
        size += texts.inputJson.size() + texts.outputJson.size() + 1024;
        if (kept)
            entries.insert(taken.windowID, texts);
        encoded.append(std::move(texts));
    }
    bytes.clear();
    bytes.reserve(size);
    bytes.append('[');
    for (qsizetype i = 0; i < states.size(); ++i) {
        if (i > 0)
            bytes.append(',');
        appendStateObject(bytes, states.at(i).state, encoded.at(i));
    }
    bytes.append(']');
    if (forms)
        forms->replace(std::move(entries));
    return notKept;
}

} // namespace

QByteArray SessionManager::encodeTakenStates(const QList<TakenState>& states, StoredForms* forms,
                                             QList<InputNotKept>* notKept) {
    QByteArray bytes;
    QList<InputNotKept> missing = encodeStates(states, forms, gate().newestTicket.load(), bytes);
    if (notKept)
        *notKept = std::move(missing);
    return bytes;
}

QString SessionManager::keptInputPath(const QString& fileName) {
    return QFileInfo(sessionFilePath()).path() + QLatin1Char('/') + fileName;
}

QString SessionManager::inputsNotKeptDescription(const QList<InputNotKept>& inputs) {
    if (inputs.isEmpty())
        return QString();
    const QLocale english(QLocale::English);
    QStringList named;
    for (const InputNotKept& input : inputs)
        named.append(
            QStringLiteral("“%1” (%2 bytes)").arg(input.windowTitle, english.toString(input.byteCount)));
    return QStringLiteral("the %1 of %2 could not be written to %3: %4")
        .arg(inputs.size() == 1 ? QStringLiteral("input") : QStringLiteral("inputs"),
             english.createSeparatedList(named), QFileInfo(sessionFilePath()).path(),
             inputs.constFirst().reason);
}

SessionManager::SessionManager(QObject* parent)
    : QObject(parent), m_storedForms(std::make_shared<StoredForms>()) {}

SessionManager::~SessionManager() {
    // A background save of this manager is dropped rather than written after it is gone: a
    // later one is superseded, one being written is waited for.
    if (m_writing) {
        takeTicket();
        const std::lock_guard<std::mutex> lock(gate().writing);
    }
}

SessionManager& SessionManager::shared() {
    static SessionManager* instance = new SessionManager(qApp);
    return *instance;
}

namespace {

SessionManager::Provider providerFor(WindowModel* model, QObject* window) {
    return [model = QPointer<WindowModel>(model),
            window = QPointer<QObject>(window)]() -> std::optional<SessionManager::TakenState> {
        if (!model || !window)
            return std::nullopt;
        return SessionManager::takeState(*model);
    };
}

void putProvider(QList<std::pair<QUuid, SessionManager::Provider>>& list, const QUuid& id,
                 SessionManager::Provider provider) {
    for (auto& entry : list) {
        if (entry.first == id) {
            entry.second = std::move(provider);
            return;
        }
    }
    list.append({id, std::move(provider)});
}

} // namespace

void SessionManager::registerSessionProvider(WindowModel* model, QObject* window) {
    const QUuid id = model->id();
    m_pendingRegistrations.removeIf([&id](const auto& entry) { return entry.first == id; });
    putProvider(m_providers, id, providerFor(model, window));
}

void SessionManager::registerSessionProviderLater(WindowModel* model, QObject* window, int delayMs) {
    const QUuid id = model->id();
    putProvider(m_pendingRegistrations, id, providerFor(model, window));
    m_scheduler->schedule(delayMs, [self = QPointer<SessionManager>(this), id,
                                    model = QPointer<WindowModel>(model),
                                    window = QPointer<QObject>(window)] {
        // A window closed before its turn stays out of the session.
        if (!self ||
            !self->m_pendingRegistrations.removeIf([&id](const auto& entry) { return entry.first == id; }))
            return;
        if (model && window)
            self->registerSessionProvider(model, window);
    });
}

void SessionManager::removeSessionProvider(const QUuid& id) {
    const auto sameID = [&id](const auto& entry) { return entry.first == id; };
    m_pendingRegistrations.removeIf(sameID);
    m_providers.removeIf(sameID);
}

void SessionManager::discardUnsavedChanges(const WindowModel& model) {
    const QUuid id = model.id();
    const WindowState window = takeState(model).state;
    removeSessionProvider(id);
    if (!model.projectURL())
        return;
    ProjectDocument::ReadResult read = ProjectDocument::readProject(*model.projectURL());
    if (!read.state)
        return;
    TakenState saved{packageStateWhere(std::move(*read.state), window), {}, 0, {}, 0, model.windowTitle()};
    putProvider(m_providers, id, [saved]() -> std::optional<TakenState> { return saved; });
}

bool SessionManager::hasSessionProvider(const QUuid& id) const {
    return std::any_of(m_providers.begin(), m_providers.end(),
                       [&id](const auto& entry) { return entry.first == id; });
}

WindowState SessionManager::snapshotState(const WindowModel& model) {
    WindowState state = takeState(model).state;
    state.jsonInput = model.jsonInput();
    return state;
}

SessionManager::TakenState SessionManager::takeState(const WindowModel& model) {
    TakenState taken;
    WindowState& state = taken.state;
    // Texts are shared, not copied; only an input still held as the pane's bytes would cost a
    // read and a decoding of the whole text, left to the writer's thread.
    if (model.isJsonInputDecoded())
        state.jsonInput = model.jsonInput();
    else
        taken.inputUtf8 = model.jsonInputReader();
    taken.inputByteCount = model.jsonInputByteCount();
    taken.windowID = model.id();
    taken.inputVersion = model.jsonInputVersion();
    taken.windowTitle = model.windowTitle();
    state.filterText = model.storedFilterText();
    // An output shown for an earlier filter, input, options or variables would come back as
    // this filter's: stored empty, the window runs its filter when it opens again.
    if (model.isOutputCurrent()) {
        state.outputText = model.outputText();
        state.isError = model.isError();
    }
    state.isCompact = model.isCompact();
    state.isRaw = model.isRaw();
    if (const std::optional<QRectF> frame = model.windowFrame())
        state.frame = *frame;
    state.history = model.history();
    state.sortKeys = model.sortKeys();
    state.indent = model.indent();
    state.inputMode = model.inputMode();
    state.variables = model.variables();
    state.showsDebugPane = model.showsDebugPane();
    state.documentURL = model.documentURL();
    state.splitFraction = model.splitFraction();
    state.projectURL = model.projectURL();
    state.projectBookmark = model.projectBookmark();
    state.projectDirty = model.isProjectDirty();
    state.projectDocumentDigest = model.projectDocumentDigest();
    state.keptInput = model.keptInput();
    if (model.droppedInputByteCount()) {
        // Still without the input the session could not keep: the next launch says so again, and
        // the explanation shown in its place is no output of the filter.
        state.droppedInputByteCount = model.droppedInputByteCount();
        state.outputText.clear();
        state.isError = false;
    }
    return taken;
}

QString SessionManager::sessionFilePath() {
    const QString folder =
        QStandardPaths::writableLocation(QStandardPaths::GenericDataLocation) + QStringLiteral("/Kestrum");
    QDir().mkpath(folder);
    return folder + QStringLiteral("/session.json");
}

QList<SessionManager::TakenState> SessionManager::takeStates() const {
    QList<TakenState> states;
    for (const auto* list : {&m_providers, &m_pendingRegistrations}) {
        for (const auto& entry : *list) {
            if (std::optional<TakenState> state = entry.second())
                states.append(std::move(*state));
        }
    }
    for (const WindowState& state : m_statesToRestore)
        states.append({state, {}, 0, {}, 0, {}});
    return states;
}

namespace {

std::atomic<qint64> storedTextLimitSet{0};

} // namespace

qint64 SessionManager::storedTextLimit() {
    const qint64 set = storedTextLimitSet.load();
    return set > 0 ? set : kLargeTextByteLimit;
}

void SessionManager::setStoredTextLimit(qint64 bytes) {
    storedTextLimitSet = bytes;
}

WindowState SessionManager::trimmedForStorage(WindowState state) {
    if (const qint64 inputBytes = utf8ByteCount(state.jsonInput); inputBytes > storedTextLimit()) {
        state.jsonInput.clear();
        state.outputText.clear();
        state.isError = false;
        state.droppedInputByteCount = inputBytes;
    } else if (utf8ByteCount(state.outputText) > storedTextLimit()) {
        state.outputText.clear();
        state.isError = false;
    }
    return state;
}

void SessionManager::refuseWrites(const QString& reason) {
    const std::lock_guard<std::mutex> lock(gate().writing);
    gate().refusal = reason;
}

void SessionManager::cancelPendingSave() {
    if (m_pendingSave) {
        m_pendingSave();
        m_pendingSave = nullptr;
    }
}

std::optional<QString> SessionManager::saveSession() {
    cancelPendingSave();
    if (m_finalSaved) {
        // What the save at quit could not keep was told with it.
        m_inputsNotKept.clear();
        return std::nullopt;
    }
    // The states still being read belong to the session as much as the open windows.
    takeLoadedStates();
    // A background save still waiting is older than this one; one on its way to the file is
    // written before this one (the gate) or not at all (the ticket).
    m_waiting.reset();
    const quint64 ticket = takeTicket();
    QByteArray bytes;
    const QList<InputNotKept> notKept = encodeStates(takeStates(), m_storedForms.get(), ticket, bytes);
    WriteFailure failure;
    {
        const std::lock_guard<std::mutex> lock(gate().writing);
        failure = writeSessionBytes(bytes, ticket);
    }
    reportWrite(failure, notKept);
    return failure;
}

void SessionManager::saveSessionInBackground() {
    cancelPendingSave();
    if (m_finalSaved)
        return;
    takeLoadedStates();
    // Taking the ticket now tells a save still on its way that it is superseded.
    m_waiting.emplace(takeTicket(), takeStates());
    if (!m_writing)
        startWaitingWrite();
}

void SessionManager::startWaitingWrite() {
    const quint64 ticket = m_waiting->first;
    QList<TakenState> taken = std::move(m_waiting->second);
    m_waiting.reset();
    m_writing = true;
    runInBackground(
        ThreadPools::utilityPool(), this,
        [ticket, taken = std::move(taken), forms = m_storedForms]() -> std::optional<WriteOutcome> {
            return writeIfNewest(taken, ticket, forms.get());
        },
        [this](const std::optional<WriteOutcome>& written) {
            m_writing = false;
            if (written)
                reportWrite(written->failure, written->notKept);
            if (m_waiting)
                startWaitingWrite();
        });
}

void SessionManager::reportWrite(const std::optional<QString>& failure, const QList<InputNotKept>& notKept) {
    m_inputsNotKept = failure ? QList<InputNotKept>() : notKept;
    if (failure)
        emit sessionSaveFailed(*failure);
    else if (!notKept.isEmpty())
        emit sessionInputsNotKept(inputsNotKeptDescription(notKept));
    emit sessionSaved(!failure);
}

std::optional<QString> SessionManager::saveFinalSession(FinalSaveFailure onFailure) {
    if (m_finalSaved)
        return std::nullopt;
    std::optional<QString> failure = saveSession();
    m_finalSaved = (!failure && m_inputsNotKept.isEmpty()) || onFailure == FinalSaveFailure::endsSaves;
    return failure;
}

void SessionManager::scheduleSessionSave(double delaySeconds) {
    if (m_finalSaved)
        return;
    cancelPendingSave();
    m_pendingSave = m_scheduler->schedule(int(delaySeconds * 1000), [this] {
        m_pendingSave = nullptr;
        saveSessionInBackground();
    });
}

void SessionManager::loadSessionInBackground(QObject* context,
                                             std::function<void(const QList<WindowState>&)> done) {
    takeLoadedStates();
    m_finalSaved = false;
    m_loadTaken = false;
    const MainThreadReturn<QObject> back(context);
    const QPointer<SessionManager> self(this);
    m_load = QtConcurrent::run(&ThreadPools::utilityPool(), [back, self, done = std::move(done)] {
        QString problem;
        LoadedSession loaded;
        loaded.states = loadSessionStates(&problem, &loaded.notices);
        // This may reach the main thread a moment before the future holds the states;
        // takeLoadedStates() waits for them.
        back.deliver([self, done, problem](QObject&) {
            if (!self)
                return;
            self->takeLoadedStates();
            if (!problem.isEmpty())
                emit self->sessionNotRead(problem);
            done(self->m_statesToRestore);
        });
        return loaded;
    });
}

void SessionManager::takeLoadedStates() {
    if (m_loadTaken)
        return;
    m_loadTaken = true;
    LoadedSession loaded = m_load.result(); // waits while the read runs
    m_statesToRestore = std::move(loaded.states);
    m_noticesToRestore = std::move(loaded.notices);
}

SessionManager::RestoreNotice SessionManager::firstRestoreNotice() const {
    return m_noticesToRestore.isEmpty() ? RestoreNotice{} : m_noticesToRestore.constFirst();
}

void SessionManager::restoredState() {
    if (!m_statesToRestore.isEmpty())
        m_statesToRestore.removeFirst();
    if (!m_noticesToRestore.isEmpty())
        m_noticesToRestore.removeFirst();
}

QList<WindowState> SessionManager::loadSessionStates(QString* problem, QList<RestoreNotice>* notices) {
    if (notices)
        notices->clear();
    const QString path = sessionFilePath();
    StoredSession session = readStoredSession(path);
    if (session.found && (!session.states || session.unreadableStates > 0))
        gate().keepBackup = true;
    const QString kept =
        session.keptAs.isEmpty()
            ? QString()
            : QStringLiteral(" The file is kept as “%1”.").arg(QFileInfo(session.keptAs).fileName());
    if (session.states) {
        if (session.unreadableStates > 0) {
            // The windows that read come back; the others are in the file kept aside.
            const QString told =
                QStringLiteral("“%1” holds %2 that could not be read (%3), so %4 not restored. "
                               "The other windows were restored.%5")
                    .arg(QFileInfo(path).fileName(), windowCount(session.unreadableStates), session.problem,
                         session.unreadableStates == 1 ? QStringLiteral("it is") : QStringLiteral("they are"),
                         kept);
            qWarning("Kestrum: %s", qPrintable(told));
            if (problem)
                *problem = told;
        }
        if (notices)
            *notices = session.notices;
        return *session.states;
    }

    if (session.found) {
        // The previous session, as the last write kept it, comes back in its place.
        const QString backupPath = backupFilePath();
        const QDateTime backupTime = QFileInfo(backupPath).lastModified();
        StoredSession backup = readStoredSession(backupPath);
        QString reason = session.problem;
        while (reason.endsWith(QLatin1Char('.')))
            reason.chop(1);
        QString told = QStringLiteral("“%1” could not be read: %2. ").arg(QFileInfo(path).fileName(), reason);
        if (backup.states)
            told +=
                QStringLiteral("The windows were restored from its backup of %1.")
                    .arg(QLocale(QLocale::English).toString(backupTime, QStringLiteral("d MMM yyyy HH:mm")));
        else if (backup.found)
            told += QStringLiteral("Its backup could not be read either, so its windows are not restored.");
        else
            told += QStringLiteral("There is no backup of it, so its windows are not restored.");
        told += kept;
        qWarning("Kestrum: %s", qPrintable(told));
        if (problem)
            *problem = told;
        if (backup.states) {
            if (notices)
                *notices = backup.notices;
            return *backup.states;
        }
    }

    const std::unique_ptr<QSettings> preferences = PreferenceStore::open();
    const QVariant legacy = preferences->value(legacyDefaultsKey());
    if (!legacy.isValid())
        return {};
    const DecodedStates decoded = decodeStates(legacy.toByteArray());
    if (!decoded.isArray)
        return {};
    // An entry with a state that does not read stays, so nothing of it is lost.
    if (decoded.unreadable == 0)
        preferences->remove(legacyDefaultsKey());
    QList<TakenState> migrated;
    for (const WindowState& state : decoded.states)
        migrated.append({state, {}, 0, {}, 0, {}});
    writeIfNewest(migrated, takeTicket(), nullptr);
    return decoded.states;
}
