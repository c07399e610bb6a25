/*
 * Builds small trees on disk under testFolder() and judges removeTreeNoFollow both by its return
 * value and by what is left afterwards. Links inside the tree and a link given as the path itself
 * lead to an outside folder whose files must survive. Paths with nothing at them must also count
 * as removed.
 */
#include "Groundwork/FileRemoval.h"
#include "tests/support/TestSupport.h"

#include <gtest/gtest.h>

#include <QDir>
#include <QFile>
#include <QFileInfo>

namespace {

using testsupport::testFolder;

// The parent folder must already exist, since opening a QFile creates none. A failed ASSERT_TRUE
// leaves only this helper, so the calling test runs on without the file.
void writeFile(const QString& path, const QByteArray& bytes) {
    QFile file(path);
    ASSERT_TRUE(file.open(QIODevice::WriteOnly));
    file.write(bytes);
}

} // namespace

// What a removal reaches through a link stays: a tree with links to an outside folder and file,
// and a path that is itself a link.
TEST(FileRemoval, LinksAreRemovedAsLinksNeverFollowed) {
    const QString outside = testFolder() + "/outside";
    QDir().mkpath(outside + "/deep");
    writeFile(outside + "/deep/kept.txt", "kept");
    writeFile(outside + "/file.txt", "file");

    const QString tree = testFolder() + "/tree";
    QDir().mkpath(tree + "/a/b");
    writeFile(tree + "/a/b/own.txt", "own");
    writeFile(tree + "/.hidden", "h");
    ASSERT_TRUE(QFile::link(outside, tree + "/a/to-folder"));
    ASSERT_TRUE(QFile::link(outside + "/file.txt", tree + "/a/b/to-file"));
    ASSERT_TRUE(QFile::link(outside, testFolder() + "/link-to-outside"));

    EXPECT_TRUE(removeTreeNoFollow(tree));
    EXPECT_FALSE(QFileInfo::exists(tree));
    // The trailing slash matters: path lookup would resolve it to the folder behind the link, yet
    // the link itself must go.
    EXPECT_TRUE(removeTreeNoFollow(testFolder() + "/link-to-outside/"));
    EXPECT_FALSE(QFileInfo(testFolder() + "/link-to-outside").isSymLink());
    EXPECT_TRUE(QFile::exists(outside + "/deep/kept.txt"));
    EXPECT_TRUE(QFile::exists(outside + "/file.txt"));
    // Hidden entries are listed too, so a leftover dot file would show.
    EXPECT_EQ(QDir(testFolder()).entryList(QDir::NoDotAndDotDot | QDir::AllEntries | QDir::Hidden),
              QStringList{"outside"});
}

TEST(FileRemoval, MissingPathsAndFilesAreRemoved) {
    EXPECT_TRUE(removeTreeNoFollow(testFolder() + "/none"));
    EXPECT_TRUE(removeTreeNoFollow(testFolder() + "/no-folder/none"));
    writeFile(testFolder() + "/single", "x");
    EXPECT_TRUE(removeTreeNoFollow(testFolder() + "/single"));
    EXPECT_FALSE(QFileInfo::exists(testFolder() + "/single"));
}
