#include "Groundwork/HeldPrivateFile.h"
#include "tests/support/TestSupport.h"

#include <gtest/gtest.h>

#include <QFile>
#include <QFileInfo>

#include <optional>

using testsupport::testFolder;

// The file appears whole and private, stays while it is held, and goes with its holder.
TEST(HeldPrivateFile, HeldWhileItLivesAndRemovedWithIt) {
    const QString path = testFolder() + "/cinder-held.json";
    {
        HeldPrivateFile file(path);
        ASSERT_TRUE(file.write("{\"a\":1}"));
        EXPECT_FALSE(QFileInfo::exists(path + ".new"));
        QFile written(path);
        ASSERT_TRUE(written.open(QIODevice::ReadOnly));
        EXPECT_EQ(written.readAll(), "{\"a\":1}");
        EXPECT_EQ(written.permissions() & 0x0077, 0);
        EXPECT_FALSE(HeldPrivateFile::removeIfAbandoned(path));
        EXPECT_TRUE(QFileInfo::exists(path));
    }
    EXPECT_FALSE(QFileInfo::exists(path));

    // Something already there is never written over.
    testsupport::writeScratchFile("taken.json.new", "x");
    HeldPrivateFile taken(testsupport::scratchDir() + "/taken.json");
    QString error;
    EXPECT_FALSE(taken.write("{}", &error));
    EXPECT_FALSE(error.isEmpty());
}

// Nobody holds a file left by a process that ended; a link is left alone.
TEST(HeldPrivateFile, AnAbandonedFileIsRemovedAndALinkIsNot) {
    const QString left = testsupport::writeScratchFile("cinder-left.json", "{}");
    EXPECT_TRUE(HeldPrivateFile::removeIfAbandoned(left));
    EXPECT_FALSE(QFileInfo::exists(left));

    const QString target = testsupport::writeScratchFile("target.json", "{}");
    const QString link = testsupport::scratchDir() + "/cinder-link.json";
    ASSERT_TRUE(QFile::link(target, link));
    EXPECT_FALSE(HeldPrivateFile::removeIfAbandoned(link));
    EXPECT_TRUE(QFileInfo(link).isSymLink());
    EXPECT_TRUE(QFileInfo::exists(target));
}
