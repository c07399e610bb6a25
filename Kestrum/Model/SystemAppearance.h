#pragma once

#include <QDBusVariant>
#include <QObject>
#include <QPalette>

// The application's light or dark appearance on the desktop. A forced appearance sets a light
// or dark palette (drawn by the Fusion style, which the application sets at start); otherwise the desktop's
// preference (the freedesktop portal's "color-scheme", when a portal answers) chooses the palette, and
// without one the lightness of the platform's own palette does. Either way the application draws with
// one of the two palettes below. Changes that the desktop makes (the portal's setting, or a
// palette change that did not come from here) are reported by systemAppearanceChanged().
class SystemAppearance : public QObject {
    Q_OBJECT
public:
    enum class Forced { none, light, dark };

    static SystemAppearance& shared();

    // Sets the application's style and palette for `forced`, and keeps following the desktop
    // while nothing is forced.
    void apply(Forced forced);
    // Whether the application draws with a dark palette now.
    static bool isDark();
    static bool isDark(const QPalette& palette);

    // The colour of error texts (status line, error output) in the appearance of `palette`.
    static QColor errorColor(const QPalette& palette);
    static QColor errorColor();
    // The orange of cautions (large-file mode, a run still finishing), as readable as the error red.
    static QColor cautionColor(const QPalette& palette);
    // The green of a good outcome (valid JSON), as readable as the error red.
    static QColor successColor(const QPalette& palette);
    // The WCAG contrast ratio of two opaque colours, from 1 to 21.
    static double contrastRatio(const QColor& first, const QColor& second);

    static QPalette lightPalette();
    static QPalette darkPalette();

signals:
    void systemAppearanceChanged();
    // The application's palette has changed, by this object or by anyone else.
    void applicationPaletteChanged();

protected:
    bool eventFilter(QObject* watched, QEvent* event) override;

private slots:
    void portalSettingChanged(const QString& group, const QString& key, const QDBusVariant& value);

private:
    enum class Desktop { unknown, light, dark };

    SystemAppearance();
    void watchPortal();
    void setDesktop(Desktop desktop);
    void applyPalette();

    Forced m_forced = Forced::none;
    Desktop m_desktop = Desktop::unknown;
    bool m_applied = false;
    bool m_settingPalette = false;
};
