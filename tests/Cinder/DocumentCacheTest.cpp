/*
 * Checks the document cache's ownership rules through jq reference counts. Each test stores a
 * probe's document under a version and takes it back or displaces it. A count of 2 means the cache
 * still holds its reference, and 1 means only the probe does.
 */
#include "Cinder/LibJQDocumentCache.h"

#include <gtest/gtest.h>

namespace {

// A document and a second reference kept by the test, so that the cache freeing its own
// reference shows as the count falling back to 1.
struct Probe {
    JV kept;
    std::vector<JV> documents() const { return {kept}; }
    int references() const {
        // Freeing may still be running in the background, so the count is settled only after this
        // wait.
        LibJQDocumentCache::waitForBackgroundFrees();
        return jv_get_refcnt(kept.get());
    }
};

Probe probe(int n) {
    // An array is used because jq counts references to it, unlike a plain number.
    return Probe{JV(jv_array_append(jv_array(), jv_number(n)))};
}

bool holds(const std::optional<std::vector<JV>>& documents, const Probe& p) {
    // jv_identical consumes both arguments, hence the copies; for arrays it compares the shared
    // storage, so an equal but separate array fails.
    return documents && documents->size() == 1 && jv_identical(documents->front().copy(), p.kept.copy());
}

} // namespace

TEST(DocumentCacheTest, TakeHandsOverOnce) {
    LibJQDocumentCache cache;
    EXPECT_FALSE(cache.take(0));
    const Probe a = probe(1);
    cache.store(3, a.documents());
    EXPECT_TRUE(holds(cache.take(3), a));
    EXPECT_FALSE(cache.take(3));
}

TEST(DocumentCacheTest, OtherVersionFreesTheEntry) {
    LibJQDocumentCache cache;
    const Probe a = probe(1);
    cache.store(3, a.documents());
    EXPECT_EQ(a.references(), 2);
    EXPECT_FALSE(cache.take(4));
    EXPECT_EQ(a.references(), 1);
    // The miss on version 4 already dropped the entry, so its own version misses too.
    EXPECT_FALSE(cache.take(3));
}

TEST(DocumentCacheTest, StoreKeepsTheNewerVersion) {
    LibJQDocumentCache cache;
    const Probe a = probe(1), b = probe(2), c = probe(3);
    cache.store(5, a.documents());
    cache.store(4, b.documents());
    EXPECT_EQ(b.references(), 1);
    cache.store(5, c.documents()); // equal version: the later store wins
    EXPECT_EQ(a.references(), 1);
    EXPECT_TRUE(holds(cache.take(5), c));

    // An empty cache accepts any version, also a lower one.
    cache.store(2, b.documents());
    EXPECT_TRUE(holds(cache.take(2), b));
}

TEST(DocumentCacheTest, VersionsCompareUnsigned) {
    LibJQDocumentCache cache;
    const Probe a = probe(1), b = probe(2);
    // As a signed number 2^63 would be negative, and version 1 would then replace it.
    cache.store(quint64(1) << 63, a.documents());
    cache.store(1, b.documents());
    EXPECT_TRUE(holds(cache.take(quint64(1) << 63), a));
}

TEST(DocumentCacheTest, EmptyStoresAndInvalidate) {
    LibJQDocumentCache cache;
    cache.store(7, {});
    EXPECT_FALSE(cache.take(7));
    cache.invalidate();

    const Probe a = probe(1);
    cache.store(7, a.documents());
    cache.store(8, {});
    cache.invalidate();
    EXPECT_EQ(a.references(), 1);
    EXPECT_FALSE(cache.take(7));
}

TEST(DocumentCacheTest, ReleaseFreesWhatItHolds) {
    const Probe a = probe(1);
    {
        LibJQDocumentCache cache;
        cache.store(1, a.documents());
    }
    EXPECT_EQ(a.references(), 1);
}
