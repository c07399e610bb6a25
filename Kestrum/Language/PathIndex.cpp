#include "Kestrum/Language/PathIndex.h"
#include "Cinder/SimdjsonDocuments.h"

#include <simdjson.h>

#include <algorithm>
#include <cstring>
#include <functional>
#include <string_view>
#include <unordered_set>

namespace od = simdjson::ondemand;

namespace {

bool isIdentifierStart(char c) {
    return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || c == '_';
}
bool isIdentifierPart(char c) {
    return isIdentifierStart(c) || (c >= '0' && c <= '9');
}

bool isIdentifierLikeUtf8(std::string_view key) {
    return !key.empty() && isIdentifierStart(key.front()) &&
           std::all_of(key.begin() + 1, key.end(), isIdentifierPart);
}

void appendKeyStep(std::string& path, std::string_view key) {
    path += '.';
    if (isIdentifierLikeUtf8(key)) {
        path += key;
        return;
    }
    path += '"';
    for (char c : key) {
        if (c == '\\' || c == '"')
            path += '\\';
        path += c;
    }
    path += '"';
}

bool isHexDigit(char c) {
    return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F');
}

// The escapes of a string whose body starts at `body` (after its opening quote). The scanner
// of simdjson has already found where every string ends and rejected control characters and
// bad UTF-8; only the escapes are left to check, and On-Demand checks them only when a string
// is unescaped, which would copy every string of the input. Returns the closing quote, or
// nothing for a bad escape.
const char* closingQuote(const char* body, const char* end) {
    const char* p = body;
    for (;;) {
        const char* quote = static_cast<const char*>(std::memchr(p, '"', size_t(end - p)));
        if (!quote)
            return nullptr;
        const char* backslash = static_cast<const char*>(std::memchr(p, '\\', size_t(quote - p)));
        if (!backslash)
            return quote;
        p = backslash + 1;
        if (p >= end)
            return nullptr;
        switch (*p) {
        case '"':
        case '\\':
        case '/':
        case 'b':
        case 'f':
        case 'n':
        case 'r':
        case 't':
            ++p;
            break;
        case 'u':
            if (end - p < 5 || !std::all_of(p + 1, p + 5, isHexDigit))
                return nullptr;
            p += 5;
            break;
        default:
            return nullptr;
        }
    }
}

bool hasValidEscapes(const char* body, const char* end) {
    return closingQuote(body, end) != nullptr;
}

// A number token of the JSON grammar, which On-Demand checks only when a number is converted.
// Any size and precision is valid, as for jq.
bool isJSONNumber(std::string_view token) {
    return strictNumberLength(token) != 0;
}

bool isJSONBlank(char c) {
    return c == ' ' || c == '\t' || c == '\n' || c == '\r';
}

// A document that is one scalar, blanks around it; simdjson has checked its bytes.
bool isJSONScalar(std::string_view text) {
    while (!text.empty() && isJSONBlank(text.front()))
        text.remove_prefix(1);
    while (!text.empty() && isJSONBlank(text.back()))
        text.remove_suffix(1);
    if (text.empty())
        return false;
    if (text.front() == '"') {
        const char* end = text.data() + text.size();
        return text.size() >= 2 && closingQuote(text.data() + 1, end) == end - 1;
    }
    return text == "true" || text == "false" || text == "null" || isJSONNumber(text);
}

// The first `limit` distinct paths in the order a breadth-first walk adds them, found by a
// depth-first walk (On-Demand reads forward only). Breadth-first order is the order by number of
// steps, and among paths of equal steps the order in which a depth-first walk first meets them.
// So the paths are kept per number of steps, each list in the order met; once the lists up to
// some step count hold `limit` paths, longer paths can never be chosen and are neither kept
// nor looked for.
class PathCollector {
public:
    explicit PathCollector(size_t limit) : m_limit(limit), m_cutoff(limit == 0 ? 0 : SIZE_MAX) {}

    // Whether a path of `steps` steps can still be chosen.
    bool wants(size_t steps) const { return steps < m_cutoff; }

    void add(const std::string& path, size_t steps) {
        if (!wants(steps) || !m_seen.insert(path).second)
            return;
        if (m_bySteps.size() < steps)
            m_bySteps.resize(steps);
        m_bySteps[steps - 1].push_back(path);
        m_bytes += path.size();
        if (++m_total >= m_limit || m_bytes >= size_t(kPathIndexByteLimit))
            prune();
    }

    DocumentPaths take() {
        DocumentPaths paths;
        for (std::vector<std::string>& level : m_bySteps)
            for (std::string& path : level) {
                if (paths.size() == m_limit)
                    break;
                paths.push_back(std::move(path));
            }
        std::sort(paths.begin(), paths.end());
        return paths;
    }

private:
    void prune() {
        size_t total = 0;
        size_t bytes = 0;
        size_t steps = 0;
        while (steps < m_bySteps.size()) {
            // Past the byte limit the level that crosses it goes too, unless it is the first.
            size_t levelBytes = 0;
            for (const std::string& path : m_bySteps[steps])
                levelBytes += path.size();
            if (steps > 0 && bytes + levelBytes > size_t(kPathIndexByteLimit))
                break;
            bytes += levelBytes;
            total += m_bySteps[steps++].size();
            if (total >= m_limit || bytes >= size_t(kPathIndexByteLimit))
                break;
        }
        for (size_t level = steps; level < m_bySteps.size(); ++level)
            for (const std::string& path : m_bySteps[level])
                m_seen.erase(path);
        m_bySteps.resize(steps);
        m_total = total;
        m_bytes = bytes;
        m_cutoff = steps;
    }

    size_t m_limit;
    size_t m_cutoff;
    size_t m_total = 0;
    size_t m_bytes = 0;
    std::vector<std::vector<std::string>> m_bySteps;
    std::unordered_set<std::string> m_seen;
};

// One forward walk over a document: every value is validated; the values of the sampled
// elements (`indexing`) also report their paths. `m_path` holds the current value's path.
// jq reads documents 10,000 levels deep, so the open containers are kept on a stack of the
// walk's own rather than on the thread's: a thread pool's worker, or a build with larger
// frames, has no room for a call per level.
class Walk {
public:
    Walk(const char* end, PathCollector* collector, size_t sample)
        : m_end(end), m_collector(collector), m_sample(sample) {}

    bool walkObject(od::object& object, bool indexing) {
        m_open.clear();
        pushObject(object, 0, indexing);
        return run();
    }

    bool walkArray(od::array& array, bool indexing) {
        m_open.clear();
        pushArray(array, 0, indexing);
        return run();
    }

    // An object's keys count once however often they occur, as in jq (the last one wins).
    qint64 rootKeyCount() {
        std::sort(m_rootKeyHashes.begin(), m_rootKeyHashes.end());
        return qint64(std::unique(m_rootKeyHashes.begin(), m_rootKeyHashes.end()) - m_rootKeyHashes.begin());
    }
    qint64 rootElementCount() const { return m_rootElementCount; }

private:
    // An object or array being read: where its members stand, and what the walk restores or
    // counts once it is done.
    struct Container {
        bool isObject = false;
        simdjson::simdjson_result<od::object_iterator> field;
        simdjson::simdjson_result<od::object_iterator> fieldsEnd;
        simdjson::simdjson_result<od::array_iterator> element;
        simdjson::simdjson_result<od::array_iterator> elementsEnd;
        size_t steps = 0;
        // An object's members, or an array's elements, report their paths.
        bool indexing = false;
        // The length of `m_path` before this container's steps were added.
        size_t mark = 0;
        size_t index = 0;
    };

    void pushObject(od::object& object, size_t steps, bool indexing) {
        Container& container = m_open.emplace_back();
        container.isObject = true;
        container.field = object.begin();
        container.fieldsEnd = object.end();
        container.steps = steps;
        container.indexing = indexing;
        container.mark = m_path.size();
    }

    void pushArray(od::array& array, size_t steps, bool indexing) {
        Container& container = m_open.emplace_back();
        container.element = array.begin();
        container.elementsEnd = array.end();
        container.steps = steps;
        container.indexing = indexing && m_collector->wants(steps + 1);
        container.mark = m_path.size();
    }

    // Reads the innermost open container's next member, or closes it; a member that is an
    // object or array is opened, and its container's step is taken when it closes.
    bool run() {
        while (!m_open.empty()) {
            const bool more = m_open.back().isObject ? m_open.back().field != m_open.back().fieldsEnd
                                                     : m_open.back().element != m_open.back().elementsEnd;
            if (!more) {
                close();
                continue;
            }
            const size_t depth = m_open.size();
            if (!(m_open.back().isObject ? readField() : readElement()))
                return false;
            // A member that opened a container is finished when that container closes.
            if (m_open.size() == depth)
                finishMember(m_open.back());
        }
        return true;
    }

    bool readField() {
        Container& container = m_open.back();
        od::field field;
        if ((*container.field).get(field))
            return false;
        const size_t steps = container.steps;
        const bool indexMember = container.indexing && m_collector->wants(steps + 1);
        // A key without escapes is its own text: only keys with escapes, and the keys the
        // index needs, are unescaped (into the parser's string buffer).
        const char* body = field.key().raw();
        const char* quote = closingQuote(body, m_end);
        if (!quote)
            return false;
        std::string_view key(body, size_t(quote - body));
        if (indexMember || (steps == 0 && key.find('\\') != std::string_view::npos)) {
            if (field.unescaped_key().get(key))
                return false;
        }
        if (steps == 0)
            m_rootKeyHashes.push_back(std::hash<std::string_view>()(key));
        if (indexMember) {
            appendKeyStep(m_path, key);
            m_collector->add(m_path, steps + 1);
        }
        return visit(field.value(), steps + 1, indexMember);
    }

    bool readElement() {
        Container& container = m_open.back();
        od::value element;
        if ((*container.element).get(element))
            return false;
        const size_t steps = container.steps;
        const size_t index = container.index++;
        if (index == 0 && container.indexing) {
            m_path += steps == 0 ? ".[]" : "[]";
            m_collector->add(m_path, steps + 1);
        }
        return visit(element, steps + 1, container.indexing && index < m_sample);
    }

    // Validates a scalar, or opens an object or array.
    bool visit(od::value& value, size_t steps, bool indexing) {
        od::json_type type;
        if (value.type().get(type))
            return false;
        switch (type) {
        case od::json_type::object: {
            od::object object;
            if (value.get_object().get(object))
                return false;
            pushObject(object, steps, indexing);
            return true;
        }
        case od::json_type::array: {
            od::array array;
            if (value.get_array().get(array))
                return false;
            pushArray(array, steps, indexing);
            return true;
        }
        case od::json_type::string: {
            od::raw_json_string string;
            return !value.get_raw_json_string().get(string) && hasValidEscapes(string.raw(), m_end);
        }
        case od::json_type::number:
            return isJSONNumber(value.raw_json_token());
        case od::json_type::boolean: {
            bool flag;
            return !value.get_bool().get(flag);
        }
        case od::json_type::null: {
            bool isNull = false;
            return !value.is_null().get(isNull) && isNull;
        }
        }
        return false;
    }

    // A member has been read: an object's member step is taken off the path (an array keeps
    // its "[]" for the elements that follow), and the container moves to its next member.
    void finishMember(Container& container) {
        if (container.isObject) {
            m_path.resize(container.mark);
            ++container.field;
        } else {
            ++container.element;
        }
    }

    void close() {
        const Container& container = m_open.back();
        if (!container.isObject && container.steps == 0)
            m_rootElementCount = qint64(container.index);
        m_path.resize(container.mark);
        m_open.pop_back();
        if (!m_open.empty())
            finishMember(m_open.back());
    }

    const char* m_end;
    PathCollector* m_collector;
    size_t m_sample;
    std::string m_path;
    std::vector<Container> m_open;
    // Hashes of the top-level keys, which are counted without keeping the keys.
    std::vector<size_t> m_rootKeyHashes;
    qint64 m_rootElementCount = 0;
};

} // namespace

// jq reads documents nested up to 10,000 deep; simdjson's default stops at 1,024, which would
// call valid input invalid.
constexpr size_t kMaxDepth = 10'000;

struct JSONDocumentReader::Parser {
    // The depth set here stays when the parser grows for a longer text.
    Parser() {
        // On failure the first text allocates again, with simdjson's default depth.
        const simdjson::error_code error = parser.allocate(simdjson::SIMDJSON_PADDING, kMaxDepth);
        Q_UNUSED(error);
    }
    od::parser parser;
    std::vector<char> copy;
};

JSONDocumentReader::JSONDocumentReader() : m_parser(std::make_unique<Parser>()) {}
JSONDocumentReader::~JSONDocumentReader() = default;

void JSONDocumentReader::fitTo(qsizetype textSize) {
    constexpr size_t kKeptCapacity = 8'000'000;
    const size_t capacity = m_parser->parser.capacity();
    if (capacity > kKeptCapacity && capacity > 4 * size_t(std::max<qsizetype>(textSize, 0)))
        m_parser = std::make_unique<Parser>();
    if (m_parser->copy.capacity() > kKeptCapacity)
        m_parser->copy = std::vector<char>();
}

bool JSONDocumentReader::read(QByteArrayView text, qsizetype readable, DocumentPaths* paths, qsizetype limit,
                              qint64 sampleSize, TopLevelValue* top) {
    const char* data = text.data();
    size_t capacity = size_t(std::max(readable, text.size()));
    if (capacity < size_t(text.size()) + simdjson::SIMDJSON_PADDING) {
        std::vector<char>& copy = m_parser->copy;
        copy.assign(size_t(text.size()) + simdjson::SIMDJSON_PADDING, ' ');
        std::memcpy(copy.data(), text.data(), size_t(text.size()));
        data = copy.data();
        capacity = copy.size();
    }
    od::document document;
    if (m_parser->parser.iterate(data, size_t(text.size()), capacity).get(document))
        return false;

    PathCollector collector(size_t(std::max<qsizetype>(limit, 0)));
    // Strings are scanned for their escapes up to the end of the readable bytes; the closing
    // quote that simdjson found always lies before it.
    Walk walk(data + capacity, paths ? &collector : nullptr, size_t(std::max<qint64>(sampleSize, 1)));
    od::json_type type;
    if (document.type().get(type))
        return false;
    bool valid = false;
    switch (type) {
    case od::json_type::object: {
        od::object object;
        valid = !document.get_object().get(object) && walk.walkObject(object, paths);
        break;
    }
    case od::json_type::array: {
        od::array array;
        valid = !document.get_array().get(array) && walk.walkArray(array, paths);
        break;
    }
    case od::json_type::string:
    case od::json_type::number:
    case od::json_type::boolean:
    case od::json_type::null:
        valid = isJSONScalar(std::string_view(data, size_t(text.size())));
        break;
    }
    // Nothing but blanks may follow the value: at the end of a container the walk is past its
    // last token.
    const bool container = type == od::json_type::object || type == od::json_type::array;
    if (!valid || (container && !document.current_location().error()))
        return false;
    if (paths)
        *paths = collector.take();
    if (top) {
        top->kind = type == od::json_type::object  ? TopLevelValue::Kind::object
                    : type == od::json_type::array ? TopLevelValue::Kind::array
                                                   : TopLevelValue::Kind::other;
        top->count = type == od::json_type::object  ? walk.rootKeyCount()
                     : type == od::json_type::array ? walk.rootElementCount()
                                                    : 0;
    }
    return true;
}

QStringList collectPaths(QByteArrayView json, qsizetype limit, qint64 sampleSize) {
    JSONDocumentReader reader;
    DocumentPaths paths;
    if (!reader.read(json, json.size(), &paths, limit, sampleSize))
        return {};
    QStringList texts;
    texts.reserve(qsizetype(paths.size()));
    for (const std::string& path : paths)
        texts << QString::fromStdString(path);
    return texts;
}

QStringList buildPathIndex(const std::vector<DocumentPaths>& documents) {
    std::vector<std::string_view> merged;
    std::unordered_set<std::string_view> seen;
    const size_t documentCount = std::min(documents.size(), size_t(kPathIndexDocumentLimit));
    for (size_t d = 0; d < documentCount && merged.size() < size_t(kPathIndexLimit); ++d) {
        // Each document's paths come sorted and are added in that order, up to the index's limit.
        for (const std::string& path : documents[d]) {
            if (merged.size() >= size_t(kPathIndexLimit))
                break;
            if (seen.insert(path).second)
                merged.push_back(path);
        }
    }
    std::sort(merged.begin(), merged.end());
    QStringList texts;
    texts.reserve(qsizetype(merged.size()));
    for (std::string_view path : merged)
        texts << QString::fromUtf8(path.data(), qsizetype(path.size()));
    return texts;
}

bool isIdentifierLike(QStringView key) {
    // Non-ASCII characters become bytes of 0x80 and above in UTF-8, which the rule rejects.
    const QByteArray utf8 = key.toUtf8();
    return isIdentifierLikeUtf8(std::string_view(utf8.constData(), size_t(utf8.size())));
}
