#include "Cinder/SimdjsonDocuments.h"

#include <simdjson.h>

#include <string>
#include <string_view>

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

// simdjson's On-Demand reading does not limit nesting, and the builder recurses: deeper
// texts go to jq's parser, which has its own, higher limit.
constexpr int kMaxDepth = 1000;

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
// having freed what it built; a value handed out through `out` belongs to the caller.
class Builder {
public:
    template <class Source> bool element(Source& source, jv& out) {
        ondemand::json_type type;
        if (source.type().get(type))
            return false;
        switch (type) {
        case ondemand::json_type::array: {
            if (m_depth >= kMaxDepth)
                return false;
            ondemand::array array;
            return !source.get_array().get(array) && this->array(array, out);
        }
        case ondemand::json_type::object: {
            if (m_depth >= kMaxDepth)
                return false;
            ondemand::object object;
            return !source.get_object().get(object) && this->object(object, out);
        }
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
        }
        return false;
    }

private:
    struct DepthGuard {
        explicit DepthGuard(int& depth) : m_depth(depth) { ++m_depth; }
        ~DepthGuard() { --m_depth; }
        int& m_depth;
    };

    bool array(ondemand::array& source, jv& out) {
        const DepthGuard guard(m_depth);
        jv array = jv_array();
        for (auto item : source) {
            ondemand::value value;
            jv element = jv_invalid();
            if (std::move(item).get(value) || !this->element(value, element)) {
                jv_free(array);
                return false;
            }
            array = jv_array_append(array, element);
        }
        out = array;
        return true;
    }

    bool object(ondemand::object& source, jv& out) {
        const DepthGuard guard(m_depth);
        jv object = jv_object();
        for (auto item : source) {
            ondemand::field field;
            std::string_view key;
            if (std::move(item).get(field) || field.unescaped_key().get(key)) {
                jv_free(object);
                return false;
            }
            // The key is copied before the value is read: reading may reuse simdjson's buffer.
            jv name = jv_string_sized(key.data(), int(key.size()));
            ondemand::value value = field.value();
            jv member = jv_invalid();
            if (!element(value, member)) {
                jv_free(name);
                jv_free(object);
                return false;
            }
            // jq's parser sets every member in turn, so a later duplicate replaces the value and
            // keeps the key's first place.
            object = jv_object_set(object, name, member);
        }
        out = object;
        return true;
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
    int m_depth = 0;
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
        if (!builder.element(document, value))
            return std::nullopt;
        documents.emplace_back(value);
    }
    // A text that ends inside a document, or holds blanks only, is left to jq's parser.
    if (stream.truncated_bytes() != 0 || documents.empty())
        return std::nullopt;
    return documents;
}
