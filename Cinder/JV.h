#pragma once

#include <jv.h>

#include <QByteArray>
#include <QString>

#include <span>
#include <vector>

// Owns one reference to a jq value. Copying takes another reference (jv_copy), destruction
// drops it (jv_free). Most libjq functions consume their arguments: pass `copy()` to keep
// this value, or `release()` to hand this reference over.
class JV {
public:
    JV() : m_value(jv_invalid()) {}
    explicit JV(jv value) : m_value(value) {}
    JV(const JV& other) : m_value(jv_copy(other.m_value)) {}
    JV(JV&& other) noexcept : m_value(other.m_value) { other.m_value = jv_invalid(); }
    JV& operator=(JV other) noexcept {
        std::swap(m_value, other.m_value);
        return *this;
    }
    ~JV() { jv_free(m_value); }

    // Borrowed: only for the functions that do not consume (kind, string value, number value).
    jv get() const { return m_value; }
    jv copy() const { return jv_copy(m_value); }
    jv release() {
        jv value = m_value;
        m_value = jv_invalid();
        return value;
    }

    jv_kind kind() const { return jv_get_kind(m_value); }
    bool isValid() const { return jv_is_valid(m_value); }

    static JV string(const QByteArray& utf8) {
        return JV(jv_string_sized(utf8.constData(), int(utf8.size())));
    }
    static JV string(const QString& text) { return string(text.toUtf8()); }
    static JV string(const char* utf8) { return JV(jv_string(utf8)); }

    // The bytes of a jq string decoded as UTF-8 (invalid sequences become U+FFFD).
    QString stringText() const;
    // jv_dump_string of this value with the given flags, as text.
    QString dump(int flags = 0) const;
    QByteArray dumpUtf8(int flags = 0) const;

private:
    jv m_value;
};

// Sets the reference count of every block in the value trees of `roots` (strings, arrays,
// objects with their keys, numbers that keep their literal) to the references those trees and
// `roots` hold. For values that nothing else holds any more but whose counts may have been
// left too high: a jq step cut off in the middle never drops the references its frames held,
// and such values would otherwise never be freed. Walks without recursion (documents nest
// deeply); the values must not be in use on another thread.
void restoreReferenceCounts(std::span<const JV> roots);
