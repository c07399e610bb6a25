#include "Kestrum/Panels/FilePanel.h"

#include "Kestrum/Model/ProjectDocument.h"
#include "Kestrum/Platform/PreferenceStore.h"

#include <QFileDialog>
#include <QFileInfo>
#include <QFileSystemModel>
#include <QRegularExpression>
#include <QSortFilterProxyModel>

#include <algorithm>

namespace {

const QString kFolderKey = QStringLiteral("lastFilePanelFolder");

// While the panel's first filter is chosen, the panel's own list holds every file, and this
// keeps the folders, the files its patterns match and the files without an extension.
class FirstFilterProxy : public QSortFilterProxyModel {
    Q_OBJECT
public:
    FirstFilterProxy(const QString& filter, QObject* parent) : QSortFilterProxyModel(parent) {
        // "Name (*.a *.b)": the patterns between the last parentheses.
        const qsizetype open = filter.lastIndexOf(QLatin1Char('('));
        const qsizetype close = filter.lastIndexOf(QLatin1Char(')'));
        const QString patterns = open >= 0 && close > open ? filter.mid(open + 1, close - open - 1) : filter;
        for (const QString& pattern : patterns.split(QLatin1Char(' '), Qt::SkipEmptyParts))
            m_patterns.append(QRegularExpression::fromWildcard(pattern, Qt::CaseSensitive));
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
    QFileDialog panel(request.parent, request.title);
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
    if (panel.exec() != QDialog::Accepted || panel.selectedFiles().isEmpty())
        return std::nullopt;
    const QString chosen = panel.selectedFiles().constFirst();
    rememberChoice(chosen);
    return chosen;
}

#include "FilePanel.moc"
