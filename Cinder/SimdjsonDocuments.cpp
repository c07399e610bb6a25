#include "Cinder/SimdjsonDocuments.h"
#include "Cinder/ReadingThreads.h"
#include "Cinder/RunMemory.h"

#include "Groundwork/FileRead.h"

#include <simdjson.h>

#include <algorithm>
#include <array>
#include <atomic>
#include <climits>
#include <cstring>
#include <iterator>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <system_error>
#include <thread>
#include <type_traits>
#include <unordered_map>
#include <vector>

#include <sys/mman.h>
#include <unistd.h>

namespace {

namespace ondemand = simdjson::ondemand;

bool isBlank(char c) {
    return c == ' ' || c == '\t' || c == '\n' || c == '\r';
}

bool isDigit(char c) {
    return c >= '0' && c <= '9';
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

// The text of a string token with no escapes, straight from the input; nothing when it has
// escapes (simdjson unescapes those). `token` runs from the opening quote to the next token.
std::optional<std::string_view> plainString(std::string_view token) {
    const size_t close = token.rfind('"');
    if (close == std::string_view::npos || close == 0)
        return std::nullopt;
    const std::string_view text = token.substr(1, close - 1);
    if (std::memchr(text.data(), '\\', text.size()))
        return std::nullopt;
    return text;
}

// The text of an object key with no escapes, straight from the input. `raw` follows the
// opening quote; the key's text ends at the first quote unless a backslash comes first.
std::optional<std::string_view> plainKey(const char* raw) {
    for (const char* at = raw;; ++at) {
        if (*at == '"')
            return std::string_view(raw, size_t(at - raw));
        if (*at == '\\')
            return std::nullopt;
    }
}

// A copy of a text with simdjson's padding after it. A large copy is mapped on its own and
// asks for huge pages: where the first touch of each 4 KB page is expensive (virtual machines
// especially), the 6,000 pages of a 25 MB text cost more than the parse. The request is a hint;
// without huge pages the copy is as before.
class PaddedCopy {
public:
    PaddedCopy(const char* text, size_t size) {
        const size_t bytes = size + simdjson::SIMDJSON_PADDING;
        m_charge.set(qint64(bytes));
        if (bytes >= kMappedBytes) {
            const size_t mapped = (bytes + kHugePage - 1) / kHugePage * kHugePage;
            void* memory =
                ::mmap(nullptr, mapped, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
            if (memory != MAP_FAILED) {
                ::madvise(memory, mapped, MADV_HUGEPAGE);
                m_data = static_cast<char*>(memory);
                m_mapped = mapped;
            }
        }
        if (!m_data) {
            m_owned = std::make_unique_for_overwrite<char[]>(bytes);
            m_data = m_owned.get();
        }
        std::memcpy(m_data, text, size);
        std::memset(m_data + size, 0, simdjson::SIMDJSON_PADDING);
    }
    PaddedCopy(const PaddedCopy&) = delete;
    PaddedCopy& operator=(const PaddedCopy&) = delete;
    ~PaddedCopy() {
        if (m_mapped)
            ::munmap(m_data, m_mapped);
    }

    const char* data() const { return m_data; }

private:
    static constexpr size_t kHugePage = size_t(2) << 20;
    static constexpr size_t kMappedBytes = size_t(4) << 20;
    MemoryCharge m_charge;
    std::unique_ptr<char[]> m_owned;
    char* m_data = nullptr;
    size_t m_mapped = 0;
};

// What a parser's index of a text's structure takes of memory, four bytes an entry: the parser
// makes room for an entry a byte, but writes (and so takes pages for) only those the text has.
// Its buffer for unescaped strings is written only for strings and keys with escapes (plain ones
// are copied from the text), each of which the value built from it holds as much again.
qint64 indexBytes(size_t entries) {
    return qint64(entries) * 4 + qint64(simdjson::SIMDJSON_PADDING);
}

// At most how many entries the index of `text` has: one per bracket, brace, colon and comma,
// and one per value they begin (a string, a number, a literal); each of those characters
// inside strings only makes the bound higher.
size_t indexEntriesBound(const char* text, size_t size) {
    static constexpr auto kStructural = [] {
        std::array<unsigned char, 256> table{};
        for (const unsigned char c : {'{', '}', '[', ']', ',', ':'})
            table[c] = 1;
        return table;
    }();
    size_t count = 0;
    for (size_t i = 0; i < size; ++i)
        count += kStructural[static_cast<unsigned char>(text[i])];
    return std::min(size, 2 * count + 1);
}

// The entries to count for a piece of text at most `usual` bytes long as a rule (a window, which
// ends at the line feed after its size, or a stretch): such a piece at its size (looking would
// cost more than it saves), a longer one (a value longer than a piece) at what its text can take.
size_t indexEntriesFor(const char* text, size_t size, size_t usual) {
    return size <= usual ? size : indexEntriesBound(text, size);
}

// One jq string per distinct object key: the records of a large text repeat the same keys, and
// sharing one string (jq counts its references) saves an allocation and its memory per member.
// Long keys are not kept, and the table stops growing, so a text of unique keys costs little.
class KeyTable {
public:
    KeyTable() = default;
    KeyTable(const KeyTable&) = delete;
    KeyTable& operator=(const KeyTable&) = delete;
    ~KeyTable() {
        for (auto& entry : m_keys)
            jv_free(entry.second);
    }

    jv key(std::string_view text) {
        if (text.size() > kMaxKeyBytes)
            return jv_string_sized(text.data(), int(text.size()));
        if (const auto found = m_keys.find(text); found != m_keys.end())
            return jv_copy(found->second);
        jv key = jv_string_sized(text.data(), int(text.size()));
        // The table's view is of the string jq holds, which lives as long as the table's reference.
        const std::string_view held(jv_string_value(key), size_t(jv_string_length_bytes(jv_copy(key))));
        if (m_keys.size() < kMaxKeys && held == text)
            m_keys.emplace(held, jv_copy(key));
        return key;
    }

private:
    static constexpr size_t kMaxKeyBytes = 64;
    static constexpr size_t kMaxKeys = 4096;
    std::unordered_map<std::string_view, jv> m_keys;
};

// Builds jq values bottom-up. Every function returns false on anything it cannot vouch for,
// having freed what it built; a value handed out through `out` belongs to the caller. The
// values share key strings, whose reference counts are not atomic: they stay on one thread
// until they are handed over whole. The arrays and objects being built are kept on a stack of
// the builder's own, not the thread's: a worker thread has no room for a call per level of a
// deep text.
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
        // An object as built so far; an array's elements wait on `m_elements` from `mark` on.
        jv object = jv_invalid();
        size_t mark = 0;
        // An object's member whose value is being read.
        jv key = jv_invalid();
        simdjson::simdjson_result<ondemand::array_iterator> element;
        simdjson::simdjson_result<ondemand::array_iterator> elementsEnd;
        simdjson::simdjson_result<ondemand::object_iterator> field;
        simdjson::simdjson_result<ondemand::object_iterator> fieldsEnd;
    };

    void openArray(ondemand::array& array) {
        Open& open = m_open.emplace_back();
        open.mark = m_elements.size();
        open.element = array.begin();
        open.elementsEnd = array.end();
    }

    void openObject(ondemand::object& object) {
        Open& open = m_open.emplace_back();
        open.isObject = true;
        open.object = jv_object();
        open.mark = m_elements.size();
        open.field = object.begin();
        open.fieldsEnd = object.end();
    }

    // Reads the members of the open containers until the outermost is complete.
    bool build(jv& out) {
        while (!m_open.empty()) {
            // Values a run can no longer hold are not built on.
            if (RunMemory::refusesDocumentsHere())
                return abandon();
            Open& open = m_open.back();
            const bool more = open.isObject ? open.field != open.fieldsEnd : open.element != open.elementsEnd;
            if (!more) {
                const jv complete = open.isObject ? open.object : takeArray(open.mark);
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
                if ((*open.field).get(field))
                    return abandon();
                std::optional<std::string_view> key = plainKey(field.key().raw());
                if (!key) {
                    std::string_view unescaped;
                    if (field.unescaped_key().get(unescaped))
                        return abandon();
                    key = unescaped;
                }
                // The key is copied before the value is read: reading may reuse simdjson's buffer.
                open.key = m_keys.key(*key);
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

    // The array of the elements waiting from `mark` on: made once at its final size instead of
    // growing (and being copied) while it is read.
    jv takeArray(size_t mark) {
        const size_t count = m_elements.size() - mark;
        jv array = count == 0 ? jv_array() : jv_array_sized(int(count));
        for (size_t i = mark; i < m_elements.size(); ++i)
            array = jv_array_append(array, m_elements[i]);
        m_elements.resize(mark);
        return array;
    }

    // Takes a complete member into its container, which goes on to its next member.
    void add(Open& open, jv member) {
        if (open.isObject) {
            // jq's parser sets every member in turn, so a later duplicate replaces the value and
            // keeps the key's first place.
            open.object = jv_object_set(open.object, open.key, member);
            open.key = jv_invalid();
            ++open.field;
        } else {
            m_elements.push_back(member);
            m_elementsCharge.setToCapacityOf(m_elements);
            ++open.element;
        }
    }

    bool abandon() {
        for (Open& open : m_open) {
            jv_free(open.object);
            jv_free(open.key);
        }
        if (!m_open.empty()) {
            for (size_t i = m_open.front().mark; i < m_elements.size(); ++i)
                jv_free(m_elements[i]);
            m_elements.resize(m_open.front().mark);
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
            // A plain string is copied once, from the input; simdjson would copy it to its own
            // buffer first. A text's top-level string goes the usual way.
            if constexpr (std::is_same_v<Source, ondemand::value>) {
                if (const auto plain = plainString(source.raw_json_token())) {
                    out = jv_string_sized(plain->data(), int(plain->size()));
                    return true;
                }
            }
            // The parser's buffer takes the string too, for as long as the parser lives: counted
            // before it is written, at its token's length (which may run on to the next token).
            const qint64 before = m_stringsCharge.bytes();
            simdjson::simdjson_result<std::string_view> token(source.raw_json_token());
            std::string_view raw;
            if (std::move(token).get(raw))
                return false;
            m_stringsCharge.set(std::max(before, qint64(raw.size())));
            if (RunMemory::refusesDocumentsHere())
                return false;
            if (source.get_string().get(text))
                return false;
            m_stringsCharge.set(std::max(before, qint64(text.size())));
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

    KeyTable m_keys;
    std::vector<jv> m_elements;
    MemoryCharge m_elementsCharge;
    // The most of the parser's string buffer a top-level string took (a builder reads with one
    // parser).
    MemoryCharge m_stringsCharge;
    std::string m_literal;
    std::vector<Open> m_open;
};

} // namespace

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

static_assert(kSimdjsonPadding >= qsizetype(simdjson::SIMDJSON_PADDING));

namespace {

std::atomic<size_t> g_windowBytes{size_t(1) << 20};

// The batch simdjson reads `length` bytes in with `parser`: the parser's present capacity when it
// has room, since a parser makes its buffers anew for a batch of any other size, and their pages
// are faulted in again. A text longer than a window is given room for windows a little longer
// than its own (each ends at a line feed), so that the windows after it fit too.
size_t batchFor(const ondemand::parser& parser, size_t length) {
    if (length <= parser.capacity())
        return parser.capacity();
    const size_t window = g_windowBytes.load(std::memory_order_relaxed);
    if (length <= window)
        return length;
    const size_t step = std::max<size_t>(window / 8, 1);
    return (length + step - 1) / step * step;
}

// The documents of [data, data + size), padded, in order; false when simdjson declines any of
// them or the text ends inside one. Blanks only give no document.
bool readDocuments(ondemand::parser& parser, Builder& builder, const char* data, size_t size,
                   std::vector<JV>& documents, MemoryCharge& listCharge, size_t* truncated = nullptr) {
    ondemand::document_stream stream;
    // One batch holds the whole text, so simdjson cuts it nowhere itself.
    if (parser.iterate_many(data, size, batchFor(parser, size)).get(stream))
        return false;
    for (auto it = stream.begin(); it != stream.end(); ++it) {
        // Values a run can no longer hold are not read on.
        if (RunMemory::refusesDocumentsHere())
            return false;
        ondemand::document_reference document;
        if ((*it).get(document))
            return false;
        jv value = jv_invalid();
        if (!builder.document(document, value))
            return false;
        documents.emplace_back(value);
        listCharge.setToCapacityOf(documents);
    }
    if (truncated) {
        *truncated = stream.truncated_bytes();
        return true;
    }
    return stream.truncated_bytes() == 0;
}

// A parser that counts what it holds while it lives (MemoryCharge), and grows only when that fits.
class ChargedParser {
public:
    ChargedParser() {
#ifdef SIMDJSON_THREADS_ENABLED
        // One batch at a time: a second parser, for the next batch, would only double the index.
        m_parser.threaded = false;
#endif
    }

    // The parser, to read a text whose index has at most `entries` entries (indexEntriesBound,
    // or the text's size); null when its index would take more than half
    // of what the budget has left, the rest being for the values it reads. The pages an index
    // took stay with the parser.
    ondemand::parser* holding(size_t entries) {
        const qint64 bytes = indexBytes(entries);
        if (bytes > m_charge.bytes()) {
            if (!m_charge.fits((bytes - m_charge.bytes()) * 2))
                return nullptr;
            m_charge.set(bytes);
        }
        return &m_parser;
    }

private:
    MemoryCharge m_charge;
    ondemand::parser m_parser;
};

// The documents of [data, data + size), padded, in order, read a window of about
// g_windowBytes at a time, cut after a line feed, so that the parser's index stays small: a
// window ends after its last whole document, and one longer than the window is read with the
// rest of the text. False when simdjson declines any document, the text ends inside one, or
// the parser would pass the budget.
bool readDocumentWindows(Builder& builder, const char* data, size_t size, std::vector<JV>& documents,
                         MemoryCharge& listCharge) {
    ChargedParser parser;
    const size_t window = g_windowBytes.load(std::memory_order_relaxed);
    size_t start = 0;
    bool wholeRest = false;
    for (;;) {
        while (start < size && isBlank(data[start]))
            ++start;
        if (start >= size)
            return true;
        size_t end = size;
        if (!wholeRest && size - start > window) {
            if (const void* lineFeed = std::memchr(data + start + window, '\n', size - start - window))
                end = size_t(static_cast<const char*>(lineFeed) - data) + 1;
        }
        ondemand::parser* held = parser.holding(indexEntriesFor(data + start, end - start, 2 * window));
        if (!held)
            return false;
        const size_t before = documents.size();
        size_t truncated = 0;
        if (!readDocuments(*held, builder, data + start, end - start, documents, listCharge, &truncated)) {
            // A cut inside a document spread over lines can make the one before it unreadable:
            // the window is read again with the rest of the text.
            if (end == size || RunMemory::refusesDocumentsHere())
                return false;
            documents.resize(before);
            wholeRest = true;
            continue;
        }
        if (end == size)
            return truncated == 0;
        wholeRest = documents.size() == before;
        start = end - truncated;
    }
}

std::atomic<size_t> g_chunkBytes{size_t(1) << 20};

// The first character from `from` up to `end` outside every string for which `stop(i, c, depth)`
// holds, `depth` counting the brackets and braces opened since `from` (a closing one already
// counted off).
template <class Stop>
std::optional<size_t> firstOutsideStrings(const char* data, size_t from, size_t end, Stop stop) {
    int depth = 0;
    bool inString = false;
    for (size_t i = from; i < end; ++i) {
        const char c = data[i];
        if (inString) {
            if (c == '\\')
                ++i;
            else if (c == '"')
                inString = false;
            continue;
        }
        if (c == '"') {
            inString = true;
            continue;
        }
        if (c == '[' || c == '{')
            ++depth;
        else if (c == ']' || c == '}')
            --depth;
        if (stop(i, c, depth))
            return i;
    }
    return std::nullopt;
}

// A large text is read in pieces on several threads: building jq's values is most of a read,
// and on a virtual machine most of that is the first touch of each fresh page, which threads
// do side by side. Where the pieces are cut is a guess checked by the reading itself: a piece
// that does not read whole as it stands sends the text back to the reading in one piece.
class ChunkedReading {
public:
    ChunkedReading(const char* data, size_t size) : m_data(data), m_size(size) {}

    std::optional<std::vector<JV>> documents() {
        const std::optional<size_t> first = firstValue();
        if (!first)
            return std::nullopt;
        if (!spreadOverLines(*first))
            return streamInPieces(*first);
        if (m_data[*first] != '[')
            return std::nullopt;
        std::optional<JV> array = arrayInPieces(*first);
        if (!array)
            return std::nullopt;
        std::vector<JV> documents;
        documents.push_back(std::move(*array));
        return documents;
    }

    std::optional<JV> spreadArray() {
        const std::optional<size_t> first = firstValue();
        if (!first || m_data[*first] != '[' || !spreadOverLines(*first))
            return std::nullopt;
        return arrayInPieces(*first);
    }

private:
    static size_t pieceCount(size_t bytes) {
        static const size_t threads = std::clamp<size_t>(std::thread::hardware_concurrency(), 2, kMaxPieces);
        return std::min(threads, bytes / std::max<size_t>(g_chunkBytes.load(std::memory_order_relaxed), 1));
    }

    // Where the text's first value begins; nothing for a blank text.
    std::optional<size_t> firstValue() const {
        size_t first = 0;
        while (first < m_size && isBlank(m_data[first]))
            ++first;
        return first < m_size ? std::optional<size_t>(first) : std::nullopt;
    }

    // Whether the value at `at` is an array or object that goes on past its first line.
    bool spreadOverLines(size_t at) const {
        return (m_data[at] == '[' || m_data[at] == '{') &&
               !arrayOrObjectEndsOnItsLine(
                   std::string_view(m_data + at, std::min(m_size - at, kLineScanBytes)));
    }

    // A sequence of documents, cut after line feeds. A cut inside a document leaves the piece
    // before it ending inside that document, which does not read: nothing is guessed wrong.
    std::optional<std::vector<JV>> streamInPieces(size_t first) {
        const size_t count = pieceCount(m_size - first);
        if (count < 2)
            return std::nullopt;
        std::vector<std::pair<size_t, size_t>> pieces;
        size_t start = first;
        for (size_t k = 1; k < count && start < m_size; ++k) {
            const size_t target = std::max(start, first + (m_size - first) * k / count);
            const void* lineFeed = std::memchr(m_data + target, '\n', m_size - target);
            if (!lineFeed)
                break;
            const size_t cut = size_t(static_cast<const char*>(lineFeed) - m_data) + 1;
            pieces.emplace_back(start, cut);
            start = cut;
        }
        if (start < m_size)
            pieces.emplace_back(start, m_size);
        if (pieces.size() < 2)
            return std::nullopt;
        std::vector<std::vector<JV>> read(pieces.size());
        const std::unique_ptr<MemoryCharge[]> readCharges(new MemoryCharge[pieces.size()]);
        const bool ok = readSideBySide(pieces.size(), [&](size_t k) {
            const auto [from, to] = pieces[k];
            Builder builder;
            return readDocumentWindows(builder, m_data + from, to - from, read[k], readCharges[k]);
        });
        if (!ok)
            return std::nullopt;
        std::vector<JV> documents;
        size_t total = 0;
        for (const auto& part : read)
            total += part.size();
        // The list the documents stay in counts with them for as long as they are kept.
        MemoryCharge listCharge;
        documents.reserve(total);
        listCharge.setToCapacityOf(documents);
        listCharge.keep();
        for (size_t k = 0; k < read.size(); ++k) {
            std::move(read[k].begin(), read[k].end(), std::back_inserter(documents));
            std::vector<JV>().swap(read[k]);
            readCharges[k].set(0);
        }
        if (documents.empty())
            return std::nullopt;
        return documents;
    }

    // One array over many lines, cut after commas between its elements, each piece read as
    // readElements reads it. A cut anywhere else leaves the stretch before it ending inside a
    // string or an element, which does not read; an empty stretch, which would hide a missing
    // element, is refused.
    std::optional<JV> arrayInPieces(size_t opening) {
        size_t closing = m_size;
        while (closing > opening && isBlank(m_data[closing - 1]))
            --closing;
        if (closing <= opening + 1 || m_data[closing - 1] != ']')
            return std::nullopt;
        --closing;
        const size_t bodyStart = opening + 1;
        const size_t count = pieceCount(closing - bodyStart);
        if (count < 2)
            return std::nullopt;
        // What the first element looks like: its first characters (an object's up to its first
        // key's colon), and its indent when it starts a line, so that cuts fall between elements
        // rather than inside them.
        size_t element = bodyStart;
        while (element < closing && isBlank(m_data[element]))
            ++element;
        if (element == closing)
            return std::nullopt;
        std::string_view elementStart(m_data + element, 1);
        if (m_data[element] == '{') {
            const std::string_view head(m_data + element, std::min<size_t>(closing - element, 64));
            if (const size_t colon = head.find(':'); colon != std::string_view::npos)
                elementStart = head.substr(0, colon + 1);
        }
        std::optional<size_t> indent;
        for (size_t i = element; i > bodyStart; --i) {
            if (m_data[i - 1] == '\n') {
                indent = element - i;
                break;
            }
        }
        std::vector<std::pair<size_t, size_t>> pieces;
        size_t start = bodyStart;
        for (size_t k = 1; k < count; ++k) {
            const size_t target = std::max(start, bodyStart + (closing - bodyStart) * k / count);
            const std::optional<size_t> comma = elementComma(target, closing, elementStart, indent);
            if (!comma)
                break;
            pieces.emplace_back(start, *comma);
            start = *comma + 1;
        }
        pieces.emplace_back(start, closing);
        if (pieces.size() < 2)
            return std::nullopt;
        std::vector<std::vector<JV>> elements(pieces.size());
        const std::unique_ptr<MemoryCharge[]> elementCharges(new MemoryCharge[pieces.size()]);
        const bool ok = readSideBySide(pieces.size(), [&](size_t k) {
            return readElements(pieces[k].first, pieces[k].second, elements[k], elementCharges[k]);
        });
        if (!ok)
            return std::nullopt;
        size_t total = 0;
        for (const auto& part : elements)
            total += part.size();
        if (total > size_t(INT_MAX) || RunMemory::refusesDocumentsHere())
            return std::nullopt;
        jv whole = jv_array_sized(int(total));
        // Each piece's list goes as soon as its elements are in the array.
        for (size_t k = 0; k < elements.size(); ++k) {
            for (JV& element : elements[k])
                whole = jv_array_append(whole, element.release());
            std::vector<JV>().swap(elements[k]);
            elementCharges[k].set(0);
        }
        return JV(whole);
    }

    // The elements of the outer array in [from, to), which starts an element, read a small
    // stretch at a time: each stretch, cut after a comma between elements (counted from `from`),
    // is copied with brackets around it and read as an array of its own, so its elements nest
    // exactly as deep as in the whole, and the copy stays small. False when a stretch does not
    // read or is empty: then `to` is not where an element ends.
    bool readElements(size_t from, size_t to, std::vector<JV>& elements, MemoryCharge& elementsCharge) const {
        ChargedParser parser;
        Builder builder;
        std::vector<char> copy;
        MemoryCharge copyCharge;
        MemoryCharge readCharge;
        const size_t stretch = std::max<size_t>(g_chunkBytes.load(std::memory_order_relaxed) / 8, 1);
        while (from < to) {
            if (RunMemory::refusesDocumentsHere())
                return false;
            const std::optional<size_t> end = commaBetweenElements(from, from + stretch, to);
            const size_t stop = end.value_or(to);
            const size_t length = stop - from;
            copy.resize(length + 2 + simdjson::SIMDJSON_PADDING);
            copy[0] = '[';
            std::memcpy(copy.data() + 1, m_data + from, length);
            copy[length + 1] = ']';
            std::memset(copy.data() + length + 2, 0, simdjson::SIMDJSON_PADDING);
            copyCharge.setToCapacityOf(copy);
            ondemand::parser* held =
                parser.holding(indexEntriesFor(copy.data(), length + 2, 2 * stretch + 2));
            if (!held) {
                // Too little room is left for a stretch's parser: the elements, which take more
                // than their text, would not fit either.
                RunMemory::refuseDocumentsHere();
                return false;
            }
            std::vector<JV> read;
            if (!readDocuments(*held, builder, copy.data(), length + 2, read, readCharge) ||
                read.size() != 1 || read[0].kind() != JV_KIND_ARRAY)
                return false;
            const int count = jv_array_length(read[0].copy());
            if (count == 0)
                return false;
            for (int i = 0; i < count; ++i)
                elements.emplace_back(jv_array_get(read[0].copy(), i));
            elementsCharge.setToCapacityOf(elements);
            from = end ? *end + 1 : to;
        }
        return true;
    }

    // The first comma at or after `after` and before `end` outside every element, counting
    // brackets and strings from `from`, which starts an element.
    std::optional<size_t> commaBetweenElements(size_t from, size_t after, size_t end) const {
        return firstOutsideStrings(m_data, from, end, [after](size_t i, char c, int depth) {
            return c == ',' && depth == 0 && i >= after;
        });
    }

    // A comma at or after `from` that seems to end an element of the outer array: followed by
    // the first element's first characters, on a line of its own at the first element's indent
    // when the first element starts a line. A guess: the reading checks it.
    std::optional<size_t> elementComma(size_t from, size_t end, std::string_view elementStart,
                                       std::optional<size_t> indent) const {
        for (size_t i = from; i < end; ++i) {
            if (m_data[i] != ',')
                continue;
            size_t next = i + 1;
            std::optional<size_t> lineStart;
            while (next < end && isBlank(m_data[next])) {
                if (m_data[next] == '\n')
                    lineStart = next + 1;
                ++next;
            }
            if (indent && (!lineStart || next - *lineStart != *indent))
                continue;
            if (std::string_view(m_data + next, std::min(end - next, elementStart.size())) == elementStart)
                return i;
        }
        return std::nullopt;
    }

    // Runs `read` for every piece side by side (ReadingThreads); true when every piece read.
    template <class Read> static bool readSideBySide(size_t count, Read read) {
        std::vector<char> ok(count, 0);
        // The values are counted for the run that builds them, whichever thread builds them.
        RunMemory* const builder = RunMemory::documentBuilder();
        ReadingThreads::run(count, [&](size_t k) {
            const DocumentBuildScope scope(builder);
            ok[k] = read(k);
        });
        return std::all_of(ok.begin(), ok.end(), [](char each) { return each != 0; });
    }

    static constexpr size_t kMaxPieces = ReadingThreads::kMostThreads;
    static constexpr size_t kLineScanBytes = size_t(1) << 20;
    const char* m_data;
    size_t m_size;
};

} // namespace

bool hasSimdjsonPadding(const QByteArray& utf8) {
    // Reading the capacity changes nothing: the const_cast only reaches the accessor.
    return const_cast<QByteArray&>(utf8).data_ptr().freeSpaceAtEnd() >= kSimdjsonPadding;
}

bool arrayOrObjectEndsOnItsLine(std::string_view text) {
    const std::optional<size_t> at =
        firstOutsideStrings(text.data(), 0, text.size(), [](size_t, char c, int depth) {
            return c == '\n' || ((c == ']' || c == '}') && depth == 0);
        });
    return at && text[*at] != '\n';
}

std::optional<JV> simdjsonSpreadArray(const char* data, size_t size) {
    return ChunkedReading(data, size).spreadArray();
}

void setSimdjsonPieceBytes(size_t bytes) {
    g_chunkBytes.store(bytes, std::memory_order_relaxed);
}

std::optional<std::vector<JV>> simdjsonDocuments(const QByteArray& utf8) {
    if (utf8.isEmpty())
        return std::nullopt;
    // simdjson reads a little past the text. A text with that much room after it in its own
    // buffer (a file read for parsing keeps it) is read in place; simdjson never uses what is
    // there. Any other text is copied.
    std::optional<PaddedCopy> copy;
    const char* data = utf8.constData();
    const size_t size = size_t(utf8.size());
    // capacity() counts room before the text too (left by removing from the front): only the
    // room after it counts. Reading the free space's size changes nothing in the array.
    if (!hasSimdjsonPadding(utf8)) {
        copy.emplace(data, size);
        data = copy->data();
    }
    if (auto documents = ChunkedReading(data, size).documents())
        return documents;
    if (RunMemory::refusesDocumentsHere())
        return std::nullopt;
    std::vector<JV> documents;
    MemoryCharge listCharge;
    Builder builder;
    // A text that ends inside a document, or holds blanks only, is left to jq's parser, as is one
    // whose parser would pass the budget.
    if (!readDocumentWindows(builder, data, size, documents, listCharge) || documents.empty())
        return std::nullopt;
    // The list the documents stay in counts with them for as long as they are kept.
    listCharge.keep();
    return documents;
}

struct SimdjsonDocumentReader::State {
    std::optional<PaddedCopy> copy;
    const char* data = nullptr;
    size_t size = 0;
    bool givePagesBack = false;
    std::optional<ChargedParser> parser{std::in_place};
    // The pages of a mapped text being read, from the first not given back to the window's end.
    MemoryCharge textCharge;
    ondemand::document_stream stream;
    ondemand::document_stream::iterator it;
    bool inWindow = false;
    // The window being read: [start, end) of the text.
    size_t start = 0;
    size_t end = 0;
    // The next window takes the whole rest: an array or object longer than a window.
    bool wholeRest = false;
    size_t documentsInWindow = 0;
    size_t documents = 0;
    size_t pagesGivenBack = 0;
    Builder builder;

    // The pages wholly before `offset`, read and no longer needed, go back to the system.
    void givePagesBackBefore(size_t offset) {
        if (givePagesBack && offset > pagesGivenBack)
            pagesGivenBack = size_t(::givePagesBack(data + pagesGivenBack, data + offset) - data);
        chargeText();
    }

    void chargeText() {
        if (givePagesBack)
            textCharge.set(qint64(std::max(end, pagesGivenBack) - pagesGivenBack));
    }

    bool declined = false;

    // After the window's last document: where the next window starts, or the end.
    void closeWindow() {
        inWindow = false;
        const size_t truncated = stream.truncated_bytes();
        if (end == size) {
            // A text that ends inside a document is left to jq's parser.
            if (truncated != 0) {
                declined = true;
                return;
            }
            start = size;
            stream = {};
            parser.reset();
            givePagesBackBefore(size);
            return;
        }
        if (documentsInWindow == 0) {
            wholeRest = true;
            return;
        }
        start = end - truncated;
        givePagesBackBefore(start);
    }

    bool openWindow() {
        while (start < size && isBlank(data[start]))
            ++start;
        if (start >= size)
            return false;
        const size_t window = g_windowBytes.load(std::memory_order_relaxed);
        end = size;
        if (!wholeRest && size - start > window) {
            const void* lineFeed = std::memchr(data + start + window, '\n', size - start - window);
            if (lineFeed)
                end = size_t(static_cast<const char*>(lineFeed) - data) + 1;
        }
        wholeRest = false;
        chargeText();
        // A window whose parser would pass the budget is left to jq's parser.
        ondemand::parser* held =
            parser ? parser->holding(indexEntriesFor(data + start, end - start, 2 * window)) : nullptr;
        // One batch holds the whole window, so simdjson cuts it nowhere itself.
        if (!held || held->iterate_many(data + start, end - start, batchFor(*held, end - start)).get(stream))
            return false;
        it = stream.begin();
        inWindow = true;
        documentsInWindow = 0;
        return true;
    }
};

SimdjsonDocumentReader::SimdjsonDocumentReader(const char* data, size_t size, bool padded, bool givePagesBack)
    : m_state(std::make_unique<State>()) {
    State& s = *m_state;
    s.data = data;
    s.size = size;
    s.givePagesBack = givePagesBack && padded;
    if (!padded && size > 0) {
        s.copy.emplace(data, size);
        s.data = s.copy->data();
    }
}

SimdjsonDocumentReader::~SimdjsonDocumentReader() = default;

void SimdjsonDocumentReader::setWindowBytes(size_t bytes) {
    g_windowBytes.store(bytes, std::memory_order_relaxed);
}

SimdjsonDocumentReader::Step SimdjsonDocumentReader::next(jv& out) {
    State& s = *m_state;
    for (;;) {
        if (s.declined)
            return Step::declined;
        if (!s.inWindow && (s.start >= s.size || !s.openWindow())) {
            // Blanks only after the last document, or a text of blanks, which jq words.
            if (s.start < s.size || s.documents == 0)
                return Step::declined;
            return Step::end;
        }
        if (s.it != s.stream.end()) {
            ondemand::document_reference document;
            if ((*s.it).get(document))
                return Step::declined;
            jv value = jv_invalid();
            if (!s.builder.document(document, value))
                return Step::declined;
            ++s.it;
            ++s.documentsInWindow;
            ++s.documents;
            // A finished window is let go before the document is used: its index and the
            // text's pages are not needed while the filter runs.
            if (!(s.it != s.stream.end()))
                s.closeWindow();
            out = value;
            return Step::document;
        }
        s.closeWindow();
    }
}
