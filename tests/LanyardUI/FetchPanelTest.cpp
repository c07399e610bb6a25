/*
 * Drives a FetchPanel with typed keys and mouse clicks against a local HTTP server, then checks
 * the text handed over, the status line, the requests file and the secret store. A typed address
 * travels from the endpoint field to the server; the body returns through a callback into fetched,
 * the outcome into message(), and fetchFinished ends the wait. The stores write scratch files but
 * put secret header values in one shared secret store. A restart is therefore played by dropping
 * the panel, reopening a store on the same path and building a new panel, in that order. Keyring
 * work finishes later, so tests wait before checking it.
 */
#include "LanyardUI/FetchPanel.h"
#include "Lanyard/KeyringQueue.h"
#include "LanyardUI/RowEditors.h"
#include "tests/LanyardUI/LanyardUITestSupport.h"
#include "tests/support/HttpsTestServer.h"

#include <gtest/gtest.h>

#include <QApplication>
#include <QComboBox>
#include <QLabel>
#include <QLayout>
#include <QLineEdit>
#include <QListWidget>
#include <QMessageBox>
#include <QProgressBar>
#include <QPushButton>
#include <QSignalSpy>
#include <QTcpServer>
#include <QTest>
#include <QTimer>
#include <QToolButton>

#include <cmath>

using namespace lanyarduitest;
using testsupport::HttpsTestServer;
using testsupport::waitFor;

namespace {

// Member order matters here: the secret store comes before the two stores built on it, and the
// panel comes last so that it is destroyed first, while the stores and the counters its callbacks
// write to still exist.
struct PanelFixture : testing::Test {
    std::shared_ptr<FlakySecretStore> secrets = std::make_shared<FlakySecretStore>();
    CredentialStore store{scratchPath(QStringLiteral("profiles")), secrets};
    QString requestsPath = scratchPath(QStringLiteral("requests"));
    // Held by pointer so that a test can replace it with a second store on the same path. The
    // panel is built on *requests, so it has to be reset before this is reassigned.
    std::unique_ptr<RequestStore> requests = std::make_unique<RequestStore>(requestsPath, secrets);
    HttpsTestServer server{HttpsTestServer::Scheme::http};
    // One entry per body handed over, with its HTTP status. An unchanged size is how the tests
    // show that a fetch handed nothing over.
    QList<QPair<QString, int>> fetched;
    int closed = 0;
    std::unique_ptr<FetchPanel> panel;

    void SetUp() override {
        // A fatal failure in SetUp keeps the test body from running, so no test starts without a
        // server or a panel.
        ASSERT_TRUE(server.start()) << server.error().toStdString();
        panel = makePanel();
    }
    // Binds the panel to whatever store requests points to at the time of the call, which is why a
    // test that swaps the store calls this again afterwards.
    std::unique_ptr<FetchPanel> makePanel() {
        return std::make_unique<FetchPanel>(
            store, *requests, QString(),
            [this](const QString& text, const FetchResult& result) {
                fetched.append({text, result.statusCode()});
            },
            [this] { ++closed; }, [] {});
    }
    // Selects a stored OAuth client-credentials profile whose token comes from the server's /token.
    void selectOAuthProfile() {
        OAuth2Config config;
        config.tokenURL = server.url(QStringLiteral("/token"));
        const CredentialProfile oauth{
            QUuid::createUuid(), QStringLiteral("o"), AuthMethod::oauth2ClientCredentials(config), {}};
        // The profile is saved and its client secret stored before it is selected, so the panel is
        // given an id that the store already knows and a secret that can already be looked up.
        store.save(oauth);
        secrets->setSecret(QStringLiteral("cs"), oauth.secretAccount(SecretKind::clientSecret));
        panel->setSelectedProfileID(oauth.id);
    }
    // Runs one whole fetch and returns after fetchFinished. Callers read fetched and message()
    // straight away, so both have to be up to date by then. A timeout here ends this helper but
    // not the calling test, so callers check the size of fetched before indexing it.
    void fetch(const QString& path) {
        // keyClicks inserts at the cursor instead of replacing, so a second fetch in the same test
        // would otherwise append its address to the first.
        panel->endpointField()->clear();
        QTest::keyClicks(panel->endpointField(), server.url(path).toString());
        // The spy exists before the click, so a signal sent while the click is still being handled
        // is counted too.
        QSignalSpy done(panel.get(), &FetchPanel::fetchFinished);
        QTest::mouseClick(panel->fetchButton(), Qt::LeftButton);
        ASSERT_TRUE(waitFor([&] { return !done.isEmpty(); }));
    }
    // Writes straight to the store, past the panel, and returns the copy with its new id so that a
    // test can look the request up or change it and save it again.
    SavedRequest saved(const QString& name, const QString& url) {
        SavedRequest request{QUuid::createUuid(), name, url, {}, {}, std::nullopt};
        requests->save(request);
        return request;
    }
};

} // namespace

TEST_F(PanelFixture, BlankEndpointsDisableFetchAndSave) {
    EXPECT_FALSE(panel->fetchButton()->isEnabled());
    EXPECT_FALSE(panel->saveButton()->isEnabled());
    EXPECT_FALSE(panel->removeButton()->isEnabled());
    // Three blanks still count as no address; the "x" typed next makes the text "   x", which is
    // enough to enable both buttons.
    QTest::keyClicks(panel->endpointField(), "   ");
    EXPECT_FALSE(panel->fetchButton()->isEnabled());
    QTest::keyClicks(panel->endpointField(), "x");
    EXPECT_TRUE(panel->fetchButton()->isEnabled());
    EXPECT_TRUE(panel->saveButton()->isEnabled());
}

TEST_F(PanelFixture, SuccessAndErrorStatusesBothHandTheBodyOver) {
    server.setHandler([](const HttpsTestServer::Request& request) {
        if (request.path == "/missing")
            return HttpsTestServer::Response{
                404, {{"Content-Type", "application/json"}}, R"({"error":"nope"})", true};
        // The body is 1234 blanks and one digit, 1235 bytes in all, which is the count the status
        // line has to show. Leading blanks therefore count and are not trimmed before measuring.
        return HttpsTestServer::Response{
            200, {{"Content-Type", "application/json"}}, QByteArray(1234, ' ') + "1", true};
    });
    fetch(QStringLiteral("/ok"));
    ASSERT_EQ(fetched.size(), 1);
    EXPECT_EQ(fetched[0].second, 200);
    // Fatal because message() is empty until there is an outcome, and the next lines dereference
    // it.
    ASSERT_TRUE(panel->message());
    EXPECT_EQ(panel->message()->text, "Fetched 1235 bytes (HTTP 200).");
    EXPECT_FALSE(panel->message()->isError);

    fetch(QStringLiteral("/missing"));
    ASSERT_EQ(fetched.size(), 2);
    // An error status changes the message but not the hand-over: the 404 body arrives whole,
    // together with its status.
    EXPECT_EQ(fetched[1], qMakePair(QStringLiteral(R"({"error":"nope"})"), 404));
    EXPECT_EQ(panel->message()->text, "Server returned HTTP 404.");
    EXPECT_TRUE(panel->message()->isError);
    // The caption reads "Fetching…" during a fetch, so this shows that it is put back after an
    // error as well.
    EXPECT_EQ(panel->fetchButton()->text(), "Fetch");
}

// Fault: a body that is not UTF-8 is read in the charset its response names; without one the
// panel says it is not text and hands nothing over.
TEST_F(PanelFixture, ANonUtf8BodyIsDecodedByItsCharsetOrReportedAsNotText) {
    server.setHandler([](const HttpsTestServer::Request& request) {
        // Eight bytes: bracket, quote, c, a, f, 0xE9, quote, bracket. 0xE9 is é in ISO-8859-1, but
        // in UTF-8 it opens a three-byte sequence that the quote cannot continue, so the body is
        // not valid UTF-8.
        const QByteArray latin1 = "[\"caf\xe9\"]";
        if (request.path == "/latin1")
            return HttpsTestServer::Response{
                200, {{"Content-Type", "application/json; charset=\"ISO-8859-1\""}}, latin1, true};
        return HttpsTestServer::Response{200, {{"Content-Type", "application/octet-stream"}}, latin1, true};
    });
    fetch(QStringLiteral("/latin1"));
    ASSERT_EQ(fetched.size(), 1);
    EXPECT_EQ(fetched[0].first, QStringLiteral("[\"café\"]"));

    fetch(QStringLiteral("/binary"));
    // Still 1, the entry from /latin1: the undecodable body was reported but not handed over.
    EXPECT_EQ(fetched.size(), 1);
    EXPECT_EQ(panel->message()->text, "The response is not text (8 bytes, HTTP 200); nothing was opened.");
    EXPECT_TRUE(panel->message()->isError);
}

// Fault: server text is shown literally, never as markup.
TEST_F(PanelFixture, ServerTextInTheStatusLineIsPlain) {
    server.setHandler([](const HttpsTestServer::Request&) {
        return HttpsTestServer::Response{
            400, {{"Content-Type", "text/html"}}, "<b>denied</b><img src=x>", true};
    });
    // The handler gives the same 400 page to each path, so with this profile the token request is
    // the one that fails. Without a profile, an error body would be handed over as in the 404
    // case; here fetched stays empty and the server's text lands in the message.
    selectOAuthProfile();
    fetch(QStringLiteral("/data"));
    EXPECT_TRUE(fetched.isEmpty());
    EXPECT_TRUE(panel->message()->text.contains("<b>denied</b><img src=x>"));
    // A QLabel left on its default format guesses from the text and would render the tags, so the
    // plain format has to be set explicitly.
    EXPECT_EQ(panel->messageLabel()->textFormat(), Qt::PlainText);
    EXPECT_EQ(panel->messageLabel()->text(), panel->message()->text);
}

TEST_F(PanelFixture, AFetchCanBeCancelledWithEscape) {
    QTcpServer silent; // accepts and never answers
    ASSERT_TRUE(silent.listen(QHostAddress::LocalHost));
    // The busy indicator can report itself visible only while the window that holds it is shown.
    panel->show();
    QTest::keyClicks(panel->endpointField(),
                     QStringLiteral("http://127.0.0.1:%1/slow").arg(silent.serverPort()));
    QSignalSpy done(panel.get(), &FetchPanel::fetchFinished);
    QTest::keyClick(panel->endpointField(), Qt::Key_Return);
    // Checked without a wait: the running state, the caption and the disabled button have to be in
    // place as soon as the key press returns, or a second Return could start another fetch.
    EXPECT_TRUE(panel->isFetching());
    EXPECT_EQ(panel->fetchButton()->text(), "Fetching…");
    EXPECT_FALSE(panel->fetchButton()->isEnabled());
    EXPECT_TRUE(panel->busyIndicator()->isVisible());
    QTest::keyClick(panel->endpointField(), Qt::Key_Return); // ignored while running
    QTest::keyClick(panel->endpointField(), Qt::Key_Escape);
    // Escape also runs the close callback, and does so at once, without waiting for the cancelled
    // fetch to report its end.
    EXPECT_EQ(closed, 1);
    ASSERT_TRUE(waitFor([&] { return !done.isEmpty(); }));
    // One signal for two Return presses and one Escape: the second Return started nothing, and
    // cancelling reports the end once.
    EXPECT_EQ(done.size(), 1);
    EXPECT_FALSE(panel->isFetching());
    EXPECT_TRUE(fetched.isEmpty());
    EXPECT_EQ(panel->message()->text, "The fetch was cancelled.");
}

// Escape and closing the window end the data request of a fetch whose token came from the
// cache (and so arrived before the request was started), and nothing reaches the host.
TEST_F(PanelFixture, EscapeOrClosingEndsAFetchThatUsedACachedToken) {
    // The token is valid for 3600 seconds, far longer than the test runs, so both rounds below can
    // use the cached one.
    server.setHandler([](const HttpsTestServer::Request& request) {
        if (request.path == "/token")
            return HttpsTestServer::Response{200,
                                             {{"Content-Type", "application/json"}},
                                             R"({"access_token":"t","expires_in":3600})",
                                             true};
        return HttpsTestServer::Response{200, {{"Content-Type", "application/json"}}, "[]", true};
    });
    selectOAuthProfile();
    panel->show();
    fetch(QStringLiteral("/warm")); // caches the token
    ASSERT_EQ(fetched.size(), 1);
    // Taken after the warm-up fetch, so it already includes the token request. The count has to be
    // the same at the end, because the later fetches go to another server and need no new token.
    const qsizetype served = server.requests().size();

    testsupport::HoldingServer held;
    ASSERT_TRUE(held.start());
    for (const bool byEscape : {true, false}) {
        SCOPED_TRACE(byEscape ? "Escape" : "closing the window");
        panel->show();
        // Connections are numbered from zero, so the current count is the index of the next one.
        // With none so far, index is 0 and the wait below is for a count of 1.
        const qsizetype index = held.connections();
        panel->endpointField()->setText(held.url(QStringLiteral("/held")).toString());
        QSignalSpy done(panel.get(), &FetchPanel::fetchFinished);
        QTest::keyClick(panel->endpointField(), Qt::Key_Return);
        // The cancel must come after the data request has reached the server; any earlier and the
        // test would end a fetch that had not yet opened its connection.
        ASSERT_TRUE(waitFor([&] { return held.connections() == index + 1; }));
        if (byEscape)
            QTest::keyClick(panel->endpointField(), Qt::Key_Escape);
        else
            panel->hide();
        ASSERT_TRUE(waitFor([&] { return !done.isEmpty(); }));
        EXPECT_EQ(panel->message()->text, "The fetch was cancelled.");
        EXPECT_TRUE(waitFor([&] { return !held.isOpen(index); })) << "the request was ended";
        // The answer is sent after the cancel on purpose: were it still accepted, fetched would
        // grow beyond the one warm-up entry checked at the end.
        held.answer(index, "{}");
    }
    EXPECT_EQ(server.requests().size(), served) << "no new token was asked for";
    EXPECT_EQ(fetched.size(), 1);
}

// An address of another scheme is refused with a text that names it, and the status line
// is wide enough to show the whole text on its two lines.
TEST_F(PanelFixture, AnotherSchemeIsNamedInAStatusLineThatShowsItWhole) {
    // The width decides how the message wraps, so it is fixed before the label is measured.
    panel->resize(900, 600);
    panel->show();
    // Without "//", the part before the first colon reads as a scheme, so a host and port typed
    // alone give the scheme "localhost".
    QTest::keyClicks(panel->endpointField(), QStringLiteral("localhost:8080/x"));
    QSignalSpy done(panel.get(), &FetchPanel::fetchFinished);
    QTest::keyClick(panel->endpointField(), Qt::Key_Return);
    ASSERT_TRUE(waitFor([&] { return !done.isEmpty(); }));
    ASSERT_TRUE(panel->message());
    EXPECT_EQ(panel->message()->text,
              QStringLiteral("The address begins with \u201Clocalhost:\u201D, but only "
                             "http:// and https:// addresses can be fetched."));
    QLabel* label = panel->messageLabel();
    ASSERT_TRUE(waitFor([&] { return label->isVisible(); }));
    // heightForWidth is the height the wrapped text needs at the label's present width. It must
    // not exceed the label's maximum height, or the last line would be cut.
    EXPECT_LE(label->heightForWidth(label->width()), label->maximumHeight()) << label->width();
    EXPECT_TRUE(server.requests().isEmpty());
}

// A message longer than the status line's two lines (a long address, a server's whole answer)
// is never cut without a way to read it: Details… shows it whole; a short one needs none.
TEST_F(PanelFixture, AMessageTooLongForTheStatusLineIsReadWholeFromDetails) {
    panel->resize(700, 600);
    panel->show();
    // The refusal quotes the scheme, so 400 letters make the message far too long for two lines at
    // a width of 700.
    const QString scheme = QString(400, QLatin1Char('a'));
    QTest::keyClicks(panel->endpointField(), scheme + QStringLiteral(":x"));
    QSignalSpy done(panel.get(), &FetchPanel::fetchFinished);
    QTest::keyClick(panel->endpointField(), Qt::Key_Return);
    ASSERT_TRUE(waitFor([&] { return !done.isEmpty(); }));
    ASSERT_TRUE(panel->message());
    QLabel* label = panel->messageLabel();
    ASSERT_TRUE(waitFor([&] { return label->isVisible(); }));
    // A precondition for the rest: if the text did fit, the Details button would have no reason to
    // appear.
    ASSERT_GT(label->heightForWidth(label->width()), label->maximumHeight());
    QToolButton* details = panel->messageDetailsButton();
    ASSERT_TRUE(waitFor([&] { return details->isVisible(); }));
    QMessageBox* shown = nullptr;
    // Queued before the click, so the search runs on the next turn of the event loop, when the box
    // must already be up. It fires once and would miss a box opened later. The click also has to
    // return while the box is open, since the box is closed further down.
    QTimer::singleShot(0, [&] {
        for (QWidget* top : QApplication::topLevelWidgets())
            if (auto* box = qobject_cast<QMessageBox*>(top); box && box->isVisible())
                shown = box;
    });
    details->click();
    ASSERT_TRUE(waitFor([&] { return shown != nullptr; }));
    EXPECT_EQ(shown->text(), panel->message()->text);
    // The end of the sentence is checked separately because that is the part a shortened text
    // would lose.
    EXPECT_TRUE(shown->text().endsWith(QStringLiteral("addresses can be fetched.")));
    shown->close();

    // A short message fits and takes no button.
    panel->endpointField()->clear();
    QTest::keyClicks(panel->endpointField(), QStringLiteral("localhost:8080/x"));
    QTest::keyClick(panel->endpointField(), Qt::Key_Return);
    // The same spy is still counting: 1 from the long address, 2 once the short one has been
    // refused.
    ASSERT_TRUE(waitFor([&] { return done.size() == 2; }));
    EXPECT_TRUE(waitFor([&] { return !details->isVisible(); }));
}

TEST_F(PanelFixture, SuggestedNames) {
    // The name is the host plus the last part of the path, so "/api/items.json" gives
    // "h.example/items.json". Blanks around the address and a trailing slash are dropped, %20
    // becomes a blank, and an address without a scheme falls back to "New Request".
    const QList<QPair<QString, QString>> cases{
        {"https://h.example/api/items.json", "h.example/items.json"},
        {"  https://h.example/  ", "h.example"},
        {"h.example/items.json", "New Request"},
        {"https://h.example/a%20b/", "h.example/a b"},
    };
    for (const auto& [endpoint, name] : cases)
        EXPECT_EQ(FetchPanel::suggestedName(endpoint), name) << endpoint.toStdString();
}

TEST_F(PanelFixture, SaveRequestSelectsItAndLaterEditsAreSaved) {
    QTest::keyClicks(panel->endpointField(), "https://h.example/api/items.json");
    QTest::mouseClick(panel->saveButton(), Qt::LeftButton);
    ASSERT_EQ(requests->requests().size(), 1);
    const SavedRequest request = requests->requests()[0];
    EXPECT_EQ(request.name, "h.example/items.json");
    EXPECT_EQ(panel->selection(), request.id);
    // isHidden, not isVisible, because the panel is not shown in this test and a child of an
    // unshown window is not visible in any case.
    EXPECT_TRUE(panel->saveButton()->isHidden());
    // No further click on Save: once a request is selected, typing in the builder updates the
    // stored request and its row in the list.
    QTest::keyClicks(panel->endpointField(), "?x=1");
    EXPECT_EQ(requests->request(request.id)->url, "https://h.example/api/items.json?x=1");
    EXPECT_TRUE(panel->requestList()->item(0)->text().endsWith("items.json?x=1"));
}

// Fault: selecting a request fills the builder without saving a half-loaded request, and
// deleting the selected request can never overwrite another one.
TEST_F(PanelFixture, SelectingLoadsWithoutSavingAndDeletingOverwritesNothing) {
    SavedRequest first = saved(QStringLiteral("First"), QStringLiteral("https://a.example/1"));
    first.queryParams = {QueryParam{QUuid::createUuid(), QStringLiteral("q"), QStringLiteral("1"), true}};
    first.headers = {HeaderField{QUuid::createUuid(), QStringLiteral("X-A"), QStringLiteral("a"), false}};
    // Saved a second time under the same id, which replaces the bare request instead of adding
    // another; the fixture helper creates it without parameters or headers.
    requests->save(first);
    const SavedRequest second = saved(QStringLiteral("Second"), QStringLiteral("https://b.example/2"));
    // Two independent checks for an unwanted save: the file's bytes catch a write that sends no
    // signal, and the spy catches a save that leaves the bytes the same.
    const QByteArray before = fileBytes(requestsPath);
    QSignalSpy changed(requests.get(), &RequestStore::requestsChanged);
    // Going 0, 1, 0 makes each request load over the fields of the other, the moment when a save
    // per field would mix the two.
    panel->requestList()->setCurrentRow(0);
    panel->requestList()->setCurrentRow(1);
    panel->requestList()->setCurrentRow(0);
    EXPECT_EQ(changed.size(), 0);
    EXPECT_EQ(fileBytes(requestsPath), before);
    EXPECT_EQ(panel->nameField()->text(), "First");
    EXPECT_EQ(panel->queryEditor()->params(), first.queryParams);
    EXPECT_EQ(panel->headersEditor()->headers(), first.headers);

    QTest::mouseClick(panel->removeButton(), Qt::LeftButton);
    ASSERT_EQ(requests->requests().size(), 1);
    EXPECT_EQ(requests->requests()[0], second);
    // The selection must become empty and not move on to the remaining request; otherwise the
    // address left in the builder would be saved over that request at the next keystroke, which
    // the typed "x" below tries out.
    EXPECT_FALSE(panel->selection());
    EXPECT_EQ(panel->endpointField()->text(), "https://a.example/1"); // kept as a quick fetch
    EXPECT_FALSE(panel->saveButton()->isHidden());
    QTest::keyClicks(panel->endpointField(), "x");
    EXPECT_EQ(requests->requests()[0], second);
}

TEST_F(PanelFixture, NewQuickFetchClearsEverythingAndPlusAddsANewRequest) {
    const CredentialProfile profile{
        QUuid::createUuid(), QStringLiteral("Key"), AuthMethod::bearerToken(), {}};
    store.save(profile);
    const SavedRequest request = saved(QStringLiteral("R"), QStringLiteral("https://r.example"));
    panel->requestList()->setCurrentRow(0);
    panel->setSelectedProfileID(profile.id);
    QTest::mouseClick(panel->newQuickFetchButton(), Qt::LeftButton);
    EXPECT_FALSE(panel->selection());
    EXPECT_TRUE(panel->endpointField()->text().isEmpty());
    // The picker goes back to its first entry although a profile is stored and was selected a
    // moment ago.
    EXPECT_EQ(panel->credentialPicker()->currentIndex(), 0);
    // The selection has to be dropped before the fields are emptied, or the emptying would be
    // saved into R as an edit.
    EXPECT_EQ(requests->request(request.id)->url, "https://r.example");

    // Text typed as a quick fetch belongs to no stored request. The plus button discards it and
    // starts with an empty address instead of adopting it.
    QTest::keyClicks(panel->endpointField(), "https://lost.example");
    QTest::mouseClick(panel->addButton(), Qt::LeftButton);
    ASSERT_EQ(requests->requests().size(), 2);
    // A new request goes after the existing ones, so it is found at index 1.
    EXPECT_EQ(requests->requests()[1].name, "New Request");
    EXPECT_EQ(panel->selection(), requests->requests()[1].id);
    EXPECT_TRUE(panel->endpointField()->text().isEmpty());
}

TEST_F(PanelFixture, SavedRequestsSurviveARestartOfTheStores) {
    QTest::keyClicks(panel->endpointField(), "https://h.example/data.json");
    QTest::mouseClick(panel->queryEditor()->addButton(), Qt::LeftButton);
    // The row's id, not its position, is the key for finding its name and value fields.
    const QUuid row = panel->queryEditor()->params()[0].id;
    QTest::keyClicks(panel->queryEditor()->nameFieldOf(row), "page");
    QTest::keyClicks(panel->queryEditor()->valueFieldOf(row), "2");
    QTest::mouseClick(panel->saveButton(), Qt::LeftButton);
    const SavedRequest before = requests->requests()[0];
    // The panel goes first because it was built on the store that the next line destroys.
    panel.reset();
    requests = std::make_unique<RequestStore>(requestsPath, secrets);
    ASSERT_EQ(requests->requests().size(), 1);
    // Compares the whole request, ids included, so rows and selections can still be matched by id
    // after a restart.
    EXPECT_EQ(requests->requests()[0], before);
    panel = makePanel();
    panel->requestList()->setCurrentRow(0);
    EXPECT_EQ(panel->endpointField()->text(), "https://h.example/data.json");
    EXPECT_EQ(panel->queryEditor()->params(), before.queryParams);
}

TEST_F(PanelFixture, DoubleClickFetchesTheStoredRequestNotTheBuilder) {
    server.setHandler([](const HttpsTestServer::Request&) {
        return HttpsTestServer::Response{200, {{"Content-Type", "application/json"}}, "[]", true};
    });
    saved(QStringLiteral("R"), server.url(QStringLiteral("/stored")).toString());
    // The builder holds a different path from the stored request, so the path the server sees
    // tells which of the two was sent.
    QTest::keyClicks(panel->endpointField(), server.url(QStringLiteral("/builder")).toString());
    QSignalSpy done(panel.get(), &FetchPanel::fetchFinished);
    panel->show();
    // Row geometry and mouse input depend on a laid-out window, so the row's position is worked
    // out after the window is exposed.
    ASSERT_TRUE(QTest::qWaitForWindowExposed(panel.get()));
    QListWidget* list = panel->requestList();
    const QPoint row = list->visualItemRect(list->item(0)).center();
    // Item views take mouse input on their viewport, and visualItemRect is in viewport
    // coordinates, so the clicks go there and not to the list itself.
    QTest::mouseClick(list->viewport(), Qt::LeftButton, {}, row);
    QTest::mouseDClick(list->viewport(), Qt::LeftButton, {}, row);
    ASSERT_TRUE(waitFor([&] { return !done.isEmpty(); }));
    // Exactly one request: selecting the row sends nothing, and the double click does not fetch
    // twice.
    ASSERT_EQ(server.requests().size(), 1);
    EXPECT_EQ(server.requests()[0].path, "/stored");
    EXPECT_EQ(panel->endpointField()->text(), server.url(QStringLiteral("/stored")).toString());
}

TEST_F(PanelFixture, TheStatusLineTakesTheFootersRoomAndANewRequestClearsIt) {
    panel->resize(900, 600);
    panel->show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(panel.get()));
    server.setHandler([](const HttpsTestServer::Request&) {
        return HttpsTestServer::Response{503, {}, "busy", true};
    });
    fetch(QStringLiteral("/data"));
    ASSERT_TRUE(panel->message().has_value());
    QLabel* status = panel->messageLabel();
    ASSERT_TRUE(status->isVisible());
    // A short message reads on one line: the label is as wide as the text, not a narrow column.
    panel->layout()->activate();
    // If the label is at least as wide as the text's full advance, the text needs no wrapping; the
    // next check, a height below two line spacings, confirms that from the other side.
    EXPECT_GE(status->width(), status->fontMetrics().horizontalAdvance(status->text()));
    EXPECT_LT(status->height(), 2 * status->fontMetrics().lineSpacing());

    // A new request starts without the last fetch's outcome.
    QTest::mouseClick(panel->addButton(), Qt::LeftButton);
    EXPECT_FALSE(panel->message().has_value());
    EXPECT_FALSE(status->isVisible());
}

TEST(FetchPanelLook, StatusColoursReadWellInBothAppearances) {
    // Contrast ratio as WCAG defines it, from 1 for equal colours to 21 for black and white: (1 +
    // 0.05) / (0 + 0.05).
    auto contrast = [](const QColor& a, const QColor& b) {
        auto luminance = [](const QColor& c) {
            // Turns an sRGB channel from 0 to 1 back into linear light; very dark values lie on
            // the straight part of the curve. The weights below add up to 1, so white has
            // luminance 1.
            auto channel = [](double v) {
                return v <= 0.04045 ? v / 12.92 : std::pow((v + 0.055) / 1.055, 2.4);
            };
            return 0.2126 * channel(c.redF()) + 0.7152 * channel(c.greenF()) + 0.0722 * channel(c.blueF());
        };
        const double x = luminance(a) + 0.05, y = luminance(b) + 0.05;
        // The lighter colour goes on top, so the order of the arguments does not matter and the
        // result is at least 1.
        return x > y ? x / y : y / x;
    };
    QPalette light;
    light.setColor(QPalette::Window, QColor(0xEF, 0xEF, 0xEF));
    light.setColor(QPalette::WindowText, QColor(0x1D, 0x1D, 0x1F));
    QPalette dark;
    dark.setColor(QPalette::Window, QColor(0x2B, 0x2B, 0x2E));
    dark.setColor(QPalette::WindowText, QColor(0xE6, 0xE6, 0xE6));
    for (const QPalette& palette : {light, dark}) {
        for (bool isError : {true, false}) {
            SCOPED_TRACE(isError);
            const QColor colour = FetchPanel::messageColor(isError, palette);
            // No single colour could pass in both palettes. The light window has a luminance of
            // about 0.86, so a colour on it must stay below about 0.15; the dark one has about
            // 0.02, so a colour on it must reach about 0.28. The colour therefore has to depend on
            // the palette.
            EXPECT_GE(contrast(colour, palette.color(QPalette::Window)), 4.5);
        }
    }
    EXPECT_NE(FetchPanel::messageColor(true, light), FetchPanel::messageColor(false, light));
}

// "Save Request" with typed secret headers: the requests file names the headers but holds
// none of their values, which the keyring keeps; a new start brings them back, deleting the
// request removes them, and a keyring that refuses a value is reported in the status line.
TEST_F(PanelFixture, SaveRequestKeepsTypedSecretsInTheKeyring) {
    QTest::keyClicks(panel->endpointField(), "https://api.example/items");
    const QList<QPair<QString, QString>> typed{{"Authorization", "Bearer TOKEN-4711"},
                                               {"X-Api-Key", "KEY-0815"}};
    for (const auto& [name, value] : typed) {
        QTest::mouseClick(panel->headersEditor()->addButton(), Qt::LeftButton);
        // The button adds the new row at the end, so last() is the row just created.
        const QUuid row = panel->headersEditor()->headers().last().id;
        QTest::keyClicks(panel->headersEditor()->nameFieldOf(row), name);
        QTest::keyClicks(panel->headersEditor()->valueFieldOf(row), value);
    }
    QTest::mouseClick(panel->saveButton(), Qt::LeftButton);
    ASSERT_EQ(requests->requests().size(), 1);
    const SavedRequest request = requests->requests()[0];
    ASSERT_EQ(request.headers.size(), 2);
    // The account combines the request's id and the header's id, so two headers of one request, or
    // equal names in two requests, do not share an entry.
    const QString authorization = RequestStore::headerAccount(request.id, request.headers[0].id);
    const QString apiKey = RequestStore::headerAccount(request.id, request.headers[1].id);
    // Values reach the keyring after the click has returned. The wait is for the second header;
    // the first is then expected without another wait, which relies on the writes being made in
    // header order.
    ASSERT_TRUE(waitFor([&] { return secrets->secret(apiKey).secret == QStringLiteral("KEY-0815"); }));
    EXPECT_EQ(secrets->secret(authorization).secret, QStringLiteral("Bearer TOKEN-4711"));
    const QByteArray file = fileBytes(requestsPath);
    EXPECT_TRUE(file.contains("X-Api-Key"));
    EXPECT_FALSE(file.contains("TOKEN-4711")) << file.toStdString();
    EXPECT_FALSE(file.contains("KEY-0815")) << file.toStdString();
    // The streamed text is evaluated only if the expectation fails, so an empty message is not
    // dereferenced here.
    EXPECT_FALSE(panel->message()) << panel->message()->text.toStdString();

    // A new start: the values come back from the keyring.
    panel.reset();
    requests = std::make_unique<RequestStore>(requestsPath, secrets);
    panel = makePanel();
    // The row is selected before the wait, so values that arrive late have to fill an editor that
    // already shows the request.
    panel->requestList()->setCurrentRow(0);
    ASSERT_TRUE(waitFor([&] { return requests->secretsRead(); }));
    EXPECT_EQ(panel->headersEditor()->headers(), request.headers);
    EXPECT_EQ(requests->request(request.id), request);

    // A keyring that refuses the value says so; the value is not written in the clear.
    secrets->failingWrites.insert(apiKey);
    // The value becomes KEY-0815-2. Searching the file for KEY-0815 then covers both the old and
    // the new value.
    QTest::keyClicks(panel->headersEditor()->valueFieldOf(request.headers[1].id), "-2");
    ASSERT_TRUE(waitFor([&] { return panel->message().has_value(); }));
    EXPECT_TRUE(panel->message()->isError);
    EXPECT_EQ(panel->message()->text, "The keyring could not keep the value of the header "
                                      "\u201CX-Api-Key\u201D (Keyring error: Writing was "
                                      "refused by the keyring.), so the value is not saved.");
    EXPECT_FALSE(fileBytes(requestsPath).contains("KEY-0815"));

    QTest::mouseClick(panel->removeButton(), Qt::LeftButton);
    // Removal from the keyring also finishes later than the click, unlike the request list, which
    // is checked without a wait.
    EXPECT_TRUE(waitFor([&] { return !secrets->secret(authorization).secret; }));
    EXPECT_TRUE(requests->requests().isEmpty());
}

// A header value the keyring cannot give shows empty and says why; saving the request (any
// edit does) leaves the stored value as it is, and a saved request fetched after a new start
// sends the value the keyring gave.
TEST_F(PanelFixture, AHeaderValueTheKeyringCannotGiveIsNeverCleared) {
    server.setHandler([](const HttpsTestServer::Request&) {
        return HttpsTestServer::Response{200, {{"Content-Type", "application/json"}}, "[]", true};
    });
    SavedRequest request{
        QUuid::createUuid(),
        QStringLiteral("R"),
        server.url(QStringLiteral("/r")).toString(),
        {},
        {HeaderField{QUuid::createUuid(), QStringLiteral("X-Api-Key"), QStringLiteral("KEY-1"), true}},
        std::nullopt};
    requests->save(request);
    const QString account = RequestStore::headerAccount(request.id, request.headers[0].id);
    // The store is about to be closed, so the value must have arrived in the keyring first, or
    // there would be nothing to protect below.
    ASSERT_TRUE(waitFor([&] { return secrets->secret(account).secret == QStringLiteral("KEY-1"); }));

    panel.reset();
    requests = std::make_unique<RequestStore>(requestsPath, secrets);
    secrets->failingReads.insert(account);
    panel = makePanel();
    ASSERT_TRUE(waitFor([&] { return requests->secretsRead(); }));
    // The failed read is reported before any request is selected or fetched.
    ASSERT_TRUE(panel->message());
    EXPECT_TRUE(panel->message()->text.startsWith("The keyring could not give the saved header values"));
    panel->requestList()->setCurrentRow(0);
    EXPECT_EQ(panel->headersEditor()->headers()[0].value, QString());
    // Renaming saves the whole request while its header value shows empty. That empty value means
    // "not readable" and must not be written to the keyring or taken as a deletion.
    QTest::keyClicks(panel->nameField(), "2");
    EXPECT_EQ(requests->request(request.id)->name, "R2");
    // Lets queued keyring work finish, so a wrong write or removal would have landed before the
    // value is checked.
    Lanyard::keyringQueue().waitForDone();
    // Read past the failing reads: the keyring still holds the value.
    EXPECT_EQ(secrets->InMemorySecretStore::secret(account).secret, QStringLiteral("KEY-1"));

    panel.reset();
    requests = std::make_unique<RequestStore>(requestsPath, secrets);
    secrets->failingReads.clear();
    panel = makePanel();
    QSignalSpy done(panel.get(), &FetchPanel::fetchFinished);
    ASSERT_TRUE(waitFor([&] { return requests->secretsRead(); }));
    // Fetches by id with no row selected, so the header has to come from the store's copy and not
    // from the editors.
    panel->fetchSavedRequest(request.id);
    ASSERT_TRUE(waitFor([&] { return !done.isEmpty(); }));
    EXPECT_EQ(server.requests().last().header("X-Api-Key"), "KEY-1");
}

// A profile's always-sent header keeps its value in the keyring: after a new start the Fetch
// button waits for the store's read, and the fetch then sends the value the keyring gave.
TEST_F(PanelFixture, AProfileHeaderValueFromTheKeyringIsSentAfterANewStart) {
    server.setHandler([](const HttpsTestServer::Request&) {
        return HttpsTestServer::Response{200, {{"Content-Type", "application/json"}}, "[]", true};
    });
    const QString profilesPath = scratchPath(QStringLiteral("profiles"));
    const CredentialProfile profile{QUuid::createUuid(),
                                    QStringLiteral("P"),
                                    AuthMethod::none(),
                                    {HeaderField{QUuid::createUuid(), QStringLiteral("X-Api-Key"),
                                                 QStringLiteral("PROFILE-KEY-1"), true}}};
    {
        // This store lives in its own scope and is gone before the file is opened again; the queue
        // is drained first so that the value is in the keyring by then.
        CredentialStore first(profilesPath, secrets);
        first.save(profile);
        ASSERT_TRUE(Lanyard::waitForKeyringQueue(60000));
    }
    EXPECT_FALSE(fileBytes(profilesPath).contains("PROFILE-KEY-1"));

    panel.reset();
    CredentialStore reopened(profilesPath, secrets);
    // Declared after the store it uses and so destroyed before it.
    FetchPanel fresh(
        reopened, *requests, QString(), [](const QString&, const FetchResult&) {}, [] {}, [] {});
    fresh.setSelectedProfileID(profile.id);
    fresh.endpointField()->setText(server.url(QStringLiteral("/p")).toString());
    // Checked before the first wait after reopening. A fetch started now would go out without the
    // header's value, so the button stays disabled although an address is filled in.
    EXPECT_FALSE(fresh.fetchButton()->isEnabled()) << "the profile's header value is still on its way";
    ASSERT_TRUE(waitFor([&] { return reopened.secretsRead(); }));
    // Nothing was typed or selected in between, so the panel has to react to the store's finished
    // read by itself.
    EXPECT_TRUE(fresh.fetchButton()->isEnabled());
    QSignalSpy done(&fresh, &FetchPanel::fetchFinished);
    QTest::mouseClick(fresh.fetchButton(), Qt::LeftButton);
    ASSERT_TRUE(waitFor([&] { return !done.isEmpty(); }));
    EXPECT_EQ(server.requests().last().header("X-Api-Key"), "PROFILE-KEY-1");
}
