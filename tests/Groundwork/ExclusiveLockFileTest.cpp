#include "Groundwork/ExclusiveLockFile.h"
#include "tests/support/TestSupport.h"

#include <gtest/gtest.h>

#include <QDir>
#include <QFile>
#include <QFileInfo>

#include <functional>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

using testsupport::testFolder;

namespace {

// The entries of `folder` whose names begin with `prefix`.
QStringList entriesStartingWith(const QString& folder, const QString& prefix) {
    return QDir(folder).entryList({prefix + QLatin1Char('*')},
                                  QDir::AllEntries | QDir::System | QDir::Hidden | QDir::NoDotAndDotDot);
}

} // namespace

// Whatever stands in the lock's place when no process holds it, the lock is taken: a file's
// content never counts, and what is no lock file is kept aside whole, a link never followed.
TEST(ExclusiveLockFile, WhatNoLiveProcessHoldsIsTakenOverWhateverItHolds) {
    const QString target = testsupport::writeScratchFile("link-target.json", "kept");
    const struct {
        const char* name;
        std::function<void(const QString&)> make;
        bool setAside;
    } cases[] = {
        {"nothing", [](const QString&) {}, false},
        {"empty file", [](const QString& path) { QFile(path).open(QIODevice::WriteOnly); }, false},
        {"garbage",
         [](const QString& path) {
             QFile file(path);
             file.open(QIODevice::WriteOnly);
             file.write(QByteArray("\x00\xff garbage\n\n", 13));
         },
         false},
        // The holder's text naming a live process (this one), which holds nothing.
        {"a live process named",
         [](const QString& path) {
             QFile file(path);
             file.open(QIODevice::WriteOnly);
             file.write(QByteArray::number(qint64(::getpid())) + "\nKestrum\nhost\n");
         },
         false},
        {"read-only file",
         [](const QString& path) {
             QFile file(path);
             file.open(QIODevice::WriteOnly);
             file.setPermissions(QFile::ReadOwner);
         },
         false},
        {"folder",
         [](const QString& path) {
             QDir().mkpath(path);
             QFile inside(path + "/inside.txt");
             inside.open(QIODevice::WriteOnly);
         },
         true},
        {"link to a file", [&](const QString& path) { QFile::link(target, path); }, true},
        {"dangling link", [](const QString& path) { QFile::link(path + ".nowhere", path); }, true},
        {"fifo", [](const QString& path) { ::mkfifo(QFile::encodeName(path).constData(), 0600); }, true},
        {"socket",
         [](const QString& path) {
             const int fd = ::socket(AF_UNIX, SOCK_STREAM, 0);
             sockaddr_un address{};
             address.sun_family = AF_UNIX;
             qstrncpy(address.sun_path, QFile::encodeName(path).constData(), sizeof address.sun_path);
             ::bind(fd, reinterpret_cast<sockaddr*>(&address), sizeof address);
             ::close(fd);
         },
         true},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const QString folder = testFolder() + QLatin1Char('/') + QString::fromLatin1(c.name);
        ASSERT_TRUE(QDir().mkpath(folder));
        const QString path = folder + "/instance.lock";
        c.make(path);
        EXPECT_FALSE(ExclusiveLockFile::isHeld(path));
        ExclusiveLockFile lock(path);
        QString error;
        ASSERT_EQ(lock.tryLock(&error), ExclusiveLockFile::Outcome::locked) << error.toStdString();
        EXPECT_TRUE(QFileInfo(path).isFile());
        EXPECT_FALSE(QFileInfo(path).isSymLink());
        EXPECT_TRUE(ExclusiveLockFile::isHeld(path));
        EXPECT_EQ(ExclusiveLockFile::holder(path), std::optional<qint64>(::getpid()));
        const QStringList aside = entriesStartingWith(folder, "instance.lock.unreadable-");
        EXPECT_EQ(aside.size(), c.setAside ? 1 : 0) << aside.join(' ').toStdString();
        if (QString(c.name) == "folder") {
            EXPECT_TRUE(QFileInfo::exists(folder + '/' + aside.value(0) + "/inside.txt"));
        }
    }
    EXPECT_EQ(testsupport::fileBytes(target), "kept");
}

// One holder at a time, told by the lock alone; the file stays for the next holder when the lock
// ends.
TEST(ExclusiveLockFile, OneHolderAtATime) {
    const QString path = testFolder() + "/instance.lock";
    std::optional<ExclusiveLockFile> first(std::in_place, path);
    ASSERT_EQ(first->tryLock(), ExclusiveLockFile::Outcome::locked);
    EXPECT_EQ(testsupport::fileBytes(path).split('\n').value(0), QByteArray::number(qint64(::getpid())));

    // A holder whose text is gone (a full disk) is still the holder.
    QFile(path).resize(0);
    ExclusiveLockFile second(path);
    EXPECT_EQ(second.tryLock(), ExclusiveLockFile::Outcome::heldByAnother);
    EXPECT_FALSE(second.isLocked());
    EXPECT_TRUE(ExclusiveLockFile::isHeld(path));
    EXPECT_EQ(ExclusiveLockFile::holder(path), std::optional<qint64>(::getpid()));

    first.reset();
    EXPECT_TRUE(QFileInfo(path).isFile());
    EXPECT_FALSE(ExclusiveLockFile::isHeld(path));
    EXPECT_EQ(ExclusiveLockFile::holder(path), std::nullopt);
    EXPECT_EQ(second.tryLock(), ExclusiveLockFile::Outcome::locked);

    // No lock can be made where there is no folder for it.
    ExclusiveLockFile nowhere(testFolder() + "/missing/instance.lock");
    QString error;
    EXPECT_EQ(nowhere.tryLock(&error), ExclusiveLockFile::Outcome::failed);
    EXPECT_TRUE(error.contains("No such file or directory")) << error.toStdString();
}
