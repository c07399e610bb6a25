#pragma once

#include "Cinder/JV.h"
#include "Cinder/SimdjsonDocuments.h"

#include <QString>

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
    DocumentStream(const DocumentStream&) = delete;
    DocumentStream& operator=(const DocumentStream&) = delete;
    ~DocumentStream();

    // The next document (the caller's reference), or an invalid value without message at the end
    // of the text or at a parse failure.
    jv next();
    // The parse failure that ended the stream ("jq: error: " and jq's message), if any.
    const std::optional<QString>& failure() const { return m_failure; }

private:
    jv nextFromJQ();
    // The end of the text, or jq's parse failure when `value` carries a message.
    jv end(JV value);

    const char* m_data;
    int m_size;
    std::unique_ptr<SimdjsonDocumentReader> m_reader;
    // A text that is one large array, read whole in pieces side by side.
    std::optional<JV> m_whole;
    struct jv_parser* m_parser = nullptr;
    size_t m_handedOut = 0;
    bool m_ended = false;
    std::optional<QString> m_failure;
};
