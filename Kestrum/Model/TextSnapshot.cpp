#include "Kestrum/Model/TextSnapshot.h"

#include "Cinder/SimdjsonDocuments.h"

#include <cstring>
#include <utility>

TextSnapshot::TextSnapshot(QByteArray text) : m_size(text.size()), m_bytes(std::move(text)), m_built(true) {}

TextSnapshot::TextSnapshot(std::shared_ptr<const TextSnapshot> base, std::vector<Edit> edits, qsizetype size)
    : m_size(size), m_edits(std::move(edits)), m_base(std::move(base)) {}

// A chain nobody read grows by a link a keystroke: it is let go of one link at a time, where
// letting each link's base go from its own destructor would take a stack frame per link.
TextSnapshot::~TextSnapshot() {
    std::shared_ptr<const TextSnapshot> link = std::move(m_base);
    // Held by nobody else (a reader holds every link it reads), the link can be emptied first.
    while (link && link.use_count() == 1)
        link = std::move(link->m_base);
}

bool TextSnapshot::isBuilt() const {
    std::lock_guard lock(m_mutex);
    return m_built;
}

namespace {

// The text being put together, as pieces of the origin and of the edits' insertions; each edit
// cuts and splices the list, and the text is copied once at the end.
class Pieces {
public:
    explicit Pieces(QByteArrayView origin) {
        if (!origin.isEmpty())
            m_pieces.push_back(origin);
    }

    void apply(const TextSnapshot::Edit& edit) {
        const size_t from = cut(edit.position);
        const std::pair<size_t, qsizetype> fromPlace = m_near;
        const size_t to = cut(edit.position + edit.removed);
        m_pieces.erase(m_pieces.begin() + qsizetype(from), m_pieces.begin() + qsizetype(to));
        if (!edit.inserted.isEmpty())
            m_pieces.insert(m_pieces.begin() + qsizetype(from), QByteArrayView(edit.inserted));
        // The pieces before `from` are as they were: the next edit, usually near this one,
        // is looked for from here.
        m_near = fromPlace;
    }

    QByteArray joined(qsizetype size) const {
        QByteArray text;
        // Room after the text lets a large input be parsed where it lies.
        text.reserve(size + kSimdjsonPadding);
        for (const QByteArrayView piece : m_pieces)
            text.append(piece);
        return text;
    }

private:
    // Splits the piece holding `offset` there; returns the index of the first piece at or
    // after it (offsets past the end fall at the end). The walk starts at the last edit's
    // place, so that typing, a key at a time, costs the same however long the chain.
    size_t cut(qsizetype offset) {
        auto [i, start] = m_near;
        while (i > 0 && offset < start) {
            --i;
            start -= m_pieces[i].size();
        }
        for (; i < m_pieces.size(); ++i) {
            const QByteArrayView piece = m_pieces[i];
            if (offset <= start)
                break;
            if (offset < start + piece.size()) {
                const qsizetype head = offset - start;
                m_pieces[i] = piece.first(head);
                m_pieces.insert(m_pieces.begin() + qsizetype(i) + 1, piece.sliced(head));
                start += head;
                ++i;
                break;
            }
            start += piece.size();
        }
        m_near = {i, start};
        return i;
    }

    // A piece's index and the offset it starts at.
    std::pair<size_t, qsizetype> m_near{0, 0};
    std::vector<QByteArrayView> m_pieces;
};

} // namespace

QByteArray TextSnapshot::bytes() const {
    std::lock_guard lock(m_mutex);
    if (m_built)
        return m_bytes;
    // Back to the nearest built snapshot, keeping every link alive while its edits are read.
    std::vector<std::shared_ptr<const TextSnapshot>> links;
    std::vector<const std::vector<Edit>*> layers{&m_edits};
    std::shared_ptr<const TextSnapshot> link = m_base;
    QByteArray origin;
    while (link) {
        std::unique_lock linkLock(link->m_mutex);
        if (link->m_built) {
            origin = link->m_bytes;
            break;
        }
        layers.push_back(&link->m_edits);
        std::shared_ptr<const TextSnapshot> next = link->m_base;
        linkLock.unlock();
        links.push_back(std::move(link));
        link = std::move(next);
    }
    Pieces pieces(origin);
    for (auto layer = layers.rbegin(); layer != layers.rend(); ++layer)
        for (const Edit& edit : **layer)
            pieces.apply(edit);
    m_bytes = pieces.joined(m_size);
    m_built = true;
    m_base.reset();
    return m_bytes;
}
