#include "Groundwork/MemoryLimit.h"

#include "Groundwork/FileRead.h"

#include <QByteArray>
#include <QList>

#include <algorithm>
#include <vector>

namespace {

// The files read here are small: their size is never trusted (the kernel reports none).
constexpr qint64 kMostBytes = qint64(1) << 20;

QByteArray fileBytes(const QString& path) {
    QByteArray bytes;
    if (readRegularFile(path, kMostBytes, bytes))
        return {};
    return bytes;
}

// A path of mountinfo, whose blanks, tabs, line feeds and backslashes are written in octal.
QByteArray unescaped(const QByteArray& field) {
    QByteArray path;
    for (qsizetype at = 0; at < field.size(); ++at) {
        if (field[at] == '\\' && at + 3 < field.size()) {
            bool ok = false;
            const int code = field.mid(at + 1, 3).toInt(&ok, 8);
            if (ok) {
                path += char(code);
                at += 3;
                continue;
            }
        }
        path += field[at];
    }
    return path;
}

// One hierarchy the process is in: its group's path in the hierarchy, where the hierarchy is
// mounted, the mount's own root in it, and the file that holds a group's limit.
struct Hierarchy {
    QByteArray groupPath;
    QByteArray mountPoint;
    QByteArray mountRoot;
    const char* limitFile;
};

// A limit file's value: a number of bytes, or nothing for "max" (and anything unreadable).
std::optional<qint64> limitIn(const QString& path) {
    bool ok = false;
    const qint64 bytes = fileBytes(path).trimmed().toLongLong(&ok);
    if (!ok || bytes <= 0)
        return std::nullopt;
    return bytes;
}

// The smallest limit from the process's group in `hierarchy` up to the mount's root.
std::optional<qint64> smallestLimit(const Hierarchy& hierarchy, const QString& root) {
    // The group's path below the mount's root; a group outside it (another namespace's) is
    // read at the mount's root.
    QByteArray below = hierarchy.groupPath;
    const QByteArray& mountRoot = hierarchy.mountRoot;
    if (mountRoot != "/") {
        if (below == mountRoot)
            below = "/";
        else if (below.startsWith(mountRoot + '/'))
            below = below.mid(mountRoot.size());
        else
            below = "/";
    }
    if (below.contains("/../") || below.endsWith("/.."))
        below = "/";
    QList<QByteArray> parts = below.split('/');
    parts.removeAll(QByteArray());
    QString mount = root;
    while (mount.endsWith(QLatin1Char('/')))
        mount.chop(1);
    mount += QString::fromUtf8(hierarchy.mountPoint);
    std::optional<qint64> smallest;
    for (;;) {
        QString folder = mount;
        for (const QByteArray& part : parts)
            folder += QLatin1Char('/') + QString::fromUtf8(part);
        if (const std::optional<qint64> limit =
                limitIn(folder + QLatin1Char('/') + QLatin1String(hierarchy.limitFile)))
            smallest = std::min(smallest.value_or(*limit), *limit);
        if (parts.isEmpty())
            return smallest;
        parts.removeLast();
    }
}

} // namespace

std::optional<qint64> cgroupMemoryLimit(const CgroupFiles& files) {
    // "hierarchy-ID:controllers:path": v2's line has ID 0 and no controllers; v1's memory line
    // names the memory controller.
    QByteArray v2Group;
    QByteArray v1Group;
    for (const QByteArray& line : fileBytes(files.processGroups).split('\n')) {
        const qsizetype first = line.indexOf(':');
        const qsizetype second = first < 0 ? -1 : line.indexOf(':', first + 1);
        if (second < 0)
            continue;
        const QByteArray id = line.left(first);
        const QList<QByteArray> controllers = line.mid(first + 1, second - first - 1).split(',');
        const QByteArray path = line.mid(second + 1);
        if (id == "0" && second == first + 1)
            v2Group = path;
        else if (controllers.contains("memory"))
            v1Group = path;
    }
    if (v2Group.isEmpty() && v1Group.isEmpty())
        return std::nullopt;
    // "ID parent major:minor root mount-point options [optional fields] - type source super-options"
    std::vector<Hierarchy> hierarchies;
    for (const QByteArray& line : fileBytes(files.mountInfo).split('\n')) {
        const qsizetype dash = line.indexOf(" - ");
        if (dash < 0)
            continue;
        const QList<QByteArray> fields = line.left(dash).split(' ');
        const QList<QByteArray> after = line.mid(dash + 3).split(' ');
        if (fields.size() < 5 || after.size() < 3)
            continue;
        const QByteArray& type = after[0];
        if (type == "cgroup2" && !v2Group.isEmpty())
            hierarchies.push_back({v2Group, unescaped(fields[4]), unescaped(fields[3]), "memory.max"});
        else if (type == "cgroup" && !v1Group.isEmpty() && after[2].split(',').contains("memory"))
            hierarchies.push_back(
                {v1Group, unescaped(fields[4]), unescaped(fields[3]), "memory.limit_in_bytes"});
    }
    std::optional<qint64> smallest;
    for (const Hierarchy& hierarchy : hierarchies) {
        if (const std::optional<qint64> limit = smallestLimit(hierarchy, files.root))
            smallest = std::min(smallest.value_or(*limit), *limit);
    }
    return smallest;
}
