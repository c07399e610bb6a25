#include "Cinder/DocumentStream.h"
#include "Cinder/RunMemory.h"
#include "Groundwork/FileRead.h"

#include <QLocale>
#include <QRegularExpression>

#include <jv.h>

#include <algorithm>
#include <cstring>

namespace {

// jq reads its input with fgets into a buffer of 4096 bytes, of which it lets fgets fill 4091.
constexpr qint64 kJQReadBytes = 4091;

// How much of a whole text jq's parser is handed at once: between pieces a reading whose run was
// stopped, or whose values were refused, stops. Small values take up to about a hundred times
// their text once built (`[[],[],...`), so a piece builds a few megabytes at most.
constexpr qint64 kJQPieceBytes = qint64(64) << 10;

// How many bytes jq reads on after a read of a long line that ends at `at`, to end on a whole
// UTF-8 character; `text` holds the bytes from `textStart` on.
qint64 missingCharacterBytes(const char* text, qint64 textStart, qint64 at) {
    const auto byte = [&](qint64 offset) { return static_cast<unsigned char>(text[offset - textStart]); };
    qint64 lead = at - 1;
    while (lead >= textStart && lead > at - 4 && (byte(lead) & 0xC0) == 0x80)
        --lead;
    if (lead < textStart)
        return 0;
    const unsigned char first = byte(lead);
    const qint64 length = first >= 0xF8 ? 0 : first >= 0xF0 ? 4 : first >= 0xE0 ? 3 : first >= 0xC0 ? 2 : 1;
    return std::max<qint64>(0, length - (at - lead));
}

// The end of a text that is one document, without the blanks after it.
qint64 endWithoutBlanks(const char* data, qint64 size) {
    while (size > 0 && (data[size - 1] == ' ' || data[size - 1] == '\t' || data[size - 1] == '\n' ||
                        data[size - 1] == '\r'))
        --size;
    return size;
}

} // namespace

DocumentStream::DocumentStream(const char* data, int size, bool padded, bool givePagesBack, bool fast)
    : m_data(data), m_size(size), m_givePagesBack(givePagesBack), m_pagesGivenBack(data) {
    if (!fast)
        return;
    m_reader = std::make_unique<SimdjsonDocumentReader>(data, size_t(size), padded, givePagesBack);
}

DocumentStream::DocumentStream(Pieces pieces, qint64 maxDocumentBytes)
    : m_pieces(std::move(pieces)), m_maxDocumentBytes(maxDocumentBytes) {}

DocumentStream::~DocumentStream() {
    if (m_parser)
        jv_parser_free(m_parser);
}

jv DocumentStream::next() {
    if (m_ended)
        return jv_invalid();
    if (m_pieces)
        return nextFromPieces();
    if (m_reader) {
        jv document = jv_invalid();
        switch (m_reader->next(document)) {
        case SimdjsonDocumentReader::Step::document:
            ++m_handedOut;
            return document;
        case SimdjsonDocumentReader::Step::end:
            m_ended = true;
            m_documentEnd = m_size;
            m_reader.reset();
            return jv_invalid();
        case SimdjsonDocumentReader::Step::declined:
            m_reader.reset();
            // A reading stopped for the run's memory is not done again by jq's parser.
            if (RunMemory::refusesDocumentsHere()) {
                refuse();
                return jv_invalid();
            }
            break;
        }
    }
    return nextFromJQ();
}

void DocumentStream::passOnlyDocument() {
    ++m_handedOut;
    m_ended = true;
    m_documentEnd = endWithoutBlanks(m_data, m_size);
}

bool DocumentStream::openParser() {
    m_parser = jv_parser_new(0);
    if (m_parser)
        return true;
    fail(QStringLiteral("libjq: jv_parser_new failed"));
    m_ended = true;
    return false;
}

bool DocumentStream::openTextParser() {
    if (!openParser())
        return false;
    // The documents simdjson handed out are jq's first values of the same text.
    for (size_t skipped = 0; skipped < m_handedOut; ++skipped) {
        std::optional<JV> value = parseNext();
        if (!value)
            return false;
        if (!value->isValid()) {
            end(std::move(*value));
            return false;
        }
    }
    return true;
}

std::optional<JV> DocumentStream::parseNext() {
    for (;;) {
        JV value(jv_parser_next(m_parser));
        if (value.isValid() || m_lastPieceGiven || jv_invalid_has_msg(value.copy()))
            return value;
        // The parser read all it was handed (inside a document, or between two).
        if (RunMemory::refusesDocumentsHere()) {
            refuse();
            return std::nullopt;
        }
        // jq's parser keeps what it needs of the pieces it read (the token being read): their
        // pages are read again from the file only for a failure's place.
        if (m_givePagesBack)
            m_pagesGivenBack = givePagesBack(m_pagesGivenBack, m_data + m_fed);
        const qint64 size = std::min<qint64>(kJQPieceBytes, m_size - m_fed);
        m_lastPieceGiven = m_fed + size == m_size;
        jv_parser_set_buf(m_parser, m_data + m_fed, int(size), m_lastPieceGiven ? 0 : 1);
        m_fed += size;
    }
}

void DocumentStream::refuse() {
    fail(RunMemory::documentBuilder() ? RunMemory::documentsTooLargeMessage()
                                      : RunMemory::overBudgetMessage());
    m_ended = true;
}

jv DocumentStream::nextFromJQ() {
    if (!m_parser && !openTextParser())
        return jv_invalid();
    std::optional<JV> value = parseNext();
    if (!value)
        return jv_invalid();
    if (!value->isValid())
        return end(std::move(*value));
    m_documentEnd = m_fed - jv_parser_remaining(m_parser);
    return value->release();
}

jv DocumentStream::nextFromPieces() {
    if (!m_parser && !openParser())
        return jv_invalid();
    for (;;) {
        JV value(jv_parser_next(m_parser));
        const qint64 consumed = m_fed - jv_parser_remaining(m_parser);
        // A document (finished, or the parser read the whole piece inside it) may not pass the
        // limit: it is refused before another piece is read.
        if (consumed - m_documentStart > m_maxDocumentBytes) {
            fail(QStringLiteral(
                     "jq: error: a document of the input is larger than %1, more than is held at once")
                     .arg(QLocale::system().formattedDataSize(m_maxDocumentBytes, 1,
                                                              QLocale::DataSizeSIFormat)));
            m_ended = true;
            return jv_invalid();
        }
        if (value.isValid()) {
            m_documentStart = consumed;
            m_documentEnd = consumed;
            return value.release();
        }
        if (m_lastPieceGiven || jv_invalid_has_msg(value.copy()))
            return end(std::move(value));
        // A run stopped (for the budget, or cancelled) reads no further into its document.
        if (RunMemory::refusesDocumentsHere()) {
            refuse();
            return jv_invalid();
        }
        // The piece goes with the next call: the lines in it are counted first.
        countReadsBefore(m_fed, m_piece.data(), m_pieceStart, m_fed, false);
        QByteArrayView piece;
        QString failure;
        m_piece = {};
        m_pieceStart = m_fed;
        if (!m_pieces(piece, failure)) {
            fail(failure);
            m_ended = true;
            return jv_invalid();
        }
        if (piece.isEmpty()) {
            m_lastPieceGiven = true;
            jv_parser_set_buf(m_parser, "", 0, 0);
        } else {
            jv_parser_set_buf(m_parser, piece.data(), int(piece.size()), 1);
            m_piece = piece;
            m_fed += piece.size();
        }
    }
}

jv DocumentStream::end(JV value) {
    m_ended = true;
    m_documentEnd = m_pieces ? m_fed : m_size;
    if (jv_invalid_has_msg(value.copy())) {
        JV message(jv_invalid_get_msg(value.release()));
        const QString text = message.kind() == JV_KIND_STRING ? message.stringText()
                             : message.isValid()              ? message.dump()
                                                              : QStringLiteral("parse error");
        // Worded as jq words a parse failure of its input.
        fail(QStringLiteral("jq: parse error: ") + text);
        if (!m_pieces)
            m_documentEnd = failureEnd(text);
    }
    return jv_invalid();
}

void DocumentStream::fail(const QString& message) {
    m_failure = message;
    // The filter that asks (input) is handed jq's message alone.
    m_failureMessage = message;
    for (const QLatin1String prefix : {QLatin1String("jq: parse error: "), QLatin1String("jq: error: ")})
        if (message.startsWith(prefix))
            m_failureMessage = message.sliced(prefix.size());
}

qint64 DocumentStream::failureEnd(const QString& message) const {
    // A failure found at the text's end ("at EOF") came after jq read all of it.
    static const QRegularExpression place(QStringLiteral(" at line (\\d+), column (\\d+)$"));
    const QRegularExpressionMatch match = place.match(message);
    if (!match.hasMatch() || message.contains(QLatin1String(" at EOF at line ")))
        return m_size;
    // jq's parser counts the line feeds it has scanned, the one it stopped at included, and the
    // bytes since the last of them (0 when it stopped at a line feed); a byte order mark at the
    // start is not scanned.
    qint64 lineFeeds = match.captured(1).toLongLong() - 1;
    const qint64 column = match.captured(2).toLongLong();
    const bool byteOrderMark = m_size >= 3 && std::memcmp(m_data, "\xEF\xBB\xBF", 3) == 0;
    // The offset of the last line feed scanned (or where the scan began, less one).
    qint64 at = byteOrderMark ? 2 : -1;
    while (lineFeeds > 0) {
        const void* next = std::memchr(m_data + at + 1, '\n', size_t(m_size - at - 1));
        if (!next)
            return m_size;
        at = static_cast<const char*>(next) - m_data;
        --lineFeeds;
    }
    return std::min<qint64>(m_size, at + column + 1);
}

qint64 DocumentStream::lineNumber() {
    if (m_reader && m_handedOut > 0) {
        // Where simdjson's last document ends is found by jq's parser, which reads on from there.
        m_reader.reset();
        if (!openTextParser())
            return m_lines;
        m_documentEnd = m_fed - jv_parser_remaining(m_parser);
    }
    if (m_pieces)
        countReadsBefore(m_documentEnd, m_piece.data(), m_pieceStart, m_pieceStart + m_piece.size(),
                         m_lastPieceGiven);
    else
        countReadsBefore(m_documentEnd, m_data, 0, m_size, true);
    return m_lines;
}

void DocumentStream::countReadsBefore(qint64 offset, const char* text, qint64 textStart, qint64 textEnd,
                                      bool textIsAll) {
    while (m_readStart < offset) {
        const qint64 limit = m_readStart + kJQReadBytes;
        const qint64 from = std::max(m_readStart, textStart);
        const qint64 to = std::min(limit, textEnd);
        const void* lineEnd =
            from < to ? std::memchr(text + (from - textStart), '\n', size_t(to - from)) : nullptr;
        if (lineEnd) {
            ++m_lines;
            m_readStart = textStart + (static_cast<const char*>(lineEnd) - text) + 1;
        } else if (limit <= textEnd) {
            m_readStart = limit + missingCharacterBytes(text, textStart, limit);
        } else {
            // The read goes on past the bytes at hand: into the next piece, or it is the last.
            if (textIsAll)
                m_readStart = std::max(m_readStart, textEnd);
            return;
        }
    }
}
