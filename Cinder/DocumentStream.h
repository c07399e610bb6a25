#pragma once

#include "Cinder/JV.h"
#include "Cinder/SimdjsonDocuments.h"

#include <QByteArrayView>
#include <QString>

#include <functional>
#include <memory>
#include <optional>

// The JSON texts of an input handed out one at a time, for a run that keeps no document after
// its pass: parse, run, free, so that memory follows the largest document and not the input.
// Large texts are read by simdjson; whatever it does not vouch for is read by jq's parser from
// the text's start (skipping the documents already handed out), so values and messages stay
// jq's own, line and column numbers included.
class DocumentStream {
public:
    // `data` must outlive the stream. `padded` and `givePagesBack` as for SimdjsonDocumentReader;
    // `fast` chooses simdjson first.
    DocumentStream(const char* data, int size, bool padded, bool givePagesBack, bool fast);

    // Gives the next piece of a text (valid until the next call, less than 2 GB), an empty one at
    // its end; or false with the reason in `failure`.
    using Pieces = std::function<bool(QByteArrayView& piece, QString& failure)>;
    // A text of any size handed over a piece at a time (a file larger than the program holds
    // whole, or a pipe), read by jq's parser: only the document being read and the current
    // piece are held. A document whose text runs past `maxDocumentBytes` ends the stream with
    // a failure before more of it is read.
    DocumentStream(Pieces pieces, qint64 maxDocumentBytes);
    DocumentStream(const DocumentStream&) = delete;
    DocumentStream& operator=(const DocumentStream&) = delete;
    ~DocumentStream();

    // The next document (the caller's reference), or an invalid value without message at the end
    // of the text or at a parse failure.
    jv next();
    // For a text of exactly one document, handed out elsewhere: the stream passes it without
    // reading it again (it ends where the text's last value ends), for lineNumber().
    void passOnlyDocument();
    // The failure that ended the stream ("jq: parse error: " and jq's message, or our own
    // "jq: error: …" for a document too large), if any.
    const std::optional<QString>& failure() const { return m_failure; }
    // The same failure's message alone, as jq's `input` raises it.
    const std::optional<QString>& failureMessage() const { return m_failureMessage; }

    // jq's input_line_number once the last document was handed out (0 before the first): the
    // lines jq has read by then. jq reads a line at a time (a line longer than its buffer in
    // reads of 4091 bytes) and counts the reads that end a line, so a document's number takes in
    // the rest of the line it ends on. A text read by simdjson is read on by jq's parser from
    // the first call on, to know where its documents end.
    qint64 lineNumber();

private:
    // jq's parser for the text, or false with the failure set and the stream ended.
    bool openParser();
    // jq's parser for a whole text, past the documents simdjson handed out; or false with the
    // stream ended.
    bool openTextParser();
    // jq's next value of a whole text (invalid at its end or at jq's failure), which is handed to
    // the parser a piece at a time; nothing when the reading stopped between two pieces for the
    // run's memory (the stream has ended with the reason).
    std::optional<JV> parseNext();
    // Ends the stream for the run's memory: the run was stopped, or its input's values refused.
    void refuse();
    jv nextFromJQ();
    jv nextFromPieces();
    // The end of the text, or jq's parse failure when `value` carries a message.
    jv end(JV value);
    // Where in the text jq's parser stopped at the failure `message` ("... at line L, column C"):
    // jq has read the text up to the end of the line (or read) that holds that byte.
    qint64 failureEnd(const QString& message) const;
    void fail(const QString& message);
    // Counts the lines of jq's reads that begin before `offset`, as far as the bytes at hand
    // (`text`, from offset `textStart`) go; `textIsAll` when no byte comes after them.
    void countReadsBefore(qint64 offset, const char* text, qint64 textStart, qint64 textEnd, bool textIsAll);

    const char* m_data = nullptr;
    int m_size = 0;
    // Whether the text's pages go back to the system once jq's parser has read past them (a
    // mapped file's), and where those given back end.
    bool m_givePagesBack = false;
    const char* m_pagesGivenBack = nullptr;
    Pieces m_pieces;
    qint64 m_maxDocumentBytes = 0;
    // Bytes handed to the parser, and where the document being read begins among them; whether
    // the text's last piece was handed over (for a whole text: the piece that ends it).
    qint64 m_fed = 0;
    qint64 m_documentStart = 0;
    bool m_lastPieceGiven = false;
    // The piece handed to the parser and where it begins in the text.
    QByteArrayView m_piece;
    qint64 m_pieceStart = 0;
    // Where the last document handed out ends in the text; where jq's next read of a line
    // begins, and the lines its reads before ended.
    qint64 m_documentEnd = 0;
    qint64 m_readStart = 0;
    qint64 m_lines = 0;
    std::unique_ptr<SimdjsonDocumentReader> m_reader;
    struct jv_parser* m_parser = nullptr;
    size_t m_handedOut = 0;
    bool m_ended = false;
    std::optional<QString> m_failure;
    std::optional<QString> m_failureMessage;
};
