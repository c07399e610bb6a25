// Every test process gets its own HOME and XDG folders, so preferences, data files and the
// private runtime folder of one test never meet another's or the user's.
#include <gtest/gtest.h>

#include <QApplication>
#include <QDir>
#include <QFile>
#include <QTemporaryDir>

#include <cstdio>
#include <ftw.h>

int main(int argc, char** argv) {
    testing::InitGoogleTest(&argc, argv);
    if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM"))
        qputenv("QT_QPA_PLATFORM", "offscreen");

    QTemporaryDir root(QDir::tempPath() + QStringLiteral("/kestrum-test-XXXXXX"));
    if (!root.isValid())
        qFatal("no temporary folder for the test");
    const QString base = root.path();
    for (const char* sub : {"home", "config", "data", "cache", "runtime", "scratch"})
        QDir(base).mkpath(QString::fromLatin1(sub));
    QFile::setPermissions(base + QStringLiteral("/runtime"),
                          QFileDevice::ReadOwner | QFileDevice::WriteOwner | QFileDevice::ExeOwner);
    qputenv("HOME", QFile::encodeName(base + QStringLiteral("/home")));
    qputenv("XDG_CONFIG_HOME", QFile::encodeName(base + QStringLiteral("/config")));
    qputenv("XDG_DATA_HOME", QFile::encodeName(base + QStringLiteral("/data")));
    qputenv("XDG_CACHE_HOME", QFile::encodeName(base + QStringLiteral("/cache")));
    qputenv("XDG_RUNTIME_DIR", QFile::encodeName(base + QStringLiteral("/runtime")));
    qputenv("KESTRUM_TEST_SCRATCH", QFile::encodeName(base + QStringLiteral("/scratch")));

    QApplication app(argc, argv);
    const int status = RUN_ALL_TESTS();
    // Qt leaves out names that are not UTF-8 when it lists a folder: the tree is removed by its
    // bytes, the temporary folder finding nothing left.
    ::nftw(
        QFile::encodeName(base).constData(),
        [](const char* path, const struct stat*, int, struct FTW*) { return ::remove(path); }, 16,
        FTW_DEPTH | FTW_PHYS);
    return status;
}
