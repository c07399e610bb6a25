/*
 * Runs the fetch and credentials windows end to end: a request typed into the panel goes to a
 * local HTTP server, and a text body comes back as a new document window in the WindowManager. The
 * fixture wires FetchWindows to stores in scratch files, a settings file for window frames and an
 * in-memory secret store that the tests can fill themselves. Every fetch goes through pressFetch,
 * which waits for the panel to report the end before results are read. The menu item is checked
 * separately, without the fixture.
 */
#include "Kestrum/App/FetchWindows.h"
#include "Kestrum/App/AppDelegate.h"
#include "Kestrum/App/DocumentWindow.h"
#include "Kestrum/App/MainMenu.h"
#include "Kestrum/App/WindowManager.h"
#include "Kestrum/Model/WindowModel.h"
#include "Kestrum/Platform/WindowFrames.h"
#include "Lanyard/CredentialStore.h"
#include "Lanyard/RequestStore.h"
#include "LanyardUI/CredentialsManagerView.h"
#include "LanyardUI/FetchPanel.h"
#include "LanyardUI/RowEditors.h"
#include "tests/support/HttpsTestServer.h"
#include "tests/support/TestSupport.h"

#include <gtest/gtest.h>

#include <QAction>
#include <QComboBox>
#include <QGuiApplication>
#include <QLineEdit>
#include <QPushButton>
#include <QScreen>
#include <QSettings>
#include <QSignalSpy>
#include <QTest>
#include <QToolButton>
#include <QUrlQuery>

using testsupport::HttpsTestServer;
using testsupport::waitFor;

namespace {

// The UUID keeps the stores of different tests, and of two make() calls in one test, apart within
// the shared scratch directory.
QString scratch(const QString& stem) {
    return testsupport::scratchDir() + u'/' + stem + QUuid::createUuid().toString(QUuid::WithoutBraces);
}

struct FetchWindowsFixture : testing::Test {
    std::shared_ptr<InMemorySecretStore> secrets = std::make_shared<InMemorySecretStore>();
    // Fixed once per fixture, unlike the store paths, so a second make() finds the window frames
    // of the first.
    QString settingsPath = scratch(QStringLiteral("prefs")) + QStringLiteral(".ini");
    WindowManager manager;
    HttpsTestServer server{HttpsTestServer::Scheme::http};
    // Declared last because make() uses the secrets, the settings path and the manager, which must
    // be constructed by then. It is also destroyed first, before the manager it points to.
    std::unique_ptr<FetchWindows> windows = make();

    // Builds a FetchWindows as a new launch would find it: the profile and request stores start at
    // new paths, while the settings file, the secrets and the manager carry over.
    std::unique_ptr<FetchWindows> make() {
        auto made = std::make_unique<FetchWindows>(
            std::make_unique<CredentialStore>(scratch(QStringLiteral("profiles")), secrets),
            std::make_unique<RequestStore>(scratch(QStringLiteral("requests")), secrets),
            std::make_unique<QSettings>(settingsPath, QSettings::IniFormat));
        made->setWindowManager(&manager);
        return made;
    }
    void SetUp() override { ASSERT_TRUE(server.start()) << server.error().toStdString(); }
    // FetchWindows goes first, then the document windows it opened are closed while the manager
    // still exists.
    void TearDown() override {
        windows.reset();
        for (DocumentWindow* window : manager.windows())
            window->close();
    }
    // Clicks Fetch and waits for the panel's fetchFinished, which comes for refused and failed
    // fetches too. The spy is attached before the click so that a signal sent during the click is
    // counted. A timeout fails the test but returns only from this helper, so the caller's own
    // checks still run.
    void pressFetch(FetchPanel* panel) {
        QSignalSpy done(panel, &FetchPanel::fetchFinished);
        QTest::mouseClick(panel->fetchButton(), Qt::LeftButton);
        ASSERT_TRUE(waitFor([&] { return !done.isEmpty(); }));
    }
};

} // namespace

TEST_F(FetchWindowsFixture, AFetchWithParametersHeaderAndBearerTokenOpensANewDocumentWindow) {
    server.setHandler([](const HttpsTestServer::Request&) {
        return HttpsTestServer::Response{
            200, {{"Content-Type", "application/json"}}, R"({"items":[1,2,3]})", true};
    });
    const CredentialProfile bearer{
        QUuid::createUuid(), QStringLiteral("Service"), AuthMethod::bearerToken(), {}};
    windows->credentialStore().save(bearer);
    // The profile holds no token itself: the token lies in the secret store under the account name
    // the profile gives for it.
    secrets->setSecret(QStringLiteral("tok-123"), bearer.secretAccount(SecretKind::token));

    windows->showFetch();
    FetchPanel* panel = windows->fetchPanel();
    ASSERT_NE(panel, nullptr);
    EXPECT_EQ(windows->fetchWindow()->windowTitle(), "Fetch from URL");
    QTest::keyClicks(panel->endpointField(), server.url(QStringLiteral("/api/items")).toString());
    QTest::mouseClick(panel->queryEditor()->addButton(), Qt::LeftButton);
    // Rows are addressed by id, so the id of the row just added is read back before its fields can
    // be found.
    const QUuid param = panel->queryEditor()->params()[0].id;
    QTest::keyClicks(panel->queryEditor()->nameFieldOf(param), "q");
    // The ampersand and spaces need percent-encoding: a bare & would end the value at "jq ".
    QTest::keyClicks(panel->queryEditor()->valueFieldOf(param), "jq & tools");
    QTest::mouseClick(panel->headersEditor()->addButton(), Qt::LeftButton);
    const QUuid header = panel->headersEditor()->headers()[0].id;
    QTest::keyClicks(panel->headersEditor()->nameFieldOf(header), "X-Trace");
    QTest::keyClicks(panel->headersEditor()->valueFieldOf(header), "abc");
    QTest::keyClick(panel->credentialPicker(), Qt::Key_Down); // past the divider to "Service"
    ASSERT_EQ(panel->selectedProfileID(), bearer.id);

    pressFetch(panel);
    ASSERT_EQ(server.requests().size(), 1);
    const HttpsTestServer::Request& seen = server.requests()[0];
    // The recorded path includes the query string, so it is parsed as a URL to take the two apart.
    const QUrl target(QString::fromUtf8(seen.path));
    EXPECT_EQ(target.path(), "/api/items");
    EXPECT_EQ(QUrlQuery(target).queryItemValue("q", QUrl::FullyDecoded), "jq & tools");
    EXPECT_EQ(seen.header("X-Trace"), "abc");
    EXPECT_EQ(seen.header("Authorization"), "Bearer tok-123");

    ASSERT_EQ(manager.windows().size(), 1);
    WindowModel& model = manager.windows()[0]->model();
    EXPECT_EQ(model.jsonInput(), R"({"items":[1,2,3]})");
    // The input is there as soon as the fetch ends, but the output is produced later and has to be
    // waited for.
    ASSERT_TRUE(waitFor([&] { return model.outputText().contains("items"); }));
    // {"items":[1,2,3]} is 17 bytes: 7 for "items" with its quotes, 7 for the array, and 3 for the
    // braces and the colon.
    EXPECT_EQ(panel->message()->text, "Fetched 17 bytes (HTTP 200).");
    EXPECT_TRUE(windows->fetchWindow()->isVisible()); // the fetch window stays open
}

TEST_F(FetchWindowsFixture, A404BodyAlsoOpensWithItsStatusShown) {
    server.setHandler([](const HttpsTestServer::Request&) {
        return HttpsTestServer::Response{
            404, {{"Content-Type", "application/json"}}, R"({"error":"not found"})", true};
    });
    windows->showFetch();
    FetchPanel* panel = windows->fetchPanel();
    QTest::keyClicks(panel->endpointField(), server.url(QStringLiteral("/gone")).toString());
    pressFetch(panel);
    ASSERT_EQ(manager.windows().size(), 1);
    EXPECT_EQ(manager.windows()[0]->model().jsonInput(), R"({"error":"not found"})");
    // An HTTP error is reported as an error even though its body opened like any other.
    EXPECT_EQ(panel->message()->text, "Server returned HTTP 404.");
    EXPECT_TRUE(panel->message()->isError);
}

TEST_F(FetchWindowsFixture, ABodyThatIsNotTextOpensNoWindow) {
    server.setHandler([](const HttpsTestServer::Request&) {
        // The body begins with 0xff, a byte that occurs in no UTF-8 text.
        return HttpsTestServer::Response{
            200, {{"Content-Type", "application/octet-stream"}}, "\xff\xfe\x00\x01", true};
    });
    windows->showFetch();
    FetchPanel* panel = windows->fetchPanel();
    QTest::keyClicks(panel->endpointField(), server.url(QStringLiteral("/blob")).toString());
    pressFetch(panel);
    EXPECT_TRUE(manager.windows().isEmpty());
    EXPECT_TRUE(panel->message()->text.contains("not text"));
}

TEST_F(FetchWindowsFixture, ARedirectToAFileOpensNoWindowAndSaysWhereItLed) {
    server.setHandler([](const HttpsTestServer::Request&) {
        // Following this would turn a web request into a read of a local file, so the fetch has to
        // end at the redirect.
        return HttpsTestServer::Response{302, {{"Location", "file:///etc/passwd"}}, {}, true};
    });
    windows->showFetch();
    FetchPanel* panel = windows->fetchPanel();
    QTest::keyClicks(panel->endpointField(), server.url(QStringLiteral("/moved")).toString());
    pressFetch(panel);
    EXPECT_TRUE(manager.windows().isEmpty());
    // Checked before the message is dereferenced below.
    ASSERT_TRUE(panel->message());
    EXPECT_TRUE(panel->message()->isError);
    EXPECT_EQ(
        panel->message()->text,
        QStringLiteral("The redirect was not followed: only http:// and https:// addresses can be fetched, "
                       "not \u201Cfile:///etc/passwd\u201D."));
}

TEST_F(FetchWindowsFixture, ShowingTwiceKeepsOneWindowAndClosingKeepsTheRequest) {
    windows->showFetch();
    QWidget* first = windows->fetchWindow();
    // The settings file is new for this test, so no stored frame overrides the first size.
    EXPECT_EQ(first->size(), FetchWindows::kFetchFirstSize);
    QTest::keyClicks(windows->fetchPanel()->endpointField(), "https://kept.example");
    QTest::mouseClick(windows->fetchPanel()->closeButton(), Qt::LeftButton);
    // Closing only hides the window. The same object has to survive, both for this pointer and for
    // the typed address to be there on the next showFetch().
    EXPECT_FALSE(first->isVisible());
    windows->showFetch();
    EXPECT_EQ(windows->fetchWindow(), first);
    EXPECT_TRUE(first->isVisible());
    EXPECT_EQ(windows->fetchPanel()->endpointField()->text(), "https://kept.example");
}

TEST_F(FetchWindowsFixture, FramesAreKeptUnderTheirNames) {
    windows->showFetch();
    const QRect moved(QPoint(40, 50), QSize(1000, 640));
    windows->fetchWindow()->setGeometry(moved);
    windows->showCredentials();
    EXPECT_EQ(windows->credentialsWindow()->windowTitle(), "API Credentials");
    EXPECT_EQ(windows->credentialsWindow()->size(), FetchWindows::kCredentialsFirstSize);
    // Within the offscreen screen's available area, so it comes back as it was left.
    const QRect resized(QPoint(30, 40), QSize(740, 500));
    windows->credentialsWindow()->setGeometry(resized);
    {
        // Both windows are still open here, so their frames must be written as they change, not on
        // closing.
        QSettings stored(settingsPath, QSettings::IniFormat);
        EXPECT_EQ(WindowFrames::stored(stored, QStringLiteral("FetchPanel"))->size(), moved.size());
        EXPECT_EQ(WindowFrames::stored(stored, QStringLiteral("CredentialsManager")), resized);
    }
    // The windows built from here on can know the earlier frames only from the settings file.
    windows = make();
    windows->showFetch();
    // Larger than the available area: no larger than the area, unless its minimum is.
    const QRect available = QGuiApplication::primaryScreen()->availableGeometry();
    // In an 800 by 800 area, 1000 by 640 is first cut to 800 by 640, then raised to the minimum
    // size wherever that is larger.
    EXPECT_EQ(windows->fetchWindow()->size(),
              moved.size().boundedTo(available.size()).expandedTo(FetchWindows::kFetchMinimumSize));
    // A window too wide for the area starts at its left edge, while the top stays at 50 because
    // the height still fits below it.
    EXPECT_EQ(windows->fetchWindow()->geometry().topLeft(), QPoint(available.left(), moved.top()));
    windows->showCredentials();
    EXPECT_EQ(windows->credentialsWindow()->geometry(), resized);
}

TEST_F(FetchWindowsFixture, ManageCredentialsOpensTheCredentialsWindowWhosePickerChangesAreSeenAtOnce) {
    windows->showFetch();
    QTest::mouseClick(windows->fetchPanel()->manageCredentialsButton(), Qt::LeftButton);
    CredentialsManagerView* view = windows->credentialsView();
    ASSERT_NE(view, nullptr);
    EXPECT_TRUE(windows->credentialsWindow()->isVisible());
    QTest::mouseClick(view->addButton(), Qt::LeftButton);
    // The panel was already open when the profile was added, so its picker has to update by
    // itself. Index 2 is the first profile, after the entry for no credential and the divider.
    EXPECT_EQ(windows->fetchPanel()->credentialPicker()->findText("New Credential"), 2);
    QTest::mouseClick(view->doneButton(), Qt::LeftButton);
    EXPECT_FALSE(windows->credentialsWindow()->isVisible());
}

TEST(FetchMenuItem, FetchFromUrlSitsInTheFileMenuWithItsShortcut) {
    // Declared before the menu built on it, and so destroyed after it.
    AppDelegate delegate;
    MainMenu menu{delegate};
    // The lookup goes by the item's title, which ends in the single ellipsis character, not three
    // dots.
    QAction* item = menu.action(QStringLiteral("Fetch from URL…"));
    ASSERT_NE(item, nullptr);
    EXPECT_EQ(item->shortcut(), QKeySequence(Qt::CTRL | Qt::SHIFT | Qt::Key_O));
}
