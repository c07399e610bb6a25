/*
 * Checks two small helpers around a run: one adapts a callback taking the general run handle to an
 * engine's own handle type, the other strips line breaks from the end of output.
 */
#include "Cinder/CLIEngine.h"
#include "Cinder/LineBreaks.h"

#include <QByteArray>
#include <QString>

#include <gtest/gtest.h>

namespace {

TEST(RunHelpers, StartedCallbackHandsTheEngineHandleOn) {
    // An empty callback must stay empty, so that a caller's test for one still works.
    EXPECT_FALSE(startedCallbackFor<CLIRunHandle>({}));

    std::shared_ptr<JQRunHandle> received;
    const CLIEngine::StartedCallback started = startedCallbackFor<CLIRunHandle>(
        [&](std::shared_ptr<JQRunHandle> handle) { received = std::move(handle); });
    ASSERT_TRUE(started);
    auto handle = std::make_shared<CLIRunHandle>();
    started(handle);
    ASSERT_EQ(received.get(), handle.get());
    received->cancel();
    EXPECT_TRUE(handle->isCancelled());
}

TEST(RunHelpers, OnlyTheTrailingLineBreaksGo) {
    // Spaces and tabs stay, even right before the removed breaks: "2\t\n" keeps its tab.
    const struct {
        const char* text;
        const char* trimmed;
    } cases[] = {
        {"", ""},           {"\n\r\n", ""}, {"1\n", "1"}, {"1\r\n\n", "1"}, {"\n 1 \n2\t\n", "\n 1 \n2\t"},
        {"a\n b", "a\n b"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.text);
        EXPECT_EQ(withoutTrailingLineBreaks(QString::fromUtf8(c.text)), QString::fromUtf8(c.trimmed));
        EXPECT_EQ(withoutTrailingLineBreaks(QByteArray(c.text)), QByteArray(c.trimmed));
    }
}

} // namespace
