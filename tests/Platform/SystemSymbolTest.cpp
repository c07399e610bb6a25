#include "Kestrum/Platform/SystemSymbol.h"

#include <gtest/gtest.h>

#include <QImage>
#include <QPixmap>

// Every symbol the program names shows, tinted, on a platform without a desktop theme (this test
// runs offscreen) once the fallback theme is installed.
TEST(SystemSymbolTest, EverySymbolOfTheTableShows) {
    installFallbackIconTheme();
    const QStringList symbols = knownSystemSymbols();
    for (const char* used : {"list.bullet.indent", "ladybug", "bookmark", "clock", "play.fill", "stop.fill",
                             "slider.horizontal.3", "terminal", "hourglass", "checkmark.circle.fill"})
        EXPECT_TRUE(symbols.contains(used)) << used;
    for (const QString& symbol : symbols) {
        SCOPED_TRACE(symbol.toStdString());
        const QIcon icon = systemSymbol(symbol, Qt::red);
        ASSERT_FALSE(icon.isNull());
        const QImage image = icon.pixmap(16, 16).toImage();
        bool tinted = false;
        for (int y = 0; y < image.height() && !tinted; ++y)
            for (int x = 0; x < image.width() && !tinted; ++x)
                tinted = image.pixelColor(x, y).alpha() > 0 && image.pixelColor(x, y).red() > 200 &&
                         image.pixelColor(x, y).green() < 50;
        EXPECT_TRUE(tinted);
    }
    EXPECT_TRUE(systemSymbol("no.such.symbol").isNull());
}
