#include "Cinder/JV.h"
#include "Cinder/Utf8Text.h"

QString JV::stringText() const {
    if (jv_get_kind(m_value) != JV_KIND_STRING)
        return {};
    const int length = jv_string_length_bytes(jv_copy(m_value));
    return utf8Text(QByteArrayView(jv_string_value(m_value), length));
}

QByteArray JV::dumpUtf8(int flags) const {
    JV text(jv_dump_string(jv_copy(m_value), flags));
    if (text.kind() != JV_KIND_STRING)
        return {};
    return QByteArray(jv_string_value(text.get()), jv_string_length_bytes(text.copy()));
}

QString JV::dump(int flags) const {
    return utf8Text(dumpUtf8(flags));
}

namespace {

// The reference count of the block a value points at. libjq has no call that writes it: the
// count is the first member of every counted block (jv.c's jv_refcnt, an int, is the first
// field of its strings, arrays, objects and literal numbers), which is what jv_get_refcnt
// reads. A libjq laid out otherwise fails the tests that compare the two.
int& referenceCount(struct jv_refcnt* block) {
    return *reinterpret_cast<int*>(block);
}

// Whether `value` points at a counted block (jv_copy and jv_free change its count).
bool isCounted(jv value) {
    switch (jv_get_kind(value)) {
    case JV_KIND_STRING:
    case JV_KIND_ARRAY:
    case JV_KIND_OBJECT:
        return true;
    case JV_KIND_NUMBER:
        return jv_number_has_literal(value);
    default:
        return false;
    }
}

} // namespace

void restoreReferenceCounts(std::span<const JV> roots) {
    // The references met are tallied in the counts themselves, as negative numbers: a block whose
    // count is still positive is met for the first time. libjq's own reads stay safe on such
    // counts (a copy and its free cancel out, and a free only frees at zero). The blocks met are
    // listed, so that their tallies are made counts without another walk through the trees.
    std::vector<struct jv_refcnt*> met;
    // Borrowed values whose children are still to be met.
    std::vector<jv> pending;
    const auto meet = [&](jv value) {
        if (!isCounted(value))
            return;
        int& count = referenceCount(value.u.ptr);
        if (count > 0) {
            count = -1;
            met.push_back(value.u.ptr);
            pending.push_back(value);
        } else {
            --count;
        }
    };
    // A child, read through libjq's calls (which hand out a reference of its own), is met once
    // that reference is given back: its parent still holds it.
    const auto meetChild = [&](jv child) {
        jv_free(child);
        meet(child);
    };
    for (const JV& root : roots)
        meet(root.get());
    while (!pending.empty()) {
        const jv value = pending.back();
        pending.pop_back();
        if (jv_get_kind(value) == JV_KIND_ARRAY) {
            const int length = jv_array_length(jv_copy(value));
            for (int i = 0; i < length; ++i)
                meetChild(jv_array_get(jv_copy(value), i));
        } else if (jv_get_kind(value) == JV_KIND_OBJECT) {
            for (int i = jv_object_iter(value); jv_object_iter_valid(value, i);
                 i = jv_object_iter_next(value, i)) {
                meetChild(jv_object_iter_key(value, i));
                meetChild(jv_object_iter_value(value, i));
            }
        }
    }
    for (struct jv_refcnt* block : met)
        referenceCount(block) = -referenceCount(block);
}
