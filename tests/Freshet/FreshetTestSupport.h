/*
 * Provides the pieces the update checker tests share: a preference store in a scratch file,
 * builders for feed JSON, a clock that tests can move, and a wait for a future. A test usually
 * builds a feed from single releases, hands the store and clock to a checker, then waits for its
 * check to end.
 */
#pragma once

#include "Freshet/UpdateChecker.h"
#include "tests/support/HttpsTestServer.h"
#include "tests/support/TestSupport.h"

#include <QDataStream>
#include <QSettings>
#include <QUuid>

#include <memory>

namespace freshettest {

// A preference store that keeps every value's type across a reload, as the application's
// JSON store does: the map is written with QDataStream.
inline QSettings::Format typedFormat() {
    // The static makes registration happen once per process; Qt has only a limited number of
    // custom format slots.
    static const QSettings::Format format = QSettings::registerFormat(
        QStringLiteral("typed"),
        [](QIODevice& device, QSettings::SettingsMap& map) {
            QDataStream stream(&device);
            // A new, empty file must count as a valid empty map; reading from it would set a
            // stream error.
            if (!device.atEnd())
                stream >> map;
            return stream.status() == QDataStream::Ok;
        },
        [](QIODevice& device, const QSettings::SettingsMap& map) {
            QDataStream stream(&device);
            stream << map;
            return stream.status() == QDataStream::Ok;
        });
    return format;
}

inline std::shared_ptr<QSettings> newStore() {
    const QString path = testsupport::scratchDir() + QStringLiteral("/prefs-") +
                         QUuid::createUuid().toString(QUuid::WithoutBraces) + QStringLiteral(".typed");
    return std::make_shared<QSettings>(path, typedFormat());
}

inline QByteArray feedJson(const QList<QByteArray>& releases) {
    return R"({"schema":1,"app":"Kestrum","releases":[)" + releases.join(',') + "]}";
}

inline QByteArray releaseJson(qint64 build, const QByteArray& minimum, const QByteArray& url,
                              const QByteArray& extra = {}) {
    return R"({"version":"1.)" + QByteArray::number(build) + R"(","build":)" + QByteArray::number(build) +
           R"(,"minimumSystemVersion":")" + minimum + R"(","date":"2026-12-01","url":")" + url + "\"" +
           extra + "}";
}

// A controllable clock.
struct TestClock {
    std::shared_ptr<QDateTime> now =
        std::make_shared<QDateTime>(QDateTime(QDate(2026, 12, 16), QTime(12, 0), Qt::UTC));
    UpdateChecker::Clock clock() const {
        // The lambda shares ownership of the date, so it sees later changes and stays valid after
        // the TestClock is gone.
        return [now = now] { return *now; };
    }
};

// Waits for a check to finish.
inline bool finished(const QFuture<void>& future, int timeoutMs = 20000) {
    return testsupport::waitFor([&] { return future.isFinished(); }, timeoutMs);
}

} // namespace freshettest
