#pragma once

// What the tests against a real Secret Service (started by with-secret-service.sh) share.

#include <gtest/gtest.h>

#include <QString>
#include <QUuid>

// A keyring test may skip only when no Secret Service could be started, and never on CI.
#define REQUIRE_SECRET_SERVICE()                                                                             \
    do {                                                                                                     \
        if (qEnvironmentVariable("KESTRUM_SECRET_SERVICE") != QLatin1String("started")) {                    \
            const QString why = qEnvironmentVariable("KESTRUM_SECRET_SERVICE_MISSING",                       \
                                                     QStringLiteral("not run by with-secret-service.sh"));   \
            if (qEnvironmentVariable("CI") == QLatin1String("true"))                                         \
                FAIL() << "no Secret Service on CI: " << why.toStdString();                                  \
            GTEST_SKIP() << "no Secret Service: " << why.toStdString();                                      \
        }                                                                                                    \
    } while (false)

namespace keyringtest {

// A service name of its own, so no test sees another's items in the shared keyring.
inline QString uniqueService() {
    return QStringLiteral("org.kestrum.test.") + QUuid::createUuid().toString(QUuid::WithoutBraces) +
           QStringLiteral(".credentials");
}

} // namespace keyringtest
