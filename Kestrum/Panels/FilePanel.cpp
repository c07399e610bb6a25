#include "Kestrum/Panels/FilePanel.h"

#include "Groundwork/NativePath.h"
#include "GroundworkUI/Alert.h"
#include "Kestrum/Model/ProjectDocument.h"
#include "Kestrum/Platform/PreferenceStore.h"

#include <QDir>
#include <QFileDialog>
#include <QFileInfo>
#include <QFileSystemModel>
#include <QRegularExpression>
#include <QSortFilterProxyModel>

#include <algorithm>

namespace {

const QString kFolderKey = QStringLiteral("lastFilePanelFolder");

// The program's file panel. With a saved-path rule, accepting a name asks about replacing the
// path that will be written, which can differ from the name typed. An open panel that opens
// projects takes a project's folder as the choice instead of walking into it.
class ChoicePanel final : public QFileDialog {
    Q_OBJECT

public:
    ChoicePanel(QWidget* parent, const QString& title, std::function<QString(const QString&)> savedPath,
                std::function<bool(const QString&)> refusesPath, bool opensProjects)
        : QFileDialog(parent, title), m_savedPath(std::move(savedPath)),
          m_refusesPath(std::move(refusesPath)), m_opensProjects(opensProjects) {
        // A double-click (or Return) on a folder in the list enters it without asking accept().
        connect(this, &QFileDialog::directoryEntered, this, [this](const QString& folder) {
            if (const std::optional<QString> package = chosenPackage(folder)) {
                setDirectory(QFileInfo(*package).absolutePath());
                finish(*package);
            }
        });
    }

    // The path chosen once the panel was accepted.
    QString chosen() const {
        if (!m_chosen.isEmpty())
            return m_chosen;
        // The chosen name's bytes are kept when they are not UTF-8.
        const QList<QUrl> urls = selectedUrls();
        return urls.isEmpty() ? QString() : localPathOfUrl(urls.constFirst());
    }

    void accept() override {
        const QStringList typed = selectedFiles();
        if (!typed.isEmpty())
            if (const std::optional<QString> package = chosenPackage(typed.constFirst()))
                return finish(*package);
        if (!m_savedPath || acceptMode() != AcceptSave || typed.isEmpty())
            return QFileDialog::accept();
        const QFileInfo typedInfo(typed.constFirst());
        const QString path = m_savedPath(typedInfo.absoluteFilePath());
        // A folder typed to go into it, not a name the saver would write (slashes typed after
        // the name do not make it another one).
        if (typedInfo.isDir() && QDir::cleanPath(path) != QDir::cleanPath(typedInfo.absoluteFilePath()))
            return QFileDialog::accept();
        const QFileInfo pathInfo(path);
        // Nothing to replace there, or nothing that will be replaced.
        if ((!pathInfo.exists() && !pathInfo.isSymLink()) || (m_refusesPath && m_refusesPath(path)))
            return finish(path);
        showAlert(
            this,
            {.windowTitle = windowTitle(),
             .text =
                 QStringLiteral("“%1” already exists. Do you want to replace it?").arg(pathInfo.fileName()),
             .informativeText = {},
             .buttons = {{.text = QStringLiteral("Replace"), .role = QMessageBox::DestructiveRole},
                         {.text = QStringLiteral("Cancel"), .role = QMessageBox::RejectRole}},
             .defaultButton = 1,
             .escapeButton = 1,
             .plainText = true},
            [this, path](int button) {
                if (button == 0)
                    finish(path);
            });
    }

private:
    // The project package a folder chosen is, when the panel opens projects and it is one.
    std::optional<QString> chosenPackage(const QString& path) const {
        if (!m_opensProjects || acceptMode() != AcceptOpen)
            return std::nullopt;
        const QFileInfo info(path);
        if (!info.isDir() || !ProjectDocument::isProjectPath(info.absoluteFilePath()))
            return std::nullopt;
        return info.absoluteFilePath();
    }

    void finish(const QString& path) {
        m_chosen = path;
        QDialog::accept();
    }

    std::function<QString(const QString&)> m_savedPath;
    std::function<bool(const QString&)> m_refusesPath;
    bool m_opensProjects;
    QString m_chosen;
};

// While the panel's first filter is chosen, the panel's own list holds every file, and this
// keeps the folders, the files its patterns match in any letter case (as the panel's own filters
// do) and the files without an extension.
class FirstFilterProxy : public QSortFilterProxyModel {
    Q_OBJECT
public:
    FirstFilterProxy(const QString& filter, QObject* parent) : QSortFilterProxyModel(parent) {
        // "Name (*.a *.b)": the patterns between the last parentheses.
        const qsizetype open = filter.lastIndexOf(QLatin1Char('('));
        const qsizetype close = filter.lastIndexOf(QLatin1Char(')'));
        const QString patterns = open >= 0 && close > open ? filter.mid(open + 1, close - open - 1) : filter;
        for (const QString& pattern : patterns.split(QLatin1Char(' '), Qt::SkipEmptyParts))
            m_patterns.append(QRegularExpression::fromWildcard(pattern, Qt::CaseInsensitive));
    }
    void setActive(bool active) {
        if (active == m_active)
            return;
        m_active = active;
        invalidateFilter();
    }

protected:
    bool filterAcceptsRow(int row, const QModelIndex& parent) const override {
        const auto* files = qobject_cast<const QFileSystemModel*>(sourceModel());
        if (!m_active || !files)
            return true;
        const QModelIndex entry = files->index(row, 0, parent);
        if (files->isDir(entry))
            return true;
        const QString name = files->fileName(entry);
        if (QFileInfo(name).suffix().isEmpty())
            return true;
        return std::any_of(m_patterns.cbegin(), m_patterns.cend(),
                           [&](const QRegularExpression& pattern) { return pattern.match(name).hasMatch(); });
    }

private:
    QList<QRegularExpression> m_patterns;
    bool m_active = false;
};

void showExtensionlessInFirstFilter(QFileDialog& panel, const QString& firstFilter) {
    auto* proxy = new FirstFilterProxy(firstFilter, &panel);
    panel.setProxyModel(proxy);
    auto* files = qobject_cast<QFileSystemModel*>(proxy->sourceModel());
    if (!files)
        return;
    const auto follow = [proxy, files, firstFilter](const QString& chosen) {
        const bool first = chosen == firstFilter;
        // The panel has just given its list the filter's patterns: the proxy filters instead.
        if (first)
            files->setNameFilters({});
        proxy->setActive(first);
    };
    QObject::connect(&panel, &QFileDialog::filterSelected, proxy, follow);
    follow(panel.selectedNameFilter());
}

} // namespace

QString FilePanel::lastFolder() {
    const QString folder = PreferenceStore::open()->value(kFolderKey).toString();
    return !folder.isEmpty() && QFileInfo(folder).isDir() ? folder : QString();
}

void FilePanel::startInLastFolder(QFileDialog& panel) {
    if (const QString folder = lastFolder(); !folder.isEmpty())
        panel.setDirectory(folder);
}

void FilePanel::rememberChoice(const QString& chosenPath) {
    if (chosenPath.isEmpty())
        return;
    // A project is a folder (chosen whole or through its document.json): the panel was in the
    // folder that holds it.
    const QFileInfo chosen(ProjectDocument::projectPackagePath(chosenPath).value_or(chosenPath));
    const QString folder = chosen.absolutePath();
    PreferenceStore::open()->setValue(kFolderKey, folder);
}

std::optional<QString> FilePanel::choose(const Request& request) {
    ChoicePanel panel(dialogParent(request.parent), request.title, request.savedPath, request.refusesPath,
                      request.opensProjects);
    panel.setOption(QFileDialog::DontUseNativeDialog);
    panel.setAcceptMode(request.mode);
    panel.setFileMode(request.mode == QFileDialog::AcceptSave ? QFileDialog::AnyFile
                                                              : QFileDialog::ExistingFile);
    panel.setNameFilters(request.nameFilters);
    if (request.firstFilterShowsExtensionless && !request.nameFilters.isEmpty())
        showExtensionlessInFirstFilter(panel, request.nameFilters.constFirst());
    panel.setDefaultSuffix(request.defaultSuffix);
    if (request.modality)
        panel.setWindowModality(*request.modality);
    if (request.folder)
        panel.setDirectory(*request.folder);
    else
        startInLastFolder(panel);
    if (!request.suggestedName.isEmpty())
        panel.selectFile(request.suggestedName);
    if (panel.exec() != QDialog::Accepted || panel.chosen().isEmpty())
        return std::nullopt;
    const QString chosen = panel.chosen();
    rememberChoice(chosen);
    return chosen;
}

#include "FilePanel.moc"
