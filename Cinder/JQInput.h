#pragma once

#include <QByteArray>
#include <QString>

// What a run reads: a local file, or text. Text is kept as UTF-8 so that a large input
// already held as UTF-8 reaches the engine without another conversion.
class JQInput {
public:
    enum class Kind { file, text };

    static JQInput file(const QString& path) { return JQInput(Kind::file, path, {}); }
    static JQInput text(const QString& text) { return JQInput(Kind::text, {}, text.toUtf8()); }
    static JQInput utf8Text(const QByteArray& utf8) { return JQInput(Kind::text, {}, utf8); }
    // The text of a read-only file mapping (MappedFile) with kSimdjsonPadding readable bytes
    // after it: read in place, and pages already read may go back to the system.
    static JQInput mappedText(const QByteArray& utf8) {
        JQInput input(Kind::text, {}, utf8);
        input.m_mapped = true;
        return input;
    }

    Kind kind() const { return m_kind; }
    const QString& filePath() const { return m_path; }
    const QByteArray& utf8() const { return m_utf8; }
    bool isMapped() const { return m_mapped; }

private:
    JQInput(Kind kind, QString path, QByteArray utf8)
        : m_kind(kind), m_path(std::move(path)), m_utf8(std::move(utf8)) {}

    Kind m_kind;
    QString m_path;
    QByteArray m_utf8;
    bool m_mapped = false;
};
