#include "Kestrum/Model/ProjectDocument.h"

#include "Groundwork/FileRead.h"
#include "Groundwork/NativePath.h"
#include "Kestrum/Model/ProjectPackage.h"
#include "Kestrum/Model/SessionManager.h"
#include "Kestrum/Model/WindowModel.h"

#include <QCryptographicHash>
#include <QFileInfo>
#include <QJsonDocument>
#include <QJsonObject>

#include <cmath>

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
    state->documentURL.reset();
    state->projectURL.reset();
    state->projectBookmark.reset();
    state->projectDirty.reset();
    state->projectDocumentDigest.reset();
    state->droppedInputByteCount.reset();
    return {std::move(state), std::monostate{}};
}

WindowState projectState(const WindowModel& model) {
    WindowState state = SessionManager::snapshotState(model);
    state.documentURL.reset();
    state.projectURL.reset();
    state.projectBookmark.reset();
    state.projectDirty.reset();
    state.projectDocumentDigest.reset();
    state.droppedInputByteCount.reset();
    return state;
}

std::optional<QString> writeProject(const WindowModel& model, const QUrl& package,
                                    ProjectPackage::Existing existing, QString* writtenDigest) {
    const QString target = packagePath(package);
    if (target.isEmpty())
        return QStringLiteral("The project location is not a local folder.");
    const QByteArray bytes = QJsonDocument(QJsonObject{{kFormatVersionKey, kFormatVersion},
                                                       {kStateKey, projectState(model).toJson()}})
                                 .toJson(QJsonDocument::Indented);
    std::optional<QString> error = ProjectPackage::write(target, documentFileName(), bytes, existing);
    if (!error && writtenDigest)
        *writtenDigest = contentsDigest(bytes);
    return error;
}

QString savedPackagePath(const QString& chosenPath) {
    const QString path = withoutTrailingSlashes(chosenPath);
    if (isProjectPath(path))
        return path;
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

bool runProjectSavePanel(WindowModel& model) {
    ProjectPresenter* shown = presenter();
    if (!shown)
        return false;
    std::optional<QString> folder;
    if (model.projectURL())
        folder = QFileInfo(packagePath(*model.projectURL())).absolutePath();
    std::optional<QString> chosen = shown->chooseProjectLocation(model, folder, proposedProjectName(model));
    if (!chosen || chosen->isEmpty())
        return false;

    const QUrl url = QUrl::fromLocalFile(savedPackagePath(*chosen));
    const QString target = packagePath(url);
    // The place may have changed since the panel looked at it.
    std::optional<QString> error = saveAsRefusal(model, target);
    QString digest;
    if (!error)
        error = writeProject(model, url, acceptedThere(model, target), &digest);
    if (error) {
        shown->showProjectAlert(model, QStringLiteral("The project could not be saved."), *error);
        return false;
    }
    model.setProjectURL(url);
    model.setProjectDocumentDigest(digest);
    model.updateWindowTitle();
    // Without a sandbox the path is the project's location; no bookmark is made.
    model.setProjectBookmark(std::nullopt);
    model.setProjectDirty(false);
    // The session follows at once. Until its write is done, the session's copy of this window
    // names the document it was made from, and a launch after a crash takes the newer package.
    SessionManager::shared().saveSessionInBackground();
    if (recentDocumentRecorder())
        recentDocumentRecorder()(url);
    return true;
}

bool saveWindowProject(WindowModel& model) {
    if (!model.projectURL())
        return runProjectSavePanel(model);
    QString digest;
    if (const std::optional<QString> error =
            writeProject(model, *model.projectURL(), ProjectPackage::Existing::otherFilesKept, &digest)) {
        // The user learns why before any panel asks for another place.
        ProjectPresenter* shown = presenter();
        if (!shown || !shown->askToSaveElsewhere(model,
                                                 QStringLiteral("The project “%1” could not be saved.")
                                                     .arg(readableFileName(packagePath(*model.projectURL()))),
                                                 *error))
            return false;
        return runProjectSavePanel(model);
    }
    model.setProjectDocumentDigest(digest);
    model.setProjectDirty(false);
    SessionManager::shared().saveSessionInBackground();
    return true;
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
