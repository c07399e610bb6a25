/*
 * Checks cgroupMemoryLimit against made-up systems, so the result doesn't depend on the machine
 * running the test. A table gives each case its group file, mount table and limit files; limitOf
 * writes them below a temporary folder and passes that folder as the root. The cases cover both
 * cgroup versions, and the lowest limit found on the way from the process's group up to the mount
 * must win.
 */
#include "Groundwork/MemoryLimit.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QTemporaryDir>

#include <gtest/gtest.h>

#include <map>
#include <optional>

namespace {

constexpr qint64 kGiB = qint64(1) << 30;
// What cgroup v1 reports for a group without a limit.
const QByteArray kV1Unlimited = "9223372036854771712\n";

// A fixture folder standing for the system: /proc/self/cgroup, /proc/self/mountinfo and the
// files below the mount points, each given by its path from the root.
struct SystemFixture {
    // Lines of the form id:controllers:path; version 2 uses id 0 and an empty controller list, as
    // in "0::/a".
    QByteArray processGroups;
    QByteArray mountInfo;
    std::map<QString, QByteArray> files;
};

// The temporary folder lives until the return, so the files are still there while
// cgroupMemoryLimit reads them; they are deleted afterwards.
std::optional<qint64> limitOf(const SystemFixture& fixture) {
    QTemporaryDir root;
    EXPECT_TRUE(root.isValid());
    std::map<QString, QByteArray> files = fixture.files;
    // These two assignments replace entries of the same path in fixture.files.
    files["/proc/self/cgroup"] = fixture.processGroups;
    files["/proc/self/mountinfo"] = fixture.mountInfo;
    // Each QFile closes at the end of its pass, which flushes its bytes before the limit is read.
    for (const auto& [path, bytes] : files) {
        const QString full = root.path() + path;
        QDir().mkpath(QFileInfo(full).path());
        QFile file(full);
        EXPECT_TRUE(file.open(QIODevice::WriteOnly));
        file.write(bytes);
    }
    // The mount table names mount points such as /sys/fs/cgroup without the temporary folder, so
    // the root is passed separately to find the files below them.
    return cgroupMemoryLimit(
        {root.path() + "/proc/self/cgroup", root.path() + "/proc/self/mountinfo", root.path()});
}

// In each line the fourth field is the mount's root within its hierarchy and the fifth is the
// mount point. The type follows the lone dash, and for version 1 the last field names the
// controllers, so only the third line here leads to memory limits of that version.
const QByteArray kV1Mounts = "31 22 0:28 / /sys/fs/cgroup rw,relatime - tmpfs tmpfs rw,mode=755\n"
                             "32 31 0:29 / /sys/fs/cgroup/cpu rw,relatime - cgroup cgroup rw,cpu\n"
                             "35 31 0:32 / /sys/fs/cgroup/memory rw,relatime - cgroup cgroup rw,memory\n"
                             "41 31 0:38 / /sys/fs/cgroup/unified rw,relatime - cgroup2 cgroup2 rw\n";
const QByteArray kV2Mount = "29 23 0:26 / /sys/fs/cgroup rw,nosuid - cgroup2 cgroup2 rw,nsdelegate\n";

} // namespace

// For group /a/b with 3221225472 bytes (3 GiB) and parent /a with 1073741824 (1 GiB), the answer
// is 1 GiB. That case has no limit file at the mount itself, so a missing file must be passed
// over. Where the mount's root is already /docker/abc, that prefix is dropped from the group's
// path and the file is read directly at the mount, giving 512 MiB.
TEST(MemoryLimitTest, TheSmallestLimitOfTheProcesssOwnGroupAndItsAncestors) {
    const struct {
        const char* what;
        SystemFixture system;
        // An empty optional means that no limit applies, which differs from a limit of zero.
        std::optional<qint64> limit;
    } cases[] = {
        {"v1: the memory controller's group, below a parent without a limit",
         {"4:memory:/process_api/abc\n1:cpu:/\n0::/\n",
          kV1Mounts,
          {{"/sys/fs/cgroup/memory/memory.limit_in_bytes", kV1Unlimited},
           {"/sys/fs/cgroup/memory/process_api/memory.limit_in_bytes", kV1Unlimited},
           {"/sys/fs/cgroup/memory/process_api/abc/memory.limit_in_bytes", "2147483648\n"},
           {"/sys/fs/cgroup/unified/memory.max", "max\n"}}},
         2 * kGiB},
        {"v1: a parent's limit is lower than the group's",
         {"4:memory:/a/b\n",
          kV1Mounts,
          {{"/sys/fs/cgroup/memory/a/memory.limit_in_bytes", "1073741824\n"},
           {"/sys/fs/cgroup/memory/a/b/memory.limit_in_bytes", "3221225472\n"}}},
         kGiB},
        {"v1: the controller shares its hierarchy with another, in a container whose mount's root "
         "is its own group",
         {"7:cpu,memory:/docker/abc\n",
          "35 31 0:32 /docker/abc /sys/fs/cgroup/memory rw - cgroup cgroup rw,cpu,memory\n",
          {{"/sys/fs/cgroup/memory/memory.limit_in_bytes", "536870912\n"}}},
         kGiB / 2},
        {"v2: the group's memory.max and its ancestors' up to the mount",
         {"0::/user.slice/app.scope\n",
          kV2Mount,
          {{"/sys/fs/cgroup/user.slice/app.scope/memory.max", "max\n"},
           {"/sys/fs/cgroup/user.slice/memory.max", "3221225472\n"}}},
         3 * kGiB},
        {"v2: the group's own limit is the lowest",
         {"0::/user.slice/app.scope\n",
          kV2Mount,
          {{"/sys/fs/cgroup/user.slice/app.scope/memory.max", "1073741824\n"},
           {"/sys/fs/cgroup/user.slice/memory.max", "3221225472\n"}}},
         kGiB},
        {"v2: a group outside the mount's namespace is read at the mount",
         {"0::/../../other\n", kV2Mount, {{"/sys/fs/cgroup/memory.max", "2147483648\n"}}},
         2 * kGiB},
        {"v2 mounted where the path holds a blank",
         {"0::/a\n",
          "29 23 0:26 / /sys/fs/cg\\040roup rw - cgroup2 cgroup2 rw\n",
          {{"/sys/fs/cg roup/a/memory.max", "1073741824\n"}}},
         kGiB},
        {"v1 and v2 both limit: the smaller wins",
         {"4:memory:/m\n0::/u\n",
          kV1Mounts,
          {{"/sys/fs/cgroup/memory/m/memory.limit_in_bytes", "3221225472\n"},
           {"/sys/fs/cgroup/unified/u/memory.max", "2147483648\n"}}},
         2 * kGiB},
        {"no limit anywhere",
         {"0::/user.slice\n", kV2Mount, {{"/sys/fs/cgroup/user.slice/memory.max", "max\n"}}},
         std::nullopt},
        {"no control groups", {"", "", {}}, std::nullopt},
    };
    for (const auto& c : cases) {
        // The trace also names the case when an expectation inside limitOf fails.
        SCOPED_TRACE(c.what);
        EXPECT_EQ(limitOf(c.system), c.limit);
    }
}
