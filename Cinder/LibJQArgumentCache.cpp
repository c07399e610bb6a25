/*
 * Lends one built set of variable values to one run at a time. A run computes a key from its
 * variables and file stamps, calls take, and later calls giveBack with the lease it received.
 * Tickets order the runs, and m_lock guards both the kept entry and the ticket counter. Values
 * being dropped are moved out under the lock and queued for freeing after it is released.
 */
#include "Cinder/LibJQArgumentCache.h"
#include "Cinder/LibJQDocumentCache.h"

#include <QFile>

#include <sys/stat.h>
#include <time.h>

#include <algorithm>

namespace {

void freeInBackground(std::optional<JV> arguments) {
    if (!arguments || !arguments->isValid())
        return;
    std::vector<JV> values;
    values.push_back(std::move(*arguments));
    LibJQDocumentCache::freeDocumentsInBackground(std::move(values));
}

qint64 nanoseconds(const timespec& time) {
    return qint64(time.tv_sec) * 1'000'000'000 + time.tv_nsec;
}

} // namespace

std::optional<LibJQArgumentCache::Key> LibJQArgumentCache::keyOf(const QList<JQVariable>& variables) {
    Key key{variables, {}};
    timespec now{};
    // File times are wall-clock times, so the age test needs the same clock.
    clock_gettime(CLOCK_REALTIME, &now);
    for (const JQVariable& variable : variables) {
        // Variables with an unusable name are not bound, so their files cannot affect the values
        // and get no stamp.
        if (!variable.isNameValid() || !JQVariable::isFile(variable.kind))
            continue;
        struct stat status {};
        if (variable.value.isEmpty() || ::stat(QFile::encodeName(variable.value).constData(), &status) != 0)
            return std::nullopt;
        // The change time is kept as well because a program can set the modification time back,
        // which still moves the change time.
        const FileStamp stamp{quint64(status.st_dev), quint64(status.st_ino), qint64(status.st_size),
                              nanoseconds(status.st_mtim), nanoseconds(status.st_ctim)};
        // File systems keep a file's times to a clock tick (FAT to two seconds): a file changed
        // that recently could change again without its stamp showing it, so it is read for
        // every run until it has settled.
        if (nanoseconds(now) - std::max(stamp.modifiedNs, stamp.changedNs) < kSettledAfterNs)
            return std::nullopt;
        key.files.push_back(stamp);
    }
    return key;
}

LibJQArgumentCache::~LibJQArgumentCache() {
    if (m_kept)
        release();
}

bool LibJQArgumentCache::take(const Key& key, Lease& lease, JV& arguments, qint64& bytes) {
    std::optional<JV> stale;
    {
        std::lock_guard guard(m_lock);
        // A miss gets a ticket too, since that run will give back the values it builds.
        lease = Lease{key, ++m_tickets};
        if (m_kept && m_kept->key == key) {
            arguments = std::move(m_kept->arguments);
            bytes = m_kept->bytes;
            m_kept.reset();
            return true;
        }
        // Values of other variables, or of files changed since, are never used again.
        if (m_kept)
            stale = std::move(m_kept->arguments);
        m_kept.reset();
    }
    freeInBackground(std::move(stale));
    return false;
}

void LibJQArgumentCache::giveBack(const Lease& lease, JV arguments, qint64 bytes) {
    // A run that failed to build its values hands back an invalid one, and whatever is kept stays.
    if (!arguments.isValid())
        return;
    std::optional<JV> discarded;
    {
        std::lock_guard guard(m_lock);
        // If runs 1 and 2 overlap and run 2 gives back first, run 1 finds ticket 2 > 1 and its own
        // set is dropped.
        if (m_kept && m_kept->ticket > lease.ticket) {
            discarded = std::move(arguments);
        } else {
            if (m_kept)
                discarded = std::move(m_kept->arguments);
            m_kept = Kept{lease.key, std::move(arguments), bytes, lease.ticket};
        }
    }
    freeInBackground(std::move(discarded));
}

// Values out with a run are not touched and may be kept again when given back; the key comparison
// in take then decides whether they are used.
void LibJQArgumentCache::invalidate() {
    std::optional<JV> old;
    {
        std::lock_guard guard(m_lock);
        if (m_kept)
            old = std::move(m_kept->arguments);
        m_kept.reset();
    }
    freeInBackground(std::move(old));
}

void LibJQArgumentCache::release() {
    invalidate();
    LibJQDocumentCache::giveBackFreedMemoryInBackground();
}

bool LibJQArgumentCache::holdsArguments() {
    std::lock_guard guard(m_lock);
    return m_kept.has_value();
}
