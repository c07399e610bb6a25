#pragma once

#include "FreshetUI/LinkOpener.h"
#include "tests/Freshet/FreshetTestSupport.h"

#include <gtest/gtest.h>

#include <QCoreApplication>
#include <QLabel>
#include <QWidget>

namespace freshetuitest {

// A checker against a local HTTPS server serving `/feed.json`, links caught instead of opened.
struct UIFixture : testing::Test {
    testsupport::HttpsTestServer server;
    std::shared_ptr<QSettings> store = freshettest::newStore();
    freshettest::TestClock clock;
    UpdateChecker checker;
    QList<QUrl> opened;

    void SetUp() override {
        ASSERT_TRUE(server.start()) << server.error().toStdString();
        SystemVersion::setCurrentProvider([] { return SystemVersion(2, 36, 0); });
        LinkOpener::setOpener([this](const QUrl& url) { opened.append(url); });
    }
    void TearDown() override {
        SystemVersion::setCurrentProvider({});
        LinkOpener::setOpener({});
    }
    void configure(qint64 build = 100) {
        checker.configure(server.url("/feed.json"), AppInfo{"Kestrum", "1.0", build}, store,
                          std::make_shared<NetworkFeedTransport>(server.clientConfiguration()),
                          clock.clock());
    }
    void serveFeed(const QByteArray& feed) {
        server.setHandler([feed](const testsupport::HttpsTestServer::Request&) {
            return testsupport::HttpsTestServer::Response{200, {}, feed, true};
        });
    }
    // Serves `feed` and checks once.
    void checkWith(const QByteArray& feed) {
        serveFeed(feed);
        const QFuture<void> future = checker.checkNow();
        ASSERT_TRUE(freshettest::finished(future));
    }
};

// Where `widget`'s right edge stands in `page`'s coordinates.
inline int rightEdgeIn(QWidget* page, QWidget* widget) {
    return QRect(widget->mapTo(page, QPoint(0, 0)), widget->size()).right();
}

// Nothing in `page` asks it to be wider than `width`, and every label shown in it holds one
// line that fits inside the label and the page: texts from the feed never widen their page.
inline void expectKeepsWithin(QWidget* page, int width) {
    QCoreApplication::processEvents();
    EXPECT_LE(page->minimumSizeHint().width(), width);
    EXPECT_LE(page->width(), width);
    for (QLabel* label : page->findChildren<QLabel*>()) {
        if (!label->isVisible() || label->text().isEmpty())
            continue;
        SCOPED_TRACE(label->text().left(80).toStdString());
        EXPECT_LE(rightEdgeIn(page, label), width);
        if (label->wordWrap())
            continue; // the program's own texts
        EXPECT_FALSE(label->text().contains(QLatin1Char('\n')));
        EXPECT_LE(label->fontMetrics().horizontalAdvance(label->text()), label->contentsRect().width());
    }
}

} // namespace freshetuitest
