#pragma once

#include <QByteArray>

#include <memory>
#include <mutex>
#include <vector>

// The text of an editor as it stood at one edit, put together only when first read: an
// earlier snapshot plus the edits made since. Taking one costs the edits alone, so an editor
// can hand one over at every keystroke; the whole text is built once, by whoever reads it
// first, on any thread (a run reads it on its worker, never on the main thread).
class TextSnapshot {
public:
    // `removed` bytes taken out at `position`, then `inserted` put in there, in the offsets of
    // the text as it stood just before this edit.
    struct Edit {
        qsizetype position = 0;
        qsizetype removed = 0;
        QByteArray inserted;
    };

    // A snapshot of `text` itself.
    explicit TextSnapshot(QByteArray text);
    // `base` with `edits` applied in order; `size` is the size of the result.
    TextSnapshot(std::shared_ptr<const TextSnapshot> base, std::vector<Edit> edits, qsizetype size);
    TextSnapshot(const TextSnapshot&) = delete;
    TextSnapshot& operator=(const TextSnapshot&) = delete;
    ~TextSnapshot();

    qsizetype size() const { return m_size; }
    // The text (with room for a parser's padding after it), built on the first call. Any thread.
    QByteArray bytes() const;
    // Whether bytes() has the text at hand.
    bool isBuilt() const;

private:
    const qsizetype m_size;
    // Never changed after construction, so that a snapshot built from this one can read them
    // while another thread builds this one.
    const std::vector<Edit> m_edits;
    mutable std::mutex m_mutex;
    // Let go of once built: a chain of snapshots keeps only what its unbuilt links need.
    mutable std::shared_ptr<const TextSnapshot> m_base;
    mutable QByteArray m_bytes;
    mutable bool m_built = false;
};
