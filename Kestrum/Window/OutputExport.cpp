/*
 * Chooses the format and file name an output leaves the window with, and carries the output
 * through a drag. The types found by outputExport also supply the labels and patterns of a file
 * dialog. In a drag, plain text is served straight from memory, while a request for a URI list
 * goes through fileURL, which writes the file on first use. The URL or the failure is kept in
 * mutable members, because Qt asks for the data through const methods.
 */
#include "Kestrum/Window/OutputExport.h"

#include "Groundwork/PrivateTempDir.h"
#include "Kestrum/Model/TextFile.h"

#include <QCoreApplication>
#include <QDir>

namespace {

const QString kUriList = QStringLiteral("text/uri-list");
const QString kPlainText = QStringLiteral("text/plain");

QString typeLabel(const ExportContentType& type) {
    if (type.suffix == QLatin1String("json"))
        return QStringLiteral("JSON");
    if (type.suffix == QLatin1String("csv"))
        return QStringLiteral("Comma-Separated Text");
    if (type.suffix == QLatin1String("tsv"))
        return QStringLiteral("Tab-Separated Text");
    if (type.suffix == QLatin1String("html"))
        return QStringLiteral("HTML");
    if (type.suffix == QLatin1String("sh"))
        return QStringLiteral("Shell Script");
    return QStringLiteral("Plain Text");
}

} // namespace

OutputExport outputExport(const QString& filterText, const QString& outputText) {
    OutputFormat format = OutputFormat::text;
    // A format named in the filter wins, whatever the output looks like; the output is examined
    // only when the filter names none.
    if (const std::optional<OutputFormat> named = outputFormatInFilter(filterText))
        format = *named;
    else if (looksLikeJSON(outputText))
        format = OutputFormat::json;
    QList<ExportContentType> types = exportContentTypes(format);
    // Reads the preferred type before the list is moved into the result, and needs the list to
    // hold at least one: a first suffix of "csv" gives "output.csv".
    const QString fileName = QStringLiteral("output.") + types.constFirst().suffix;
    return {format, fileName, std::move(types)};
}

QStringList fileDialogFilters(const QList<ExportContentType>& types) {
    QStringList filters;
    for (const ExportContentType& type : types)
        filters << QStringLiteral("%1 (*.%2)").arg(typeLabel(type), type.suffix);
    return filters;
}

OutputDragData::OutputDragData(QString text, QString fileName, QString fileText)
    : m_text(std::move(text)), m_fileName(std::move(fileName)), m_fileText(std::move(fileText)) {}

QStringList OutputDragData::formats() const {
    return {kUriList, kPlainText};
}

bool OutputDragData::hasFormat(const QString& mimeType) const {
    return mimeType == kUriList || mimeType == kPlainText;
}

QVariant OutputDragData::retrieveData(const QString& mimeType, QMetaType type) const {
    if (mimeType == kPlainText)
        return type.id() == QMetaType::QByteArray ? QVariant(m_text.toUtf8()) : QVariant(m_text);
    if (mimeType != kUriList)
        return {};
    const std::optional<QUrl> file = fileURL();
    if (!file)
        return {};
    // In the text/uri-list format each line ends in CRLF, so the raw bytes need it; other callers
    // get a list of URL values.
    if (type.id() == QMetaType::QByteArray)
        return file->toEncoded() + "\r\n";
    return QVariantList{*file};
}

// Each process writes its dragged files into a folder of its own, where the next drag of the same
// name replaces the last; a drop target has copied the file by then.
std::optional<QUrl> OutputDragData::fileURL() const {
    // A target may ask several times during one drag; the file is written once, and a failed
    // attempt is not repeated.
    if (m_file || m_writeFailed)
        return m_file;
    // Set ahead of the steps that can fail, so each early return leaves the failure recorded; only
    // a finished write clears it.
    m_writeFailed = true;
    const QString privateFolder = privateTempDirectory();
    // With an empty folder the path below would become "/drag-123", at the root of the file
    // system.
    if (privateFolder.isEmpty())
        return std::nullopt;
    const QString folder = privateFolder + QStringLiteral("/drag-%1").arg(QCoreApplication::applicationPid());
    if (!QDir().mkpath(folder))
        return std::nullopt;
    const QString path = folder + QLatin1Char('/') + m_fileName;
    // A result that tests true means the write failed.
    if (writeTextFile(path, m_fileText))
        return std::nullopt;
    m_writeFailed = false;
    m_file = QUrl::fromLocalFile(path);
    return m_file;
}
