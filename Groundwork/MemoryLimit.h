#pragma once

#include <QString>

#include <optional>

// Where the kernel tells a process which memory control groups it is in: its groups, the mounts
// of the control group hierarchies, and the root below which the mount points named there are
// found (the system's own for the running process; a fixture folder in tests).
struct CgroupFiles {
    QString processGroups = QStringLiteral("/proc/self/cgroup");
    QString mountInfo = QStringLiteral("/proc/self/mountinfo");
    QString root = QStringLiteral("/");
};

// The memory limit of the process's own memory control group: the smallest limit set on its
// group and on every group above it, up to the root of the hierarchy's mount; under cgroup v2
// each one's memory.max, under v1 memory.limit_in_bytes of the memory controller's hierarchy
// (both, on a machine that mounts the two). Nothing when no limit is set or none can be read.
std::optional<qint64> cgroupMemoryLimit(const CgroupFiles& files = {});
