#pragma once

#include <QByteArrayView>
#include <QtGlobal>

#include <atomic>
#include <cstdint>
#include <vector>

// The role of one JSON token; whitespace has none and keeps the plain foreground.
enum class HighlightRole : std::uint8_t { key = 1, string, number, keyword, punctuation };

// One coloured token: `offset` and `length` in bytes of the UTF-8 text it was found in.
struct HighlightRun {
    qsizetype offset = 0;
    qsizetype length = 0;
    HighlightRole role = HighlightRole::punctuation;

    bool operator==(const HighlightRun&) const = default;
};

// How often a pass looks at its cancel flag, in bytes of text.
inline constexpr qsizetype kHighlightCancelCheckInterval = 64 * 1024;

namespace jsonhighlight {

inline bool isWhitespace(char c) {
    return c == ' ' || c == '\t' || c == '\n' || c == '\r';
}
inline bool isDigit(char c) {
    return c >= '0' && c <= '9';
}
inline bool isNumberContinuation(char c) {
    return isDigit(c) || c == '+' || c == '-' || c == '.' || c == 'E' || c == 'e';
}
// The byte length of the UTF-8 sequence that starts with `lead` (1 for stray bytes).
inline qsizetype scalarLength(unsigned char lead) {
    if (lead < 0xC0)
        return 1;
    if (lead < 0xE0)
        return 2;
    if (lead < 0xF0)
        return 3;
    return 4;
}
inline bool matchesWord(const char* at, const char* end, const char* word, qsizetype length) {
    if (end - at < length)
        return false;
    for (qsizetype i = 0; i < length; ++i)
        if (at[i] != word[i])
            return false;
    return true;
}

} // namespace jsonhighlight

// Finds the JSON tokens of `text` in one left-to-right pass with no parser behind it, so any
// text is coloured and nothing fails, and hands each coloured token to `sink(offset, length,
// role)` in text order. Whitespace (space, tab, LF, CR) yields no run. Returns false when
// `cancelled` was seen set (checked every kHighlightCancelCheckInterval bytes); the runs handed
// out until then are valid.
template <typename Sink>
bool highlightJSON(QByteArrayView text, Sink&& sink, const std::atomic<bool>* cancelled = nullptr) {
    using namespace jsonhighlight;
    const char* const begin = text.data();
    const char* const end = begin + text.size();
    const char* p = begin;
    const char* nextCheck = begin + kHighlightCancelCheckInterval;
    auto shouldStop = [&](const char* at) {
        if (at < nextCheck)
            return false;
        nextCheck = at + kHighlightCancelCheckInterval;
        return cancelled && cancelled->load(std::memory_order_relaxed);
    };
    auto put = [&](const char* from, const char* to, HighlightRole role) {
        sink(from - begin, to - from, role);
    };

    while (p < end) {
        if (shouldStop(p))
            return false;
        const char* const start = p;
        const char c = *p;
        if (isWhitespace(c)) {
            do
                ++p;
            while (p < end && isWhitespace(*p));
        } else if (c == '"') {
            ++p;
            bool closed = false;
            for (;;) {
                const char* const limit = nextCheck < end ? nextCheck : end;
                while (p < limit && *p != '"' && *p != '\\')
                    ++p;
                if (p >= end)
                    break;
                if (p >= nextCheck) {
                    if (shouldStop(p))
                        return false;
                    continue;
                }
                ++p;
                if (p[-1] == '"') {
                    closed = true;
                    break;
                }
                // A backslash takes the whole scalar after it, whatever it is.
                if (p < end)
                    p += scalarLength(static_cast<unsigned char>(*p));
                if (p > end)
                    p = end;
            }
            HighlightRole role = HighlightRole::string;
            if (closed) {
                const char* q = p;
                while (q < end && (*q == ' ' || *q == '\t'))
                    ++q;
                if (q < end && *q == ':')
                    role = HighlightRole::key;
            }
            put(start, p, role);
        } else if (isDigit(c) || (c == '-' && p + 1 < end && isDigit(p[1]))) {
            ++p;
            while (p < end && isNumberContinuation(*p))
                ++p;
            put(start, p, HighlightRole::number);
        } else if ((c == 't' && matchesWord(p, end, "true", 4)) ||
                   (c == 'n' && matchesWord(p, end, "null", 4))) {
            p += 4;
            put(start, p, HighlightRole::keyword);
        } else if (c == 'f' && matchesWord(p, end, "false", 5)) {
            p += 5;
            put(start, p, HighlightRole::keyword);
        } else {
            p += scalarLength(static_cast<unsigned char>(c));
            if (p > end)
                p = end;
            put(start, p, HighlightRole::punctuation);
        }
    }
    return true;
}

// The runs of `text` as a list; for callers that want them all at once.
std::vector<HighlightRun> highlightRuns(QByteArrayView text);
