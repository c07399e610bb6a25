#pragma once

#include "Cinder/JQVariable.h"
#include "Cinder/JV.h"

#include <QList>
#include <QtGlobal>

#include <mutex>
#include <optional>
#include <vector>

// The values one window's runs bind to its variables ($name and $ARGS), so that a large file
// variable is read and held once for the window instead of once per run, and is freed with the
// window. jq's reference counts are not atomic, so the values belong to one run at a time: a run
// takes them and gives them back when jq is gone. A run that finds them taken builds its own
// rather than wait (a stopped run gives them back only once jq has freed what it held, which for
// a large result takes seconds); of two sets given back, the later run's is kept. Replaced values
// are freed on a background thread.
class LibJQArgumentCache {
public:
    // What a file variable's file was when it was read: a file changed since is read again.
    struct FileStamp {
        quint64 device = 0;
        quint64 inode = 0;
        qint64 size = 0;
        qint64 modifiedNs = 0;
        qint64 changedNs = 0;
        bool operator==(const FileStamp&) const = default;
    };
    // What the values were built from: the variables as given, and their files as they stand.
    struct Key {
        QList<JQVariable> variables;
        std::vector<FileStamp> files;
        bool operator==(const Key&) const = default;
    };
    // The key of `variables` now; none when a file variable's file cannot be looked at (the
    // run then fails as jq fails on such a file), or changed less than kSettledAfterNs ago: a run
    // without a key builds the values itself and keeps none.
    static std::optional<Key> keyOf(const QList<JQVariable>& variables);
    static constexpr qint64 kSettledAfterNs = 2'000'000'000;

    // One run's claim on the values.
    struct Lease {
        Key key;
        quint64 ticket = 0;
    };
    // Takes the kept values of `key` into `arguments` (true, with what they were counted at in
    // `bytes`); false when the caller is to build them, and give them back as well.
    bool take(const Key& key, Lease& lease, JV& arguments, qint64& bytes);
    // Ends the claim of `lease`, handing back its values when valid: kept unless a later run's
    // are kept already.
    void giveBack(const Lease& lease, JV arguments, qint64 bytes);

    LibJQArgumentCache() = default;
    ~LibJQArgumentCache();
    LibJQArgumentCache(const LibJQArgumentCache&) = delete;
    LibJQArgumentCache& operator=(const LibJQArgumentCache&) = delete;

    // Frees what is kept (the variables changed).
    void invalidate();
    // invalidate() for a window that goes: the freed pages go back to the system.
    void release();
    // Whether values are kept now (for tests).
    bool holdsArguments();

private:
    struct Kept {
        Key key;
        JV arguments;
        qint64 bytes = 0;
        quint64 ticket = 0;
    };

    std::mutex m_lock;
    std::optional<Kept> m_kept;
    quint64 m_tickets = 0;
};
