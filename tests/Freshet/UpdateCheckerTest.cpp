/*
 * Drives the update checker against a local HTTPS server and looks at three things after each
 * check: the state it reports, the values left in the preference store, and the requests the
 * server saw. Most tests configure the checker, install a server handler, run a check to its end
 * and compare. Configuring again with the same store acts like a restart, because preferences are
 * loaded at that point. The later tests use a bare checker for cases without a working server: no
 * configuration, a closed port, a silent server and a feed address without https.
 */
#include "Freshet/UpdateChecker.h"
#include "tests/Freshet/FreshetTestSupport.h"

#include <gtest/gtest.h>

#include <QSignalSpy>

using namespace freshettest;
using testsupport::HttpsTestServer;

namespace {

// Members are destroyed in reverse order, so the checker goes first, while the server, store and
// clock it works with still exist.
struct CheckerFixture : testing::Test {
    HttpsTestServer server;
    std::shared_ptr<QSettings> store = newStore();
    TestClock clock;
    UpdateChecker checker;

    void SetUp() override {
        ASSERT_TRUE(server.start()) << server.error().toStdString();
        // Meets the minimum of 2.31 that the releases in kNewer ask for. The provider is
        // process-wide, hence the reset in TearDown.
        SystemVersion::setCurrentProvider([] { return SystemVersion(2, 36, 0); });
    }
    void TearDown() override { SystemVersion::setCurrentProvider({}); }

    // May be called repeatedly in one test; each call reloads the preferences from the same store.
    // The default build of 100 is older than both releases in kNewer, so they count as updates.
    void configure(const QString& path = "/feed.json", qint64 build = 100) {
        checker.configure(server.url(path), AppInfo{"Kestrum", "1.0", build}, store,
                          std::make_shared<NetworkFeedTransport>(server.clientConfiguration()),
                          clock.clock());
    }
    // Answers every request for `path` with `response`.
    void serve(const QByteArray& path, HttpsTestServer::Response response) {
        // The handler captures copies, because it runs after this call has returned. A request for
        // another path gets 404, which makes a wrong address visible as a failed check.
        server.setHandler([path, response](const HttpsTestServer::Request& request) {
            return request.path == path ? response : HttpsTestServer::Response{404, {}, {}, true};
        });
    }
    // Runs one check to completion and returns a copy of the state, which a test can still compare
    // after later changes. The wait uses EXPECT, as the fatal ASSERT form cannot be used in a
    // function that returns a value.
    UpdateChecker::State check() {
        const QFuture<void> future = checker.checkNow();
        EXPECT_TRUE(finished(future));
        return checker.state();
    }
};

// Two releases newer than build 100; the checker is expected to offer the higher one, 102.
const QByteArray kNewer = feedJson({releaseJson(102, "2.31", "https://github.com/k/102.tar.gz"),
                                    releaseJson(101, "2.31", "https://github.com/k/101.tar.gz")});

} // namespace

TEST_F(CheckerFixture, AFirstCheckStoresTheETagAndTheSecondReusesTheBodyOn304) {
    configure();
    server.setHandler([](const HttpsTestServer::Request& request) {
        // Sends the body only to a client that does not yet hold this tag, so the second check
        // must get its releases from the store.
        if (request.header("If-None-Match") == QByteArray("\"v1\""))
            return HttpsTestServer::Response{304, {{"ETag", "\"v1\""}}, {}, false};
        return HttpsTestServer::Response{
            200, {{"ETag", "\"v1\""}, {"Content-Type", "application/json"}}, kNewer, true};
    });
    QSignalSpy lastCheckSpy(&checker, &UpdateChecker::lastCheckChanged);

    UpdateChecker::State state = check();
    ASSERT_EQ(state.kind, UpdateChecker::State::Kind::result) << state.message.toStdString();
    EXPECT_EQ(state.outcome.kind, UpdateOutcome::Kind::available);
    EXPECT_EQ(state.outcome.release.build, 102);
    EXPECT_EQ(state.at, *clock.now);
    EXPECT_EQ(checker.availableRelease()->build, 102);
    ASSERT_EQ(server.requests().size(), 1);
    // With nothing stored yet, the first request must not be conditional.
    EXPECT_EQ(server.requests()[0].header("If-None-Match"), std::nullopt);
    EXPECT_EQ(store->value(UpdateChecker::Key::etag).toString(), "\"v1\"");
    EXPECT_EQ(store->value(UpdateChecker::Key::feedData).toByteArray(), kNewer);
    EXPECT_EQ(checker.lastCheck(), *clock.now);
    EXPECT_EQ(store->value(UpdateChecker::Key::lastCheck).toDateTime(), *clock.now);

    *clock.now = clock.now->addSecs(60);
    state = check();
    ASSERT_EQ(server.requests().size(), 2);
    EXPECT_EQ(server.requests()[1].header("If-None-Match"), QByteArray("\"v1\""));
    ASSERT_EQ(state.kind, UpdateChecker::State::Kind::result) << state.message.toStdString();
    // The 304 carried no body, so this build number can only come from the feed saved by the first
    // check.
    EXPECT_EQ(state.outcome.release.build, 102);
    // An unchanged feed still counts as a successful check and moves the time forward by the 60
    // seconds.
    EXPECT_EQ(checker.lastCheck(), *clock.now);
    EXPECT_EQ(lastCheckSpy.count(), 2);
    EXPECT_EQ(store->value(UpdateChecker::Key::feedData).toByteArray(), kNewer);
}

TEST_F(CheckerFixture, TheRequestCarriesOnlyTheUserAgent) {
    configure();
    // The cookie is offered in the first answer so that the second request would reveal a client
    // that keeps cookies.
    serve("/feed.json", {200, {{"Set-Cookie", "id=tracking; Path=/"}}, kNewer, true});
    check();
    check();
    ASSERT_EQ(server.requests().size(), 2);
    for (const HttpsTestServer::Request& request : server.requests()) {
        EXPECT_EQ(request.method, "GET");
        EXPECT_EQ(request.header("User-Agent"), QByteArray("Freshet/1"));
        // Nothing beyond what HTTP itself needs: no cookie, no credentials, no languages.
        for (const auto& [name, value] : request.headers)
            EXPECT_TRUE(QList<QByteArray>({"host", "user-agent", "accept-encoding", "accept-language",
                                           "connection", "if-none-match", "cache-control", "pragma"})
                            .contains(name.toLower()))
                << name.toStdString() << ": " << value.toStdString();
        // Both a missing header and a plain "*" pass, since neither gives away the user's
        // language.
        const QByteArray language = request.header("Accept-Language").value_or("*");
        EXPECT_EQ(language, "*");
    }
}

TEST_F(CheckerFixture, A200WithoutETagForgetsTheStoredOneAndA304WithoutBodyFails) {
    configure();
    store->setValue(UpdateChecker::Key::etag, "\"old\"");
    // An ETag without a stored body: the request is unconditional.
    serve("/feed.json", {200, {}, kNewer, true});
    EXPECT_EQ(check().kind, UpdateChecker::State::Kind::result);
    EXPECT_EQ(server.requests().last().header("If-None-Match"), std::nullopt);
    // The old tag has to go when a new body arrives without one; kept, it would be sent for a body
    // it does not describe.
    EXPECT_FALSE(store->contains(UpdateChecker::Key::etag));
    check();
    EXPECT_EQ(server.requests().last().header("If-None-Match"), std::nullopt);

    // Leaves neither tag nor body in the store, so a 304 refers to nothing the checker has.
    store->remove(UpdateChecker::Key::feedData);
    const QDateTime before = *checker.lastCheck();
    *clock.now = clock.now->addSecs(5);
    serve("/feed.json", {304, {}, {}, false});
    const UpdateChecker::State state = check();
    EXPECT_EQ(state, UpdateChecker::State::failed("The server gave an unexpected answer.", *clock.now));
    // The clock had moved on by five seconds, so an unchanged value shows that a failed check does
    // not record its time.
    EXPECT_EQ(checker.lastCheck(), before);
}

TEST_F(CheckerFixture, AnUndecodableFeedIsStoredThenForgotten) {
    configure();
    // The first body is not JSON at all; the second is valid JSON with a schema number other than
    // the 1 used by feedJson.
    for (const QByteArray& body : {QByteArray("not json"), QByteArray(R"({"schema":2})")}) {
        // Both keys are filled beforehand, so their absence afterwards proves removal and not
        // merely that nothing was written. If the tag stayed, later checks could get a 304 for a
        // feed that cannot be read.
        store->setValue(UpdateChecker::Key::etag, "\"x\"");
        store->setValue(UpdateChecker::Key::feedData, QByteArray("{}"));
        serve("/feed.json", {200, {{"ETag", "\"y\""}}, body, true});
        const UpdateChecker::State state = check();
        EXPECT_EQ(state.kind, UpdateChecker::State::Kind::failed);
        EXPECT_EQ(state.message, "The update information could not be read.");
        EXPECT_FALSE(store->contains(UpdateChecker::Key::etag));
        EXPECT_FALSE(store->contains(UpdateChecker::Key::feedData));
        EXPECT_EQ(checker.lastCheck(), std::nullopt);
    }
}

TEST_F(CheckerFixture, OtherStatusesFailWithTheirCode) {
    configure();
    serve("/feed.json", {500, {}, "oops", true});
    EXPECT_EQ(check().message, "The server answered 500.");
    // The handler now knows only "/other.json", while the checker still asks for "/feed.json" and
    // therefore gets 404.
    serve("/other.json", {200, {}, kNewer, true});
    EXPECT_EQ(check().message, "The server answered 404.");
}

TEST_F(CheckerFixture, RedirectsAreFollowedOnlyOverHttpsToTheSameHostForFiveHops) {
    configure("/start");
    const QByteArray base = "https://127.0.0.1:" + QByteArray::number(server.port());
    // Reaches the same server under another name. It must still be refused, because hosts are
    // compared by name and not by the machine behind them.
    const QByteArray other = "https://localhost:" + QByteArray::number(server.port());
    const QByteArray plain = "http://127.0.0.1:" + QByteArray::number(server.port());
    struct Case {
        const char* name;
        QByteArray firstTarget;
        // With 4, the path runs /start, /hop1 to /hop4, /feed.json: five redirects and six
        // requests. With 5, /hop5 asks for a sixth redirect, which is refused, so the feed is
        // never requested and the count stays at six.
        int chain; // further same-host hops after the first
        std::optional<QString> failedWith;
        // Includes the first request for /start, so a redirect refused at once leaves a count of
        // 1.
        int requests;
    };
    const Case cases[] = {
        {"same host, another path", base + "/feed.json", 0, std::nullopt, 2},
        {"relative location", "/feed.json", 0, std::nullopt, 2},
        {"another host", other + "/feed.json", 0, NetworkFeedTransport::redirectRefusedMessage(), 1},
        {"plain http on the same host", plain + "/feed.json", 0,
         NetworkFeedTransport::redirectRefusedMessage(), 1},
        {"five hops", base + "/hop1", 4, std::nullopt, 6},
        {"six hops", base + "/hop1", 5, NetworkFeedTransport::tooManyRedirectsMessage(), 6},
        {"a loop", base + "/loop", 0, NetworkFeedTransport::tooManyRedirectsMessage(), 6},
    };
    for (const Case& c : cases) {
        // The server's request list grows over the whole test, so each case counts from its own
        // starting point.
        const int before = int(server.requests().size());
        server.setHandler([c](const HttpsTestServer::Request& request) -> HttpsTestServer::Response {
            if (request.path == "/start")
                return {302, {{"Location", c.firstTarget}}, "moved", true};
            if (request.path.startsWith("/hop")) {
                const int n = request.path.mid(4).toInt();
                // Hop n leads to n + 1 until n reaches the chain length, then to the feed. For a
                // chain of 4, /hop3 leads to /hop4 and /hop4 to /feed.json.
                const QByteArray next =
                    n < c.chain ? "/hop" + QByteArray::number(n + 1) : QByteArray("/feed.json");
                return {302, {{"Location", next}}, {}, true};
            }
            // Each visit leads back here, so only the redirect limit ends it: /start plus five
            // visits make six requests.
            if (request.path == "/loop")
                return {302, {{"Location", "/loop"}}, {}, true};
            if (request.path == "/feed.json")
                return {200, {}, kNewer, true};
            return {404, {}, {}, true};
        });
        const UpdateChecker::State state = check();
        if (c.failedWith) {
            EXPECT_EQ(state.kind, UpdateChecker::State::Kind::failed) << c.name;
            EXPECT_EQ(state.message, *c.failedWith) << c.name;
        } else {
            EXPECT_EQ(state.kind, UpdateChecker::State::Kind::result)
                << c.name << ": " << state.message.toStdString();
        }
        EXPECT_EQ(int(server.requests().size()) - before, c.requests) << c.name;
    }
}

// A redirect status without an address is the server's answer, asked for once.
TEST_F(CheckerFixture, ARedirectWithoutALocationIsAnsweredOnce) {
    configure();
    // The first case leaves the Location header out; the second sends it with an empty value. An
    // empty relative address would resolve to the page itself, so following it would repeat the
    // request.
    for (const std::optional<QByteArray>& location :
         {std::optional<QByteArray>(), std::optional(QByteArray())}) {
        server.setHandler([location](const HttpsTestServer::Request&) {
            HttpsTestServer::Response response{302, {}, "moved", true};
            if (location)
                response.headers.append({"Location", *location});
            return response;
        });
        const qsizetype before = server.requests().size();
        const UpdateChecker::State state = check();
        EXPECT_EQ(state.kind, UpdateChecker::State::Kind::failed);
        EXPECT_EQ(state.message, UpdateChecker::serverAnsweredMessage(302));
        // Exactly one more request shows that the answer was neither followed nor retried.
        EXPECT_EQ(server.requests().size(), before + 1);
    }
}

TEST_F(CheckerFixture, ABodyOverOneMebibyteFails) {
    configure();
    // Twice the permitted size.
    const QByteArray big(2 * 1024 * 1024, ' ');
    // With a length announced, the excess is known from the headers; without one, it shows only as
    // the bytes arrive. Both ways must end in the same message.
    for (bool sendsLength : {true, false}) {
        serve("/feed.json", {200, {{"ETag", "\"big\""}}, big, sendsLength});
        const UpdateChecker::State state = check();
        EXPECT_EQ(state.kind, UpdateChecker::State::Kind::failed) << sendsLength;
        EXPECT_EQ(state.message, NetworkFeedTransport::tooLargeMessage()) << sendsLength;
        EXPECT_FALSE(store->contains(UpdateChecker::Key::feedData));
    }
    // Exactly the cap is fine (and then not a feed).
    serve("/feed.json", {200, {}, QByteArray(NetworkFeedTransport::maxBodyBytes, ' '), true});
    // A body of blanks passes the size limit and then fails to parse, so this message, unlike the
    // one for size, proves that the limit itself is included.
    EXPECT_EQ(check().message, "The update information could not be read.");
}

// A compressed feed is decoded by the transport; the cap counts the decoded bytes, and a
// stream that does not decode fails the check without touching the stored feed.
TEST_F(CheckerFixture, ACompressedFeedIsCappedAfterDecodingAndMustDecode) {
    configure();
    QByteArray damaged = testsupport::compressed("gzip", kNewer);
    // A plain gzip header takes 10 bytes, so offset 12 lies in the compressed data: the stream is
    // still recognised as gzip but fails while decoding. Eight bytes replace eight, which keeps
    // the length the same.
    damaged.replace(12, 8, "garbage!");
    struct Case {
        const char* name;
        QByteArray body;
        QString failure; // empty: a result
    };
    // Twelve million blanks shrink to far less than the cap in transit, so this case fails only if
    // the decoded bytes are counted.
    const Case cases[] = {
        {"a small feed", testsupport::compressed("gzip", kNewer), {}},
        {"12 MB once decoded", testsupport::compressed("gzip", QByteArray(12 * 1000 * 1000, ' ')),
         NetworkFeedTransport::tooLargeMessage()},
        {"a damaged stream", damaged,
         QStringLiteral(
             "The server's \u201Cgzip\u201D-compressed response is damaged and can't be decoded.")},
    };
    for (const Case& c : cases) {
        serve("/feed.json", {200, {{"Content-Encoding", "gzip"}, {"ETag", "\"z\""}}, c.body, true});
        // Clears the feed saved by an earlier case; otherwise the checks on the stored feed below
        // would see that one.
        store->remove(UpdateChecker::Key::feedData);
        const UpdateChecker::State state = check();
        EXPECT_EQ(server.requests().last().header("Accept-Encoding"), "gzip, deflate") << c.name;
        if (c.failure.isEmpty()) {
            EXPECT_EQ(state.kind, UpdateChecker::State::Kind::result)
                << c.name << ": " << state.message.toStdString();
            EXPECT_EQ(store->value(UpdateChecker::Key::feedData).toByteArray(), kNewer) << c.name;
        } else {
            EXPECT_EQ(state.kind, UpdateChecker::State::Kind::failed) << c.name;
            EXPECT_EQ(state.message, c.failure) << c.name;
            EXPECT_FALSE(store->contains(UpdateChecker::Key::feedData)) << c.name;
        }
    }
}

TEST_F(CheckerFixture, TheLaunchCheckRunsOnlyWhenDue) {
    serve("/feed.json", {200, {}, kNewer, true});
    configure();
    // Automatic checking is off until the user turns it on; configuring stores the flag.
    EXPECT_FALSE(checker.isAutomaticCheckEnabled());
    EXPECT_EQ(store->value(UpdateChecker::Key::enabled), QVariant(false));
    EXPECT_EQ(checker.checkAtLaunchIfDue(), std::nullopt);

    checker.setAutomaticCheckEnabled(true);
    EXPECT_EQ(store->value(UpdateChecker::Key::enabled), QVariant(true));
    // With no recorded check, one is due as soon as the automatic check is on.
    std::optional<QFuture<void>> launched = checker.checkAtLaunchIfDue(); // never checked
    ASSERT_TRUE(launched);
    // The check has to finish first, because its recorded time becomes the baseline for the cases
    // below.
    ASSERT_TRUE(finished(*launched));
    EXPECT_EQ(checker.lastCheck(), *clock.now);

    const QDateTime last = *checker.lastCheck();
    // The interval is a day of 86400 seconds, with the boundary itself counting as due. A last
    // check in the future also counts as due; otherwise a clock once set too far ahead could hold
    // back checks until that time came.
    const struct {
        const char* name;
        qint64 secondsSinceLast;
        bool runs;
    } cases[] = {
        {"just checked", 0, false},
        {"one second short of a day", 86399, false},
        {"exactly a day", 86400, true},
        {"a last check an hour in the future", -3600, true},
    };
    for (const auto& c : cases) {
        configure(); // back to the stored last check
        store->setValue(UpdateChecker::Key::lastCheck, last);
        // The time written above takes effect only when the preferences are loaded again. The
        // enabled flag comes back as true, since it was stored earlier.
        configure();
        *clock.now = last.addSecs(c.secondsSinceLast);
        const int before = int(server.requests().size());
        launched = checker.checkAtLaunchIfDue();
        EXPECT_EQ(launched.has_value(), c.runs) << c.name;
        if (launched) {
            ASSERT_TRUE(finished(*launched));
        }
        // Counts requests as well as the returned value, so a check that is not due must leave the
        // network alone.
        EXPECT_EQ(int(server.requests().size()) - before, c.runs ? 1 : 0) << c.name;
    }

    // A failed launch check leaves the last check as it was.
    store->setValue(UpdateChecker::Key::lastCheck, last);
    // Two days after the last check makes this one due, so it really runs and meets the 500.
    configure();
    *clock.now = last.addDays(2);
    serve("/feed.json", {500, {}, {}, true});
    launched = checker.checkAtLaunchIfDue();
    ASSERT_TRUE(launched);
    ASSERT_TRUE(finished(*launched));
    // Because the time stays as it was, the check is still due at the next launch.
    EXPECT_EQ(checker.lastCheck(), last);
}

TEST_F(CheckerFixture, ConfiguringLoadsTheStoredPreferences) {
    const QDateTime last(QDate(2026, 12, 1), QTime(8, 30), Qt::UTC);
    store->setValue(UpdateChecker::Key::enabled, true);
    store->setValue(UpdateChecker::Key::lastCheck, last);
    // Written as an integer on purpose: the store keeps types, and the same number as text is
    // rejected further down.
    store->setValue(UpdateChecker::Key::skippedBuild, qint64(102));
    configure();
    EXPECT_TRUE(checker.isAutomaticCheckEnabled());
    EXPECT_EQ(checker.lastCheck(), last);
    EXPECT_EQ(checker.skippedBuild(), 102);
    EXPECT_EQ(checker.configuration()->app.build, 100);
    EXPECT_EQ(checker.configuration()->hostPolicy().feedHost(), "127.0.0.1");

    // Values of the wrong type read as none; a date kept as ISO text (the JSON store) reads.
    store->setValue(UpdateChecker::Key::lastCheck, "yesterday");
    // Text that looks like a number is still the wrong type, so no build counts as skipped.
    store->setValue(UpdateChecker::Key::skippedBuild, "102");
    configure();
    EXPECT_EQ(checker.lastCheck(), std::nullopt);
    EXPECT_EQ(checker.skippedBuild(), std::nullopt);
    store->setValue(UpdateChecker::Key::lastCheck, last.toString(Qt::ISODateWithMs));
    configure();
    EXPECT_EQ(checker.lastCheck(), last);
}

TEST_F(CheckerFixture, TwoChecksInARowMakeOneRequest) {
    configure();
    serve("/feed.json", {200, {}, kNewer, true});
    QSignalSpy stateSpy(&checker, &UpdateChecker::stateChanged);
    const QFuture<void> first = checker.checkNow();
    // The state changes within the call itself, before any event loop runs, which is what lets the
    // second call notice a check in progress.
    EXPECT_EQ(checker.state().kind, UpdateChecker::State::Kind::checking);
    const QFuture<void> second = checker.checkNow();
    ASSERT_TRUE(finished(first));
    // Only the first future was waited for; the second must be done at the same moment, as both
    // stand for one check.
    EXPECT_TRUE(second.isFinished());
    EXPECT_EQ(server.requests().size(), 1);
    EXPECT_EQ(stateSpy.count(), 2); // checking, then the result
}

TEST_F(CheckerFixture, SkippingTurnsTheOfferIntoASkippedResult) {
    configure();
    serve("/feed.json", {200, {}, kNewer, true});
    const UpdateChecker::State offered = check();
    ASSERT_TRUE(checker.availableRelease());
    // A copy is needed, because skipping this release empties availableRelease.
    const Release release = *checker.availableRelease();

    Release other = release;
    other.build = 101;
    // Skipping a build other than the offered one is stored but leaves the current offer in place.
    checker.skip(other);
    EXPECT_EQ(store->value(UpdateChecker::Key::skippedBuild).toLongLong(), 101);
    EXPECT_EQ(checker.state(), offered);

    checker.skip(release);
    EXPECT_EQ(checker.skippedBuild(), 102);
    EXPECT_EQ(store->value(UpdateChecker::Key::skippedBuild).toLongLong(), 102);
    // The result keeps the time of the check that found the release; skipping is not a new check.
    // Build 102 has also replaced 101 in the store, so one skipped build is remembered at a time.
    EXPECT_EQ(checker.state(), UpdateChecker::State::result(UpdateOutcome::skipped(release), offered.at));
    EXPECT_EQ(checker.availableRelease(), std::nullopt);
    // The next check decides skipped again.
    EXPECT_EQ(check().outcome.kind, UpdateOutcome::Kind::skipped);
}

TEST(UpdateCheckerTest, WithoutConfigurationACheckFailsAndNoLaunchCheckRuns) {
    UpdateChecker checker;
    EXPECT_EQ(checker.checkAtLaunchIfDue(), std::nullopt);
    checker.setAutomaticCheckEnabled(true);
    // Turning the automatic check on is not enough without a feed to ask.
    EXPECT_EQ(checker.checkAtLaunchIfDue(), std::nullopt);
    const QFuture<void> future = checker.checkNow();
    // The future finishes even though no request can be made, so a caller waiting on it does not
    // hang.
    ASSERT_TRUE(finished(future));
    EXPECT_EQ(checker.state().kind, UpdateChecker::State::Kind::failed);
    EXPECT_EQ(checker.state().message, "The update check is not configured.");
}

TEST(UpdateCheckerTest, AFailedConnectionShowsTheNetworkText) {
    // A port nobody listens on: the server is closed again before the check.
    quint16 port = 0;
    {
        HttpsTestServer server;
        ASSERT_TRUE(server.start()) << server.error().toStdString();
        port = server.port();
    }
    UpdateChecker checker;
    // QUrl turns the scheme into lower case, so an address written with "HTTPS" still passes as
    // https.
    checker.configure(QUrl(QStringLiteral("HTTPS://127.0.0.1:%1/feed.json").arg(port)), AppInfo{"K", "1", 1},
                      newStore(), std::make_shared<NetworkFeedTransport>(), TestClock().clock());
    const QFuture<void> future = checker.checkNow();
    ASSERT_TRUE(finished(future));
    EXPECT_EQ(checker.state().kind, UpdateChecker::State::Kind::failed);
    // The wording comes from the network layer and may differ between systems, so the test asks
    // only that there is some.
    EXPECT_FALSE(checker.state().message.isEmpty());
}

namespace {

// The network transport with a short time-out in place of the checker's 15 seconds.
class HastyTransport : public FeedTransport {
public:
    // Works on a copy, as the request arrives const. Only the time-out differs, so the real
    // transport still handles the failure, and the test takes about 300 milliseconds.
    void fetch(const QNetworkRequest& request, Completion done) override {
        QNetworkRequest hasty = request;
        hasty.setTransferTimeout(300);
        m_network.fetch(hasty, std::move(done));
    }

private:
    NetworkFeedTransport m_network;
};

} // namespace

// A server that takes the connection and never answers: the check says it timed out, not
// that something was cancelled.
TEST(UpdateCheckerTest, ACheckThatTimesOutSaysSo) {
    testsupport::HoldingServer silent;
    ASSERT_TRUE(silent.start());
    UpdateChecker checker;
    checker.configure(QUrl(QStringLiteral("https://127.0.0.1:%1/feed.json").arg(silent.serverPort())),
                      AppInfo{"K", "1", 1}, newStore(), std::make_shared<HastyTransport>(),
                      TestClock().clock());
    const QFuture<void> future = checker.checkNow();
    ASSERT_TRUE(finished(future));
    // Shows that the client did connect, so the failure comes from the missing answer and not from
    // a refused connection.
    EXPECT_EQ(silent.connections(), 1);
    EXPECT_EQ(checker.state().kind, UpdateChecker::State::Kind::failed);
    EXPECT_EQ(checker.state().message, "The request timed out.");
}

TEST(UpdateCheckerDeathTest, AFeedAddressThatIsNotHttpsStopsTheProgram) {
    // This style runs the test binary afresh for the child process. A plain fork copies only the
    // calling thread, which can hang when earlier tests have left other threads holding locks.
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    // The block runs in the child process and passes only if that process dies with "https" in its
    // error output.
    EXPECT_DEATH(
        {
            UpdateChecker checker;
            checker.configure(QUrl("http://example.org/feed.json"), AppInfo{}, newStore(), nullptr, {});
        },
        "https");
}
