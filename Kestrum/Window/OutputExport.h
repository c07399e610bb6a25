#pragma once

#include "Kestrum/Language/ShellCommand.h"

#include <QList>
#include <QMimeData>
#include <QString>
#include <QStringList>
#include <QUrl>

#include <optional>

// What an output is saved or dragged out as.
struct OutputExport {
    OutputFormat format;
    QString fileName;               // "output.csv"
    QList<ExportContentType> types; // preferred first
};

// By the filter's last @ format; without one, JSON when the output looks like JSON, else plain text.
OutputExport outputExport(const QString& filterText, const QString& outputText);

// A file dialog's name filters for `types`, in order ("JSON (*.json)", "Plain Text (*.txt)").
QStringList fileDialogFilters(const QList<ExportContentType>& types);

// The output dragged out of the window: the text itself, and a file of the suggested name holding
// `fileText` (what jq writes to a file) that is written into the private temporary folder only
// when a drop target asks for the file.
class OutputDragData final : public QMimeData {
    Q_OBJECT

public:
    OutputDragData(QString text, QString fileName, QString fileText);

    QStringList formats() const override;
    bool hasFormat(const QString& mimeType) const override;
    // The file a drop target was handed, once one asked.
    const std::optional<QUrl>& writtenFile() const { return m_file; }

protected:
    QVariant retrieveData(const QString& mimeType, QMetaType type) const override;

private:
    std::optional<QUrl> fileURL() const;

    const QString m_text;
    const QString m_fileName;
    const QString m_fileText;
    mutable std::optional<QUrl> m_file;
    mutable bool m_writeFailed = false;
};
