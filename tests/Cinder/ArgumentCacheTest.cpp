#include "Cinder/LibJQArgumentCache.h"
#include "Cinder/LibJQDocumentCache.h"
#include "tests/support/TestSupport.h"

#include <gtest/gtest.h>

#include <QFile>

#include <thread>

namespace {

LibJQArgumentCache::Key key(const QString& value) {
    JQVariable variable;
    variable.id = QUuid::fromString(QStringLiteral("{5b6f1c2e-0d4a-4e8f-9a51-3c7d2e9f0b14}"));
    variable.name = QStringLiteral("v");
    variable.value = value;
    return *LibJQArgumentCache::keyOf({variable});
}

// A value and a second reference kept by the test: the cache freeing its own shows as the count
// falling back to 1.
struct Probe {
    JV kept = JV(jv_array_append(jv_array(), jv_number(1)));
    int references() const {
        LibJQDocumentCache::waitForBackgroundFrees();
        return jv_get_refcnt(kept.get());
    }
};

struct Taken {
    bool taken = false;
    LibJQArgumentCache::Lease lease;
    JV arguments;
    qint64 bytes = -1;
};

Taken take(LibJQArgumentCache& cache, const LibJQArgumentCache::Key& key) {
    Taken t;
    t.taken = cache.take(key, t.lease, t.arguments, t.bytes);
    return t;
}

} // namespace

TEST(ArgumentCacheTest, ValuesGoBackAndForthBetweenRunsOfTheSameVariables) {
    LibJQArgumentCache cache;
    const Probe a;
    Taken first = take(cache, key("x"));
    ASSERT_FALSE(first.taken);
    cache.giveBack(first.lease, a.kept, 7);
    EXPECT_TRUE(cache.holdsArguments());

    Taken second = take(cache, key("x"));
    ASSERT_TRUE(second.taken);
    EXPECT_TRUE(jv_identical(second.arguments.copy(), a.kept.copy()));
    EXPECT_EQ(second.bytes, 7);
    EXPECT_FALSE(cache.holdsArguments());
    cache.giveBack(second.lease, std::move(second.arguments), 7);

    // Other variables: the kept values are of no use any more, and freed.
    Taken other = take(cache, key("y"));
    EXPECT_FALSE(other.taken);
    EXPECT_EQ(a.references(), 1);
    // A run that built nothing (it failed) keeps nothing.
    cache.giveBack(other.lease, JV(), 0);
    EXPECT_FALSE(cache.holdsArguments());
}

// A run that finds the values taken builds its own; of the two given back, the later run's stay.
TEST(ArgumentCacheTest, OfTwoRunsThatHeldValuesTheLaterOnesAreKept) {
    LibJQArgumentCache cache;
    const Probe a, b;
    Taken first = take(cache, key("x"));
    Taken second = take(cache, key("x"));
    ASSERT_FALSE(second.taken);
    cache.giveBack(second.lease, b.kept, 1);
    cache.giveBack(first.lease, a.kept, 1);
    EXPECT_EQ(a.references(), 1);
    EXPECT_EQ(b.references(), 2);
    // The order of giving back does not matter.
    Taken third = take(cache, key("x"));
    Taken fourth = take(cache, key("x"));
    ASSERT_TRUE(third.taken);
    ASSERT_FALSE(fourth.taken);
    cache.giveBack(third.lease, std::move(third.arguments), 1);
    cache.giveBack(fourth.lease, a.kept, 1);
    EXPECT_EQ(b.references(), 1);
    EXPECT_EQ(a.references(), 2);
    cache.release();
    EXPECT_EQ(a.references(), 1);
}

TEST(ArgumentCacheTest, AFileVariableIsKeyedByItsFileOnceItHasSettled) {
    const QString path = testsupport::writeScratchFile("keyed.txt", "one");
    JQVariable file;
    file.name = QStringLiteral("f");
    file.kind = JQVariable::Kind::stringFile;
    file.value = path;
    // Just written: a rewrite as quick could leave the same times, so it is read for each run.
    EXPECT_FALSE(LibJQArgumentCache::keyOf({file}));
    std::this_thread::sleep_for(std::chrono::nanoseconds(LibJQArgumentCache::kSettledAfterNs + 100'000'000));
    const std::optional<LibJQArgumentCache::Key> settled = LibJQArgumentCache::keyOf({file});
    ASSERT_TRUE(settled);
    EXPECT_EQ(settled->files.size(), 1u);
    EXPECT_EQ(LibJQArgumentCache::keyOf({file}), settled);
    testsupport::writeScratchFile("keyed.txt", "two");
    EXPECT_FALSE(LibJQArgumentCache::keyOf({file}));
    // A file that is not there, or no path at all: no key (the run says why).
    ASSERT_TRUE(QFile::remove(path));
    EXPECT_FALSE(LibJQArgumentCache::keyOf({file}));
    file.value.clear();
    EXPECT_FALSE(LibJQArgumentCache::keyOf({file}));
    // A variable whose name jq cannot bind is never read.
    file.name = QStringLiteral("1f");
    EXPECT_TRUE(LibJQArgumentCache::keyOf({file}));
}
