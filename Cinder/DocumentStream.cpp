#include "Cinder/DocumentStream.h"

#include "Groundwork/FileRead.h"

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

DocumentStream::~DocumentStream() {
    if (m_parser)
        jv_parser_free(m_parser);
}

jv DocumentStream::next() {
    if (m_ended)
        return jv_invalid();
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

jv DocumentStream::nextFromJQ() {
    if (!m_parser) {
        m_parser = jv_parser_new(0);
        if (!m_parser) {
            m_failure = QStringLiteral("libjq: jv_parser_new failed");
            m_ended = true;
            return jv_invalid();
        }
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
