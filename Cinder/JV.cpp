#include "Cinder/JV.h"

#include <cstdint>
#include <cstdlib>

QString JV::stringText() const {
    if (jv_get_kind(m_value) != JV_KIND_STRING)
        return {};
    const int length = jv_string_length_bytes(jv_copy(m_value));
    return QString::fromUtf8(jv_string_value(m_value), length);
}

QByteArray JV::dumpUtf8(int flags) const {
    JV text(jv_dump_string(jv_copy(m_value), flags));
    if (text.kind() != JV_KIND_STRING)
        return {};
    return QByteArray(jv_string_value(text.get()), jv_string_length_bytes(text.copy()));
}

QString JV::dump(int flags) const {
    return QString::fromUtf8(dumpUtf8(flags));
}

namespace {

// Writes the reference count of the block `value` points at. libjq has no call for it: the
// count is the first member of every counted block (jv.c's jv_refcnt, an int, is the first
// field of its strings, arrays, objects and literal numbers), which is what jv_get_refcnt
// reads. A libjq laid out otherwise fails the tests that compare the two.
void setReferenceCount(struct jv_refcnt* block, int count) {
    *reinterpret_cast<int*>(block) = count;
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

// The references met to each block: an open-addressed table of blocks and their counts.
class ReferenceTally {
public:
    ReferenceTally() = default;
    ReferenceTally(const ReferenceTally&) = delete;
    ReferenceTally& operator=(const ReferenceTally&) = delete;
    ~ReferenceTally() { std::free(m_slots); }

    // One more reference to `block`; true the first time it is met.
    bool add(struct jv_refcnt* block) {
        if (2 * (m_used + 1) > m_size)
            grow();
        Slot* slot = find(m_slots, m_size, block);
        if (slot->block) {
            ++slot->count;
            return false;
        }
        *slot = Slot{block, 1};
        ++m_used;
        return true;
    }

    void writeCounts() const {
        for (size_t i = 0; i < m_size; ++i)
            if (m_slots[i].block)
                setReferenceCount(m_slots[i].block, m_slots[i].count);
    }

private:
    struct Slot {
        struct jv_refcnt* block;
        int count;
    };

    static Slot* find(Slot* table, size_t size, const struct jv_refcnt* block) {
        const uint64_t hash = (uint64_t(reinterpret_cast<uintptr_t>(block)) >> 4) * 0x9E3779B97F4A7C15ull;
        for (size_t i = size_t(hash >> 32) & (size - 1);; i = (i + 1) & (size - 1))
            if (table[i].block == block || !table[i].block)
                return &table[i];
    }

    void grow() {
        const size_t size = m_size ? 2 * m_size : 1024;
        auto* table = static_cast<Slot*>(std::calloc(size, sizeof(Slot)));
        if (!table)
            std::abort(); // as libjq does for want of memory
        for (size_t i = 0; i < m_size; ++i)
            if (m_slots[i].block)
                *find(table, size, m_slots[i].block) = m_slots[i];
        std::free(m_slots);
        m_slots = table;
        m_size = size;
    }

    Slot* m_slots = nullptr;
    size_t m_size = 0;
    size_t m_used = 0;
};

} // namespace

void restoreReferenceCounts(const std::vector<JV>& roots) {
    ReferenceTally tally;
    // Borrowed values whose children are still to be met. Reading a child takes and drops a
    // reference to its parent and one to the child: every count stays above zero throughout.
    std::vector<jv> pending;
    const auto meet = [&](jv value) {
        if (isCounted(value) && tally.add(value.u.ptr))
            pending.push_back(value);
    };
    for (const JV& root : roots)
        meet(root.get());
    while (!pending.empty()) {
        const jv value = pending.back();
        pending.pop_back();
        if (jv_get_kind(value) == JV_KIND_ARRAY) {
            const int length = jv_array_length(jv_copy(value));
            for (int i = 0; i < length; ++i)
                meet(JV(jv_array_get(jv_copy(value), i)).get());
        } else if (jv_get_kind(value) == JV_KIND_OBJECT) {
            for (int i = jv_object_iter(value); jv_object_iter_valid(value, i);
                 i = jv_object_iter_next(value, i)) {
                meet(JV(jv_object_iter_key(value, i)).get());
                meet(JV(jv_object_iter_value(value, i)).get());
            }
        }
    }
    tally.writeCounts();
}
