// What a colour scheme costs to read, by its number of rules: schemes written as the generator
// below writes them (the global colours, a string rule, then rules for scopes no pane colours),
// from a few dozen KB to the largest file the library takes (ThemeLibrary::kFileLimit) and far
// past it. Printed for each: the file's size, the time parseTMTheme takes, and the heap it
// holds at most above the file's own bytes (sampled every millisecond). Then the time an import
// of the largest takes to be refused.
#include "Kestrum/Model/TMTheme.h"
#include "Kestrum/Model/ThemeLibrary.h"

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QFile>
#include <QTemporaryDir>

#include <malloc.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <optional>
#include <thread>

namespace {

qint64 liveHeapBytes() {
    const struct mallinfo2 info = mallinfo2();
    return qint64(info.uordblks + info.hblkhd);
}

QByteArray generatedTheme(qint64 rules) {
    QByteArray xml = R"(<?xml version="1.0" encoding="UTF-8"?>
<plist version="1.0"><dict><key>name</key><string>Generated</string><key>settings</key><array>
<dict><key>settings</key><dict><key>background</key><string>#101010</string><key>foreground</key><string>#eeeeee</string></dict></dict>
<dict><key>scope</key><string>string</string><key>settings</key><dict><key>foreground</key><string>#00ff00</string></dict></dict>
)";
    for (qint64 n = 0; n < rules; ++n)
        xml +=
            "<dict><key>scope</key><string>meta.unused.rule-" + QByteArray::number(n) +
            "</string><key>settings</key><dict><key>foreground</key><string>#123456</string></dict></dict>\n";
    xml += "</array></dict></plist>\n";
    return xml;
}

} // namespace

int main(int argc, char** argv) {
    QCoreApplication app(argc, argv);
    std::printf("%12s %12s %12s %16s\n", "rules", "file MB", "parse ms", "peak heap MB");
    for (const qint64 rules : {300LL, 3'000LL, 30'000LL, 1'500'000LL}) {
        const QByteArray bytes = generatedTheme(rules);
        malloc_trim(0);
        const qint64 before = liveHeapBytes();
        std::atomic<bool> done = false;
        std::atomic<qint64> peak = before;
        std::thread sampler([&] {
            while (!done) {
                peak = std::max(peak.load(), liveHeapBytes());
                std::this_thread::sleep_for(std::chrono::milliseconds(1));
            }
        });
        QElapsedTimer clock;
        clock.start();
        const std::optional<TMTheme> theme = parseTMTheme(bytes);
        const double ms = clock.nsecsElapsed() / 1e6;
        done = true;
        sampler.join();
        if (!theme || theme->string != QColor(0, 255, 0))
            return 1;
        std::printf("%12lld %12.2f %12.1f %16.1f\n", rules, bytes.size() / 1e6, ms, (peak - before) / 1e6);
    }

    QTemporaryDir folder;
    const QString path = folder.filePath(QStringLiteral("Large.tmTheme"));
    QFile file(path);
    const QByteArray large = generatedTheme(1'500'000);
    if (!file.open(QIODevice::WriteOnly) || file.write(large) != large.size())
        return 1;
    file.close();
    ThemeLibrary library(folder.filePath(QStringLiteral("none")), folder.filePath(QStringLiteral("user")));
    std::optional<ThemeLibrary::ImportResult> result;
    QElapsedTimer clock;
    clock.start();
    library.importTheme(path, &app, [&](const ThemeLibrary::ImportResult& outcome) { result = outcome; });
    while (!result)
        QCoreApplication::processEvents(QEventLoop::AllEvents, 5);
    std::printf("import of %.1f MB: %s after %.1f ms\n", large.size() / 1e6,
                result->tooLarge ? "refused as too large" : "not refused for its size",
                clock.nsecsElapsed() / 1e6);
    return 0;
}
