#include "Kestrum/Model/ProjectDocument.h"

#include "Cinder/Utf8Text.h"
#include "Groundwork/FileDescriptor.h"
#include "Groundwork/FileRead.h"
#include "Groundwork/MainThreadReturn.h"
#include "Groundwork/NativePath.h"
#include "Kestrum/Model/ProjectPackage.h"
#include "Kestrum/Model/SessionManager.h"
#include "Kestrum/Model/WindowModel.h"
#include "Kestrum/Platform/ThreadPools.h"

#include <QCryptographicHash>
#include <QDir>
#include <QFileInfo>
#include <QJsonDocument>
#include <QJsonObject>
#include <QPointer>
#include <QtConcurrent>

#include <algorithm>
#include <cmath>
#include <memory>

#include <fcntl.h>
#include <sys/stat.h>

namespace ProjectDocument {

namespace {

const QString kFormatVersionKey = QStringLiteral("formatVersion");
const QString kStateKey = QStringLiteral("state");

std::function<void(const QUrl&)>& recentDocumentRecorder() {
    static std::function<void(const QUrl&)> recorder;
    return recorder;
}

ProjectPresenter*& presenterSlot() {
    static ProjectPresenter* presenter = nullptr;
    return presenter;
}

// A folder's path as typed may end in slashes ("…/p.Kestrum/"); the folder's own name is what
// comes before them.
QString withoutTrailingSlashes(QString path) {
    while (path.size() > 1 && path.endsWith(QLatin1Char('/')))
        path.chop(1);
    return path;
}

QString packagePath(const QUrl& package) {
    return withoutTrailingSlashes(package.toLocalFile());
}

// A project's document holds the window's work, never where its files are nor what only the
// session records of it: the same on every road that writes, reads or compares one.
void dropSessionFields(WindowState& state) {
    state.documentURL.reset();
    state.projectURL.reset();
    state.projectBookmark.reset();
    state.projectDirty.reset();
    state.projectDocumentDigest.reset();
    state.droppedInputByteCount.reset();
    state.keptInput.reset();
}

} // namespace

QString documentFileName() {
    return QStringLiteral("document.json");
}
QString packageExtension() {
    return QStringLiteral("Kestrum");
}
QString projectType() {
    return QStringLiteral("org.kestrum.kestrum.project");
}
QString jqFilterType() {
    return QStringLiteral("org.jqlang.jq-filter");
}

bool isProjectPath(const QString& path) {
    return QFileInfo(withoutTrailingSlashes(path))
               .suffix()
               .compare(packageExtension(), Qt::CaseInsensitive) == 0;
}

std::optional<QString> projectPackagePath(const QString& path) {
    const QFileInfo info(withoutTrailingSlashes(path));
    if (isProjectPath(info.absoluteFilePath()))
        return info.absoluteFilePath();
    if (info.fileName() == documentFileName() && isProjectPath(info.absolutePath()))
        return info.absolutePath();
    return std::nullopt;
}

bool isSameProject(const QUrl& a, const QUrl& b) {
    if (!a.isLocalFile() || !b.isLocalFile())
        return a == b;
    return isSameFile(packagePath(a), packagePath(b));
}

QString ProjectError::description() const {
    switch (code) {
    case Code::newerFormat:
        return QStringLiteral("This project was saved by a newer version of Kestrum (format %1). Update "
                              "Kestrum to open it.")
            .arg(version);
    case Code::corrupt:
        break;
    }
    return QStringLiteral("The project's contents could not be read.");
}

QString ReadResult::errorDescription() const {
    if (const auto* file = std::get_if<FileError>(&error))
        return file->description();
    if (const auto* project = std::get_if<ProjectError>(&error))
        return project->description();
    return {};
}

QString shownPackageName(const QUrl& package) {
    return readableFileName(packagePath(package));
}

QString documentPath(const QUrl& package) {
    return packagePath(package) + QLatin1Char('/') + documentFileName();
}

QString contentsDigest(QByteArrayView bytes) {
    return QString::fromLatin1(QCryptographicHash::hash(bytes, QCryptographicHash::Blake2b_256).toHex());
}

ReadResult readProject(const QUrl& package) {
    QByteArray bytes;
    if (const std::optional<FileReadFailure> failure =
            readRegularFile(documentPath(package), storedFileLimit, bytes))
        return {std::nullopt, FileError{failure->message}};
    ReadResult read = decodeProject(bytes);
    if (read.state)
        read.state->projectDocumentDigest = contentsDigest(bytes);
    return read;
}

ReadResult decodeProject(const QByteArray& bytes) {
    const ProjectError corrupt{ProjectError::Code::corrupt, 0};
    QJsonParseError parseError{};
    const QJsonDocument document = QJsonDocument::fromJson(bytes, &parseError);
    if (parseError.error != QJsonParseError::NoError || !document.isObject())
        return {std::nullopt, corrupt};
    const QJsonObject object = document.object();

    // The version is looked at before anything else, so a newer project always says so.
    const QJsonValue versionValue = object.value(kFormatVersionKey);
    qint64 version = kFormatVersion;
    if (!versionValue.isUndefined() && !versionValue.isNull()) {
        const double number = versionValue.toDouble();
        if (!versionValue.isDouble() || number != std::trunc(number) || std::abs(number) > 9.0e15)
            return {std::nullopt, corrupt};
        version = qint64(number);
    }
    if (version > kFormatVersion)
        return {std::nullopt, ProjectError{ProjectError::Code::newerFormat, version}};
    if (!versionValue.isDouble())
        return {std::nullopt, corrupt};

    std::optional<WindowState> state = WindowState::fromJson(object.value(kStateKey));
    if (!state)
        return {std::nullopt, corrupt};
    dropSessionFields(*state);
    return {std::move(state), std::monostate{}};
}

WindowState projectState(const WindowModel& model) {
    WindowState state = SessionManager::snapshotState(model);
    dropSessionFields(state);
    return state;
}

namespace {

// The bytes of a project's document holding `state` (without its location fields).
QByteArray encodeProject(const WindowState& state) {
    return QJsonDocument(QJsonObject{{kFormatVersionKey, kFormatVersion}, {kStateKey, state.toJson()}})
        .toJson(QJsonDocument::Indented);
}

} // namespace

std::optional<QString> writeProject(const WindowModel& model, const QUrl& package,
                                    ProjectPackage::Existing existing, QString* writtenDigest) {
    const QString target = packagePath(package);
    if (target.isEmpty())
        return QStringLiteral("The project location is not a local folder.");
    const QByteArray bytes = encodeProject(projectState(model));
    std::optional<QString> error = ProjectPackage::write(target, documentFileName(), bytes, existing);
    if (!error && writtenDigest)
        *writtenDigest = contentsDigest(bytes);
    return error;
}

namespace {

// The outermost of the folders on the way to `path` (not `path` itself) that is a package.
std::optional<QString> outermostPackageAbove(const QString& path) {
    const QStringList parts = path.split(QLatin1Char('/'), Qt::SkipEmptyParts);
    QString folder;
    for (qsizetype i = 0; i + 1 < parts.size(); ++i) {
        folder += QLatin1Char('/') + parts.at(i);
        if (isProjectPath(folder))
            return folder;
    }
    return std::nullopt;
}

// The package that holds `path`, however it is spelled: as the file system has the part of the
// path that is there (links and ".." resolved), else as it is written.
std::optional<QString> enclosingPackage(const QString& path) {
    const QFileInfo typed(path);
    QString rest = typed.fileName();
    QFileInfo existing(typed.absolutePath());
    while (!existing.exists() && !existing.isRoot()) {
        rest = existing.fileName() + QLatin1Char('/') + rest;
        existing = QFileInfo(existing.absolutePath());
    }
    const QString canonical = existing.canonicalFilePath();
    if (!canonical.isEmpty())
        if (std::optional<QString> package =
                outermostPackageAbove(QDir::cleanPath(canonical + QLatin1Char('/') + rest)))
            return package;
    return outermostPackageAbove(QDir::cleanPath(typed.absoluteFilePath()));
}

} // namespace

QString savedPackagePath(const QString& chosenPath) {
    const QString path = withoutTrailingSlashes(chosenPath);
    // A place inside a package (its document.json, or anything else in it) means that package:
    // a package is never made inside another.
    if (std::optional<QString> package = enclosingPackage(path))
        return *package;
    if (isProjectPath(QDir::cleanPath(path)))
        return QDir::cleanPath(path);
    return path + QLatin1Char('.') + packageExtension();
}

QString proposedProjectName(const WindowModel& model) {
    if (model.projectURL())
        return QFileInfo(packagePath(*model.projectURL())).fileName();
    if (model.documentURL())
        return readablePath(QFileInfo(model.documentURL()->toLocalFile()).completeBaseName()) +
               QLatin1Char('.') + packageExtension();
    return QStringLiteral("Untitled.") + packageExtension();
}

namespace {

// What a save to `packagePath` accepts there: the window's own project, saved again where it
// is, keeps the files the user put into it; any other place may hold only a project's own files.
ProjectPackage::Existing acceptedThere(const WindowModel& model, const QString& packagePath) {
    return model.projectURL() && isSameProject(*model.projectURL(), QUrl::fromLocalFile(packagePath))
               ? ProjectPackage::Existing::otherFilesKept
               : ProjectPackage::Existing::ownFilesOnly;
}

} // namespace

std::optional<QString> saveAsRefusal(const WindowModel& model, const QString& packagePath) {
    // Two windows on one project would each save over the other's work: the one that has it
    // keeps it, and nothing there is touched.
    const std::optional<QUrl> holder =
        presenter() ? presenter()->projectOpenElsewhere(model, packagePath) : std::nullopt;
    if (holder) {
        const QString typed = readableFileName(packagePath);
        const QString held = readableFileName(ProjectDocument::packagePath(*holder));
        // Reached through a link, the place is named as the other window has it.
        const QString place = typed == held ? QStringLiteral("“%1”").arg(typed)
                                            : QStringLiteral("“%1” (the project “%2”)").arg(typed, held);
        return QStringLiteral("%1 is open in another window. Close it there, or save this window under "
                              "another name.")
            .arg(place);
    }
    return ProjectPackage::refusal(packagePath, documentFileName(), acceptedThere(model, packagePath));
}

namespace {

// What a save expects to find as the package's document before it writes: the document this
// window read or last wrote (by its digest), no document at all, or, for a window that does not
// know which document it came from, one that holds what the window held when it was clean.
struct Expected {
    enum class Kind { digest, nothing, unknown, anything };
    Kind kind = Kind::anything;
    QString digest;
};

// What the write on the pool came to.
struct WriteOutcome {
    enum class Kind { written, changedOnDisk, failed };
    Kind kind = Kind::failed;
    // written: the digest of the document written; changedOnDisk: the digest of the document
    // found there (empty when there is none); failed: the digest of the document the write had
    // put in place before what followed failed (empty when it put none there).
    QString digest;
    bool gone = false;
    QString error;
};

// One save of one window, from the taking of its state to the outcome taken into the window.
struct SaveRun {
    QPointer<WindowModel> model;
    QUuid modelID;
    QUrl url;
    ProjectPackage::Existing existing = ProjectPackage::Existing::otherFilesKept;
    bool isSaveAs = false;
    SaveDone done;
    Expected expected;
    // The window's edit count when its state was taken: an edit after it keeps the window edited.
    quint64 editsAtTake = 0;
    QFuture<WriteOutcome> write;
    // Which write the run is at: a write's outcome that reaches the main thread after a later one
    // started (or after the quit took it directly) is passed over.
    quint64 writeNumber = 0;
    bool applied = false;
};

// One job in a window's line: a save, or an action that waits for the saves before it.
struct Job {
    enum class Kind { save, afterSaves };
    Kind kind = Kind::save;
    std::function<void()> run;
};

void applyOutcome(const std::shared_ptr<SaveRun>& run, const WriteOutcome& outcome);

// The project saves of every window and what a quit does with them, on the main thread. The
// jobs of one window (its saves, and actions that wait for them, such as a close) run one after
// another in its line.
class SaveLines {
public:
    // Where a quit stands.
    enum class Quit {
        // No quit: every job runs in its turn, and a save asks what it must.
        none,
        // A quit the user asked for waits for the saves asked so far: they run and ask as ever,
        // while an action queued behind them waits for the quit's outcome (it runs when the quit
        // is called off, and the program's end makes it moot).
        waiting,
        // The program ends: no job that waits starts, and the writes under way are taken into
        // their windows without a question.
        ending,
    };

    static SaveLines& shared() {
        static SaveLines lines;
        return lines;
    }

    Quit quit() const { return m_quit; }
    bool contains(const QUuid& id) const { return m_lines.contains(id); }

    void enqueue(const QUuid& id, Job job) {
        Line& line = m_lines[id];
        if (line.running || !line.waiting.isEmpty()) {
            line.waiting.append(std::move(job));
            return;
        }
        line.running = true;
        job.run();
    }

    // The running job of the window `id` has ended: the next one starts, unless the quit holds it.
    void finishJob(const QUuid& id) {
        const auto found = m_lines.find(id);
        if (found == m_lines.end())
            return;
        found->running = false;
        if (found->waiting.isEmpty())
            m_lines.erase(found);
        else if (!isHeld(*found))
            return startNext(found);
        tellIfSettled();
    }

    bool hasRunningJobs() const {
        return std::any_of(m_lines.begin(), m_lines.end(), [](const Line& line) { return line.running; });
    }

    // `settled` runs once no job runs (at once when none does).
    void whenSettled(std::function<void()> settled) {
        m_whenSettled.append(std::move(settled));
        tellIfSettled();
    }

    void beginQuitWait() { m_quit = Quit::waiting; }

    // The quit was called off: the actions it held run in their turn.
    void resume() {
        m_quit = Quit::none;
        for (const QUuid& id : m_lines.keys()) {
            const auto found = m_lines.find(id);
            if (found != m_lines.end() && !found->running && !found->waiting.isEmpty())
                startNext(found);
        }
    }

    // The program ends: what waits is dropped, and the writes under way end and reach their
    // windows.
    void finishForEnd() {
        m_quit = Quit::ending;
        for (Line& line : m_lines)
            line.waiting.clear();
        while (!m_writes.isEmpty()) {
            const std::shared_ptr<SaveRun> run = m_writes.constFirst();
            run->write.waitForFinished();
            applyOutcome(run, run->write.result());
        }
        m_quit = Quit::none;
    }

    void addWrite(const std::shared_ptr<SaveRun>& run) { m_writes.append(run); }
    void removeWrite(const std::shared_ptr<SaveRun>& run) { m_writes.removeAll(run); }

private:
    struct Line {
        bool running = false;
        QList<Job> waiting;
    };

    bool isHeld(const Line& line) const {
        return m_quit == Quit::waiting && line.waiting.constFirst().kind == Job::Kind::afterSaves;
    }

    void startNext(QHash<QUuid, Line>::iterator line) {
        Job next = line->waiting.takeFirst();
        line->running = true;
        next.run();
    }

    void tellIfSettled() {
        if (hasRunningJobs())
            return;
        for (const std::function<void()>& settled : std::exchange(m_whenSettled, {}))
            settled();
    }

    Quit m_quit = Quit::none;
    QHash<QUuid, Line> m_lines;
    QList<std::function<void()>> m_whenSettled;
    // The writes on the pool, which the program's end waits for.
    QList<std::shared_ptr<SaveRun>> m_writes;
};

SaveLines& lines() {
    return SaveLines::shared();
}

void finishRun(const std::shared_ptr<SaveRun>& run, bool saved) {
    if (run->done)
        run->done(saved);
    lines().finishJob(run->modelID);
}

// Whether the program is on its way out, where no save asks anything.
bool isEnding() {
    return lines().quit() == SaveLines::Quit::ending;
}

bool matchesExpected(const QByteArray& bytes, const Expected& expected, const WindowState& taken) {
    switch (expected.kind) {
    case Expected::Kind::anything:
        return true;
    case Expected::Kind::nothing:
        return false;
    case Expected::Kind::digest:
        return contentsDigest(bytes) == expected.digest;
    case Expected::Kind::unknown:
        break;
    }
    // Nothing to compare with but the window itself: a document holding what the window holds
    // (where it stands and its output aside) has nothing the save would lose.
    ReadResult read = decodeProject(bytes);
    if (!read.state)
        return false;
    WindowState found = std::move(*read.state);
    WindowState held = taken;
    found.frame = held.frame;
    found.outputText = held.outputText;
    found.isError = held.isError;
    return found == held;
}

// How the document in the package open at `package` (-1: there is no package) stands against
// what the save expects: nothing when it may be replaced, else the change found.
std::optional<WriteOutcome> changeFound(int package, const Expected& expected, const WindowState& taken) {
    if (expected.kind == Expected::Kind::anything)
        return std::nullopt;
    const QByteArray name = QFile::encodeName(documentFileName());
    struct stat entry {};
    if (package < 0 || ::fstatat(package, name.constData(), &entry, AT_SYMLINK_NOFOLLOW) != 0) {
        // Nothing there to lose, unless this window read a document there. Any other failure to
        // look is the write's to report.
        if ((package < 0 || errno == ENOENT || errno == ENOTDIR) && expected.kind == Expected::Kind::digest)
            return WriteOutcome{WriteOutcome::Kind::changedOnDisk, QString(), true, {}};
        return std::nullopt;
    }
    // A folder in the document's place fails the write with its own reason.
    if (S_ISDIR(entry.st_mode))
        return std::nullopt;
    QByteArray bytes;
    if (const std::optional<FileReadFailure> failure =
            readRegularFileAt(package, documentFileName(), storedFileLimit, bytes))
        return WriteOutcome{WriteOutcome::Kind::changedOnDisk, QString(), false, failure->message};
    if (!matchesExpected(bytes, expected, taken))
        return WriteOutcome{WriteOutcome::Kind::changedOnDisk, contentsDigest(bytes), false, {}};
    return std::nullopt;
}

// On the pool: the document is built, the package's document compared with what the save
// expects, and, when it matches, replaced; compared again right before it is replaced, since a
// large document takes its time to write.
WriteOutcome writeOnPool(SessionManager::TakenState taken, const QString& target,
                         ProjectPackage::Existing existing, const Expected& expected) {
    if (taken.inputUtf8)
        taken.state.jsonInput = utf8Text(taken.inputUtf8());
    WindowState& state = taken.state;
    dropSessionFields(state);

    {
        // A package that cannot be opened is looked at as no package; the write says why.
        const FileDescriptor package(
            ::open(QFile::encodeName(target).constData(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
        const bool absent = !package.isOpen() && (errno == ENOENT || errno == ENOTDIR);
        if (package.isOpen() || absent)
            if (std::optional<WriteOutcome> change = changeFound(package.get(), expected, state))
                return *change;
    }
    const QByteArray bytes = encodeProject(state);
    std::optional<WriteOutcome> changedMeanwhile;
    // The reason given back is never shown: the change found is what the window is told.
    const ProjectPackage::ReplaceCheck stillExpected = [&](int package) -> std::optional<QString> {
        changedMeanwhile = changeFound(package, expected, state);
        return changedMeanwhile ? std::optional<QString>(QStringLiteral("changed on disk")) : std::nullopt;
    };
    bool replaced = false;
    if (std::optional<QString> error =
            ProjectPackage::write(target, documentFileName(), bytes, existing, stillExpected, &replaced)) {
        if (changedMeanwhile)
            return *changedMeanwhile;
        return {WriteOutcome::Kind::failed, replaced ? contentsDigest(bytes) : QString(), false, *error};
    }
    return {WriteOutcome::Kind::written, contentsDigest(bytes), false, {}};
}

void startWrite(const std::shared_ptr<SaveRun>& run) {
    WindowModel& model = *run->model;
    SessionManager::TakenState taken = SessionManager::takeState(model);
    run->editsAtTake = model.projectEditCount();
    run->applied = false;
    const quint64 number = ++run->writeNumber;
    // The outcome comes back through MainThreadReturn, not a continuation of the future: Qt 6.4's
    // QFuture::then can deadlock the main thread when the task ends while it is attached. The
    // future stays for the program's end, which waits for it.
    const MainThreadReturn<QCoreApplication> back(QCoreApplication::instance());
    const std::weak_ptr<SaveRun> weak = run;
    run->write =
        QtConcurrent::run(&ThreadPools::utilityPool(),
                          [taken = std::move(taken), target = packagePath(run->url), existing = run->existing,
                           expected = run->expected, back, weak, number]() mutable {
                              WriteOutcome outcome =
                                  writeOnPool(std::move(taken), target, existing, expected);
                              back.deliver([weak, number, outcome](QCoreApplication&) {
                                  const std::shared_ptr<SaveRun> alive = weak.lock();
                                  if (alive && alive->writeNumber == number)
                                      applyOutcome(alive, outcome);
                              });
                              return outcome;
                          });
    lines().addWrite(run);
}

void continueAsSaveAs(const std::shared_ptr<SaveRun>& run);

// The package changed on disk since this window read or wrote it: the user chooses.
void askAboutChange(const std::shared_ptr<SaveRun>& run, const WriteOutcome& outcome) {
    ProjectPresenter* shown = presenter();
    if (!shown || isEnding())
        return finishRun(run, false);
    const QString name = shownPackageName(run->url);
    QString reason;
    if (outcome.gone)
        reason =
            QStringLiteral("Its document was removed or moved away since this window read or last saved it. "
                           "Saving makes it again.");
    else if (!outcome.error.isEmpty())
        reason =
            QStringLiteral("Its document can no longer be read (%1), so Kestrum cannot tell what replacing "
                           "it would lose.")
                .arg(outcome.error);
    else if (run->expected.kind == Expected::Kind::unknown)
        reason =
            QStringLiteral("This window comes from an earlier session that did not note which version of "
                           "the project it was made from, and the project on disk holds something else. "
                           "Replacing it may lose changes made there.");
    else
        reason =
            QStringLiteral("It was changed on disk (by another program or window) since this window read or "
                           "last saved it. Replacing it loses those changes.");
    const ProjectPresenter::ChangedProjectChoice choice = shown->askAboutChangedProject(
        *run->model, QStringLiteral("The project “%1” has changed on disk.").arg(name), reason, outcome.gone);
    if (!run->model)
        return finishRun(run, false);
    switch (choice) {
    case ProjectPresenter::ChangedProjectChoice::replace:
        // Replaced as the user saw it: a change after the question asks again.
        run->expected = outcome.gone || !outcome.error.isEmpty()
                            ? Expected{outcome.gone ? Expected::Kind::nothing : Expected::Kind::anything, {}}
                            : Expected{Expected::Kind::digest, outcome.digest};
        return startWrite(run);
    case ProjectPresenter::ChangedProjectChoice::saveElsewhere:
        return continueAsSaveAs(run);
    case ProjectPresenter::ChangedProjectChoice::cancel:
        break;
    }
    finishRun(run, false);
}

void applyOutcome(const std::shared_ptr<SaveRun>& run, const WriteOutcome& outcome) {
    if (run->applied)
        return;
    run->applied = true;
    lines().removeWrite(run);
    WindowModel* model = run->model;
    if (!model)
        return finishRun(run, outcome.kind == WriteOutcome::Kind::written);
    switch (outcome.kind) {
    case WriteOutcome::Kind::written: {
        if (run->isSaveAs) {
            model->setProjectURL(run->url);
            model->updateWindowTitle();
            // Without a sandbox the path is the project's location; no bookmark is made.
            model->setProjectBookmark(std::nullopt);
        }
        model->setProjectDocumentDigest(outcome.digest);
        // An edit made while the save ran is not in the package: the window stays edited.
        model->setProjectDirty(model->projectEditCount() != run->editsAtTake);
        // The session follows at once. Until its write is done, the session's copy of this
        // window names the document it was made from, and a launch after a crash takes the
        // newer package.
        SessionManager::shared().saveSessionInBackground();
        if (run->isSaveAs && recentDocumentRecorder())
            recentDocumentRecorder()(run->url);
        return finishRun(run, true);
    }
    case WriteOutcome::Kind::changedOnDisk:
        return askAboutChange(run, outcome);
    case WriteOutcome::Kind::failed:
        break;
    }
    // The document took its place before the failure (its folder could not be synced): the
    // window knows it as its own, so the next save does not take it for a change made elsewhere.
    if (!outcome.digest.isEmpty() && !run->isSaveAs)
        model->setProjectDocumentDigest(outcome.digest);
    ProjectPresenter* shown = presenter();
    if (!shown || isEnding())
        return finishRun(run, false);
    if (run->isSaveAs) {
        shown->showProjectAlert(*model, QStringLiteral("The project could not be saved."), outcome.error);
        return finishRun(run, false);
    }
    // The user learns why before any panel asks for another place.
    if (!shown->askToSaveElsewhere(
            *model, QStringLiteral("The project “%1” could not be saved.").arg(shownPackageName(run->url)),
            outcome.error) ||
        !run->model)
        return finishRun(run, false);
    continueAsSaveAs(run);
}

// The panel, then the write to the place chosen.
void continueAsSaveAs(const std::shared_ptr<SaveRun>& run) {
    ProjectPresenter* shown = presenter();
    if (!shown || !run->model)
        return finishRun(run, false);
    WindowModel& model = *run->model;
    std::optional<QString> folder;
    if (model.projectURL())
        folder = QFileInfo(packagePath(*model.projectURL())).absolutePath();
    std::optional<QString> chosen = shown->chooseProjectLocation(model, folder, proposedProjectName(model));
    if (!run->model || !chosen || chosen->isEmpty())
        return finishRun(run, false);

    const QUrl url = QUrl::fromLocalFile(savedPackagePath(*chosen));
    const QString target = packagePath(url);
    // The place may have changed since the panel looked at it.
    if (const std::optional<QString> error = saveAsRefusal(model, target)) {
        shown->showProjectAlert(model, QStringLiteral("The project could not be saved."), *error);
        return finishRun(run, false);
    }
    run->url = url;
    run->isSaveAs = true;
    run->existing = acceptedThere(model, target);
    // The user chose this place, and was asked before anything there is replaced.
    run->expected = Expected{};
    startWrite(run);
}

std::shared_ptr<SaveRun> makeRun(WindowModel& model, SaveDone done) {
    auto run = std::make_shared<SaveRun>();
    run->model = &model;
    run->modelID = model.id();
    run->done = std::move(done);
    return run;
}

// Save: to the window's own project, where it expects what it read or last wrote.
void startSave(const std::shared_ptr<SaveRun>& run) {
    if (!run->model)
        return finishRun(run, false);
    WindowModel& current = *run->model;
    if (!current.projectURL())
        return continueAsSaveAs(run);
    run->url = *current.projectURL();
    run->existing = ProjectPackage::Existing::otherFilesKept;
    // What this window read or last wrote there; a window that does not know it compares with
    // what it holds.
    const std::optional<QString>& digest = current.projectDocumentDigest();
    run->expected = digest && !digest->isEmpty() ? Expected{Expected::Kind::digest, *digest}
                                                 : Expected{Expected::Kind::unknown, {}};
    startWrite(run);
}

} // namespace

void runProjectSavePanel(WindowModel& model, SaveDone done) {
    if (!presenter()) {
        if (done)
            done(false);
        return;
    }
    const std::shared_ptr<SaveRun> run = makeRun(model, std::move(done));
    lines().enqueue(run->modelID, {Job::Kind::save, [run] { continueAsSaveAs(run); }});
}

void saveWindowProject(WindowModel& model, SaveDone done) {
    const std::shared_ptr<SaveRun> run = makeRun(model, std::move(done));
    lines().enqueue(run->modelID, {Job::Kind::save, [run] { startSave(run); }});
}

bool isSaving(const WindowModel& model) {
    return lines().contains(model.id());
}

void afterSaves(const WindowModel& model, std::function<void()> action) {
    const QUuid id = model.id();
    if (!isSaving(model))
        return action();
    // Taken off the line before it runs, so that what it does (a close that saves again) finds
    // the saves ended.
    lines().enqueue(id, {Job::Kind::afterSaves, [id, action = std::move(action)] {
                             lines().finishJob(id);
                             action();
                         }});
}

void holdForQuit(std::function<void()> settled) {
    lines().beginQuitWait();
    lines().whenSettled(std::move(settled));
}

void resumeAfterCancelledQuit() {
    lines().resume();
}

void finishRunningSaves() {
    lines().finishForEnd();
}

void setRecentDocumentRecorder(std::function<void(const QUrl&)> recorder) {
    recentDocumentRecorder() = std::move(recorder);
}

void setPresenter(ProjectPresenter* presenter) {
    presenterSlot() = presenter;
}

ProjectPresenter* presenter() {
    return presenterSlot();
}

} // namespace ProjectDocument
