#include "Kestrum/Model/TextFile.h"

#include "Groundwork/FileRead.h"

#include <QFileInfo>
#include <QSaveFile>

namespace {

QString displayName(const QString& path) {
    const QString name = QFileInfo(path).fileName();
    return name.isEmpty() ? path : name;
}

} // namespace

TextFileRead readTextFile(const QString& path, qint64 maxBytes) {
    QByteArray bytes;
    if (const std::optional<FileReadFailure> failure = readRegularFile(path, maxBytes, bytes))
        return {{}, failure->message};
    if (!isValidUtf8(bytes))
        return {{},
                QStringLiteral("The file \"%1\" couldn't be opened because it isn't UTF-8 text.")
                    .arg(displayName(path))};
    if (bytes.startsWith("\xEF\xBB\xBF"))
        bytes.remove(0, 3);
    return {std::move(bytes), std::nullopt};
}

std::optional<QString> writeTextFile(const QString& path, const QString& text) {
    QSaveFile file(path);
    const auto failed = [&] {
        return QStringLiteral("The file \"%1\" couldn't be saved: %2")
            .arg(displayName(path), file.errorString());
    };
    // Unbuffered, so a short write shows in write()'s count; buffered, a flush that wrote only
    // part of the text would go unnoticed and the commit would put half a file in place.
    if (!file.open(QIODevice::WriteOnly | QIODevice::Unbuffered))
        return failed();
    const QByteArray utf8 = text.toUtf8();
    if (file.write(utf8) != utf8.size()) {
        const QString error = failed();
        file.cancelWriting();
        return error;
    }
    if (!file.commit())
        return failed();
    return std::nullopt;
}
