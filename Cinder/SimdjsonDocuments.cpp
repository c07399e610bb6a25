#include "Cinder/SimdjsonDocuments.h"

#include <simdjson.h>

#include <string>
#include <string_view>
#include <vector>

namespace {

namespace ondemand = simdjson::ondemand;

bool isBlank(char c) {
    return c == ' ' || c == '\t' || c == '\n' || c == '\r';
}

bool isDigit(char c) {
    return c >= '0' && c <= '9';
}

// The length of the JSON number at the start of `token` when the rest of it is blanks, else 0.
// simdjson's On-Demand reading hands numbers over unchecked, and jq's parser reads more than
// JSON's grammar ("01", "1.", "nan"): only a strict number may skip jq's parser.
size_t strictNumberLength(std::string_view token) {
    const size_t size = token.size();
    size_t at = 0;
    if (at < size && token[at] == '-')
        ++at;
    if (at < size && token[at] == '0') {
        ++at;
    } else if (at < size && token[at] >= '1' && token[at] <= '9') {
        while (at < size && isDigit(token[at]))
            ++at;
    } else {
        return 0;
    }
    if (at < size && token[at] == '.') {
        const size_t first = ++at;
        while (at < size && isDigit(token[at]))
            ++at;
        if (at == first)
            return 0;
    }
    if (at < size && (token[at] == 'e' || token[at] == 'E')) {
        ++at;
        if (at < size && (token[at] == '+' || token[at] == '-'))
            ++at;
        const size_t first = at;
        while (at < size && isDigit(token[at]))
            ++at;
        if (at == first)
            return 0;
    }
    for (size_t rest = at; rest < size; ++rest) {
        if (!isBlank(token[rest]))
            return 0;
    }
    return at;
}

// simdjson's On-Demand reading does not limit nesting: deeper texts go to jq's parser, which
// has its own, higher limit.
constexpr size_t kMaxDepth = 1000;

// The length of the letters at the start of `token` when the rest of it is blanks, else 0.
size_t strictWordLength(std::string_view token) {
    size_t at = 0;
    while (at < token.size() && token[at] >= 'a' && token[at] <= 'z')
        ++at;
    for (size_t rest = at; rest < token.size(); ++rest) {
        if (!isBlank(token[rest]))
            return 0;
    }
    return at;
}

// Builds jq values bottom-up. Every function returns false on anything it cannot vouch for,
// having freed what it built; a value handed out through `out` belongs to the caller. The
// arrays and objects being built are kept on a stack of the builder's own, not the thread's:
// a worker thread has no room for a call per level of a deep text.
class Builder {
public:
    template <class Source> bool document(Source& source, jv& out) {
        ondemand::json_type type;
        if (source.type().get(type))
            return false;
        switch (type) {
        case ondemand::json_type::array: {
            ondemand::array array;
            if (source.get_array().get(array))
                return false;
            openArray(array);
            return build(out);
        }
        case ondemand::json_type::object: {
            ondemand::object object;
            if (source.get_object().get(object))
                return false;
            openObject(object);
            return build(out);
        }
        default:
            return scalar(source, type, out);
        }
    }

private:
    // An array or object being built, with where its reading stands.
    struct Open {
        bool isObject = false;
        jv value = jv_invalid();
        // An object's member whose value is being read.
        jv key = jv_invalid();
        simdjson::simdjson_result<ondemand::array_iterator> element;
        simdjson::simdjson_result<ondemand::array_iterator> elementsEnd;
        simdjson::simdjson_result<ondemand::object_iterator> field;
        simdjson::simdjson_result<ondemand::object_iterator> fieldsEnd;
    };

    void openArray(ondemand::array& array) {
        Open& open = m_open.emplace_back();
        open.value = jv_array();
        open.element = array.begin();
        open.elementsEnd = array.end();
    }

    void openObject(ondemand::object& object) {
        Open& open = m_open.emplace_back();
        open.isObject = true;
        open.value = jv_object();
        open.field = object.begin();
        open.fieldsEnd = object.end();
    }

    // Reads the members of the open containers until the outermost is complete.
    bool build(jv& out) {
        while (!m_open.empty()) {
            Open& open = m_open.back();
            const bool more = open.isObject ? open.field != open.fieldsEnd : open.element != open.elementsEnd;
            if (!more) {
                const jv complete = open.value;
                m_open.pop_back();
                if (m_open.empty()) {
                    out = complete;
                    return true;
                }
                add(m_open.back(), complete);
                continue;
            }
            ondemand::value value;
            if (open.isObject) {
                ondemand::field field;
                std::string_view key;
                if ((*open.field).get(field) || field.unescaped_key().get(key))
                    return abandon();
                // The key is copied before the value is read: reading may reuse simdjson's buffer.
                open.key = jv_string_sized(key.data(), int(key.size()));
                value = field.value();
            } else if ((*open.element).get(value)) {
                return abandon();
            }
            ondemand::json_type type;
            if (value.type().get(type))
                return abandon();
            if (type == ondemand::json_type::array || type == ondemand::json_type::object) {
                if (m_open.size() >= kMaxDepth)
                    return abandon();
                if (type == ondemand::json_type::array) {
                    ondemand::array array;
                    if (value.get_array().get(array))
                        return abandon();
                    openArray(array);
                } else {
                    ondemand::object object;
                    if (value.get_object().get(object))
                        return abandon();
                    openObject(object);
                }
                continue;
            }
            jv member = jv_invalid();
            if (!scalar(value, type, member))
                return abandon();
            add(open, member);
        }
        return false;
    }

    // Takes a complete member into its container, which goes on to its next member.
    static void add(Open& open, jv member) {
        if (open.isObject) {
            // jq's parser sets every member in turn, so a later duplicate replaces the value and
            // keeps the key's first place.
            open.value = jv_object_set(open.value, open.key, member);
            open.key = jv_invalid();
            ++open.field;
        } else {
            open.value = jv_array_append(open.value, member);
            ++open.element;
        }
    }

    bool abandon() {
        for (Open& open : m_open) {
            jv_free(open.value);
            jv_free(open.key);
        }
        m_open.clear();
        return false;
    }

    template <class Source> bool scalar(Source& source, ondemand::json_type type, jv& out) {
        switch (type) {
        case ondemand::json_type::number:
        case ondemand::json_type::boolean:
        case ondemand::json_type::null: {
            // The token is read as text: simdjson leaves numbers unchecked, and its checks of
            // true, false and null at the top of a stream are unreliable before a line break.
            // A value hands its token out directly, a document through a result.
            simdjson::simdjson_result<std::string_view> token(source.raw_json_token());
            std::string_view text;
            if (std::move(token).get(text))
                return false;
            return type == ondemand::json_type::number ? number(text, out) : literal(text, out);
        }
        case ondemand::json_type::string: {
            std::string_view text;
            if (source.get_string().get(text))
                return false;
            out = jv_string_sized(text.data(), int(text.size()));
            return true;
        }
        case ondemand::json_type::array:
        case ondemand::json_type::object:
            break;
        }
        return false;
    }

    static bool literal(std::string_view token, jv& out) {
        const std::string_view word = token.substr(0, strictWordLength(token));
        if (word == "true")
            out = jv_true();
        else if (word == "false")
            out = jv_false();
        else if (word == "null")
            out = jv_null();
        else
            return false;
        return true;
    }

    bool number(std::string_view token, jv& out) {
        const size_t length = strictNumberLength(token);
        if (length == 0)
            return false;
        m_literal.assign(token.data(), length);
        jv number = jv_number_with_literal(m_literal.c_str());
        if (!jv_is_valid(number))
            return false;
        out = number;
        return true;
    }

    std::string m_literal;
    std::vector<Open> m_open;
};

} // namespace

std::optional<std::vector<JV>> simdjsonDocuments(QByteArrayView utf8) {
    if (utf8.isEmpty())
        return std::nullopt;
    const simdjson::padded_string padded(utf8.data(), size_t(utf8.size()));
    ondemand::parser parser;
    ondemand::document_stream stream;
    // One batch holds the whole text, so a document of any size is read in one piece.
    if (parser.iterate_many(padded, padded.size()).get(stream))
        return std::nullopt;
    std::vector<JV> documents;
    Builder builder;
    for (auto it = stream.begin(); it != stream.end(); ++it) {
        ondemand::document_reference document;
        if ((*it).get(document))
            return std::nullopt;
        jv value = jv_invalid();
        if (!builder.document(document, value))
            return std::nullopt;
        documents.emplace_back(value);
    }
    // A text that ends inside a document, or holds blanks only, is left to jq's parser.
    if (stream.truncated_bytes() != 0 || documents.empty())
        return std::nullopt;
    return documents;
}
