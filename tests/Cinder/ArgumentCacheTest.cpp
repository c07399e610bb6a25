#include "Cinder/LibJQArgumentCache.h"
#include "Cinder/LibJQDocumentCache.h"
#include "tests/support/TestSupport.h"

#include <gtest/gtest.h>

#include <QFile>

#include <future>
#include <thread>

namespace {

using Claim = LibJQArgumentCache::Claim;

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

struct Claimed {
    Claim claim;
    LibJQArgumentCache::Lease lease;
    JV arguments;
    qint64 bytes = -1;
};

Claimed claim(LibJQArgumentCache& cache, const LibJQArgumentCache::Key& key,
              const std::atomic<bool>& cancelled) {
    Claimed c;
    c.claim = cache.claim(key, cancelled, c.lease, c.arguments, c.bytes);
    return c;
}

} // namespace

TEST(ArgumentCacheTest, ValuesGoBackAndForthBetweenRunsOfTheSameVariables) {
    LibJQArgumentCache cache;
    const std::atomic<bool> running{false};
    const Probe a;
    Claimed first = claim(cache, key("x"), running);
    ASSERT_EQ(first.claim, Claim::build);
    EXPECT_TRUE(first.lease.holder);
    cache.giveBack(first.lease, a.kept, 7);
    EXPECT_TRUE(cache.holdsArguments());

    Claimed second = claim(cache, key("x"), running);
    ASSERT_EQ(second.claim, Claim::arguments);
    EXPECT_TRUE(jv_identical(second.arguments.copy(), a.kept.copy()));
    EXPECT_EQ(second.bytes, 7);
    EXPECT_FALSE(cache.holdsArguments());
    cache.giveBack(second.lease, std::move(second.arguments), 7);

    // Other variables: the kept values are of no use any more, and freed.
    Claimed other = claim(cache, key("y"), running);
    EXPECT_EQ(other.claim, Claim::build);
    EXPECT_EQ(a.references(), 1);
    // A claim that builds nothing (its run failed) keeps nothing.
    cache.giveBack(other.lease, JV(), 0);
    EXPECT_FALSE(cache.holdsArguments());
}

TEST(ArgumentCacheTest, OfTwoRunsThatHeldValuesTheLaterOnesAreKept) {
    LibJQArgumentCache cache;
    const std::atomic<bool> running{false};
    const Probe a, b;
    Claimed first = claim(cache, key("x"), running);
    // The first run still computes: the second builds its own, and does not hold the window's.
    Claimed second = claim(cache, key("x"), running);
    ASSERT_EQ(second.claim, Claim::build);
    EXPECT_FALSE(second.lease.holder);
    cache.giveBack(second.lease, b.kept, 1);
    cache.giveBack(first.lease, a.kept, 1);
    EXPECT_EQ(a.references(), 1);
    EXPECT_EQ(b.references(), 2);
    // The order of giving back does not matter.
    Claimed third = claim(cache, key("x"), running);
    Claimed fourth = claim(cache, key("x"), running);
    ASSERT_EQ(third.claim, Claim::arguments);
    ASSERT_EQ(fourth.claim, Claim::build);
    cache.giveBack(third.lease, std::move(third.arguments), 1);
    cache.giveBack(fourth.lease, a.kept, 1);
    EXPECT_EQ(b.references(), 1);
    EXPECT_EQ(a.references(), 2);
    cache.release();
    EXPECT_EQ(a.references(), 1);
}

TEST(ArgumentCacheTest, ARunWaitsForTheValuesOfAStoppedRun) {
    LibJQArgumentCache cache;
    std::atomic<bool> holderStopped{false};
    const Probe a;
    Claimed holder = claim(cache, key("x"), holderStopped);
    ASSERT_EQ(holder.claim, Claim::build);
    holderStopped = true;

    std::atomic<bool> waiterStopped{false};
    auto waiter = std::async(std::launch::async, [&] { return claim(cache, key("x"), waiterStopped); });
    ASSERT_TRUE(testsupport::waitFor([&] { return cache.waitingRuns() == 1; }));
    cache.giveBack(holder.lease, a.kept, 3);
    Claimed taken = waiter.get();
    ASSERT_EQ(taken.claim, Claim::arguments);
    EXPECT_TRUE(taken.lease.holder);
    EXPECT_EQ(taken.bytes, 3);

    // A waiting run that is stopped itself goes at once.
    waiterStopped = true;
    std::atomic<bool> stopped{false};
    auto cancelled = std::async(std::launch::async, [&] { return claim(cache, key("x"), stopped); });
    ASSERT_TRUE(testsupport::waitFor([&] { return cache.waitingRuns() == 1; }));
    stopped = true;
    EXPECT_EQ(cancelled.get().claim, Claim::cancelled);
    // Other variables than the held ones never wait.
    const std::atomic<bool> running{false};
    EXPECT_EQ(claim(cache, key("y"), running).claim, Claim::build);
    cache.giveBack(taken.lease, std::move(taken.arguments), 3);
    EXPECT_EQ(a.references(), 2);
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
