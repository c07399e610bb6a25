#include "Cinder/DocumentStream.h"

#include "Groundwork/FileRead.h"

#include <QLocale>

#include <jv.h>

DocumentStream::DocumentStream(const char* data, int size, bool padded, bool givePagesBack, bool fast)
    : m_data(data), m_size(size) {
    if (!fast)
        return;
    // One large array is a single document: nothing is saved by reading it a window at a time,
    // and its elements are read side by side.
    m_whole = simdjsonSpreadArray(data, size_t(size));
    if (m_whole) {
        if (givePagesBack)
            ::givePagesBack(data, data + size);
        return;
    }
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
    if (m_whole) {
        ++m_handedOut;
        m_ended = true;
        const jv document = m_whole->release();
        m_whole.reset();
        return document;
    }
    if (m_reader) {
        jv document = jv_invalid();
        switch (m_reader->next(document)) {
        case SimdjsonDocumentReader::Step::document:
            ++m_handedOut;
            return document;
        case SimdjsonDocumentReader::Step::end:
            m_ended = true;
            m_reader.reset();
            return jv_invalid();
        case SimdjsonDocumentReader::Step::declined:
            m_reader.reset();
            break;
        }
    }
    return nextFromJQ();
}

bool DocumentStream::openParser() {
    m_parser = jv_parser_new(0);
    if (m_parser)
        return true;
    m_failure = QStringLiteral("libjq: jv_parser_new failed");
    m_ended = true;
    return false;
}

jv DocumentStream::nextFromJQ() {
    if (!m_parser) {
        if (!openParser())
            return jv_invalid();
        jv_parser_set_buf(m_parser, m_data, m_size, 0);
        // The documents simdjson handed out are jq's first values of the same text.
        for (size_t skipped = 0; skipped < m_handedOut; ++skipped) {
            JV value(jv_parser_next(m_parser));
            if (!value.isValid())
                return end(std::move(value));
        }
    }
    JV value(jv_parser_next(m_parser));
    if (value.isValid())
        return value.release();
    return end(std::move(value));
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
            m_failure = QStringLiteral(
                            "jq: error: a document of the input is larger than %1, more than is held at once")
                            .arg(QLocale::system().formattedDataSize(m_maxDocumentBytes, 1,
                                                                     QLocale::DataSizeSIFormat));
            m_ended = true;
            return jv_invalid();
        }
        if (value.isValid()) {
            m_documentStart = consumed;
            return value.release();
        }
        if (m_lastPieceGiven || jv_invalid_has_msg(value.copy()))
            return end(std::move(value));
        QByteArrayView piece;
        QString failure;
        if (!m_pieces(piece, failure)) {
            m_failure = failure;
            m_ended = true;
            return jv_invalid();
        }
        if (piece.isEmpty()) {
            m_lastPieceGiven = true;
            jv_parser_set_buf(m_parser, "", 0, 0);
        } else {
            jv_parser_set_buf(m_parser, piece.data(), int(piece.size()), 1);
            m_fed += piece.size();
        }
    }
}

jv DocumentStream::end(JV value) {
    m_ended = true;
    if (jv_invalid_has_msg(value.copy())) {
        JV message(jv_invalid_get_msg(value.release()));
        const QString text = message.kind() == JV_KIND_STRING ? message.stringText()
                             : message.isValid()              ? message.dump()
                                                              : QStringLiteral("parse error");
        m_failure = QStringLiteral("jq: error: ") + text;
    }
    return jv_invalid();
}
