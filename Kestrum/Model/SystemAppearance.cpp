/*
 * Decides whether the application is drawn light or dark and installs the matching palette. A
 * forced choice wins, then the desktop portal's colour scheme, then the platform's own palette.
 * The portal is asked asynchronously at construction and watched for changes; both routes end in
 * setDesktop, which repaints if no appearance is forced and then signals. Until apply has been
 * called, portal answers are recorded and signalled but no palette is set. The event filter
 * reports palette changes and uses m_settingPalette to tell the class's own from outside ones.
 */
#include "Kestrum/Model/SystemAppearance.h"

#include <QDBusConnection>
#include <QDBusMessage>
#include <QDBusPendingCallWatcher>
#include <QDBusPendingReply>
#include <QEvent>
#include <QGuiApplication>

#include <cmath>

namespace {

const QString kPortalService = QStringLiteral("org.freedesktop.portal.Desktop");
const QString kPortalPath = QStringLiteral("/org/freedesktop/portal/desktop");
const QString kPortalInterface = QStringLiteral("org.freedesktop.portal.Settings");
const QString kAppearanceGroup = QStringLiteral("org.freedesktop.appearance");
const QString kColorSchemeKey = QStringLiteral("color-scheme");

// The portal wraps its answer in one or two variants, depending on its version.
QVariant unwrapped(QVariant value) {
    // Peels one layer per pass, so a variant holding a variant holding 1 ends as plain 1, and a
    // value that is not wrapped comes back unchanged.
    while (value.canConvert<QDBusVariant>() && value.typeId() == qMetaTypeId<QDBusVariant>())
        value = value.value<QDBusVariant>().variant();
    return value;
}

// Both palettes fill this by position and all fields have the same type, so a reordered or
// inserted field would shift colours without a compile error. Keep the order in step with
// lightPalette and darkPalette.
struct PaletteColors {
    QColor window, windowText, base, alternateBase, text, button, buttonText, highlight, highlightedText,
        link, toolTipBase, toolTipText, secondaryText, disabledText, mid;
};

QPalette makePalette(const PaletteColors& c) {
    QPalette palette;
    palette.setColor(QPalette::Window, c.window);
    palette.setColor(QPalette::WindowText, c.windowText);
    palette.setColor(QPalette::Base, c.base);
    palette.setColor(QPalette::AlternateBase, c.alternateBase);
    palette.setColor(QPalette::Text, c.text);
    palette.setColor(QPalette::Button, c.button);
    palette.setColor(QPalette::ButtonText, c.buttonText);
    palette.setColor(QPalette::BrightText, Qt::red);
    palette.setColor(QPalette::Highlight, c.highlight);
    palette.setColor(QPalette::HighlightedText, c.highlightedText);
    palette.setColor(QPalette::Link, c.link);
    palette.setColor(QPalette::LinkVisited, c.link.darker(120));
    palette.setColor(QPalette::ToolTipBase, c.toolTipBase);
    palette.setColor(QPalette::ToolTipText, c.toolTipText);
    // The secondary text of captions, headers and status lines: opaque, so its contrast is the
    // same over every background it is drawn on.
    palette.setColor(QPalette::PlaceholderText, c.secondaryText);
    palette.setColor(QPalette::Light, c.button.lighter(150));
    palette.setColor(QPalette::Midlight, c.button.lighter(125));
    // Frames and dividers: drawn against the window and the text background alike.
    palette.setColor(QPalette::Mid, c.mid);
    // The bevel shades derive from the button colour: darker(160) divides its brightness by 1.6,
    // so the light palette's 232 gives 145.
    palette.setColor(QPalette::Dark, c.button.darker(160));
    palette.setColor(QPalette::Shadow, Qt::black);
    // Must follow the calls above: setColor without a group sets all groups, and would overwrite
    // these disabled colours if it ran later.
    for (QPalette::ColorRole role : {QPalette::WindowText, QPalette::Text, QPalette::ButtonText})
        palette.setColor(QPalette::Disabled, role, c.disabledText);
    return palette;
}

} // namespace

// Create the application object before the first call, since the constructor installs its event
// filter only if one exists and does not try again. The instance is never deleted.
SystemAppearance& SystemAppearance::shared() {
    static SystemAppearance* instance = new SystemAppearance;
    return *instance;
}

SystemAppearance::SystemAppearance() {
    if (qApp)
        qApp->installEventFilter(this);
    watchPortal();
}

QPalette SystemAppearance::lightPalette() {
    return makePalette({QColor(0xEF, 0xEF, 0xEF), QColor(0x1D, 0x1D, 0x1F), Qt::white,
                        QColor(0xF5, 0xF5, 0xF5), QColor(0x1D, 0x1D, 0x1F), QColor(0xE8, 0xE8, 0xE8),
                        QColor(0x1D, 0x1D, 0x1F), QColor(0x1F, 0x66, 0xCC), Qt::white,
                        QColor(0x1A, 0x62, 0xC4), QColor(0xFF, 0xFF, 0xE8), QColor(0x1D, 0x1D, 0x1F),
                        QColor(0x5E, 0x5E, 0x63), QColor(0x9A, 0x9A, 0x9A), QColor(0xB4, 0xB4, 0xB8)});
}

QPalette SystemAppearance::darkPalette() {
    return makePalette({QColor(0x2B, 0x2B, 0x2E), QColor(0xE6, 0xE6, 0xE6), QColor(0x1E, 0x1E, 0x21),
                        QColor(0x26, 0x26, 0x2A), QColor(0xE6, 0xE6, 0xE6), QColor(0x3A, 0x3A, 0x3E),
                        QColor(0xE6, 0xE6, 0xE6), QColor(0x2F, 0x6F, 0xC8), Qt::white,
                        QColor(0x6C, 0xA8, 0xFF), QColor(0x3A, 0x3A, 0x3E), QColor(0xE6, 0xE6, 0xE6),
                        QColor(0xAA, 0xAA, 0xAF), QColor(0x78, 0x78, 0x7C), QColor(0x5A, 0x5A, 0x60)});
}

// Without an application there is no palette to ask, and the answer is light.
bool SystemAppearance::isDark() {
    if (!qApp)
        return false;
    return isDark(QGuiApplication::palette());
}

bool SystemAppearance::isDark(const QPalette& palette) {
    // Compares the two colours with each other, not with a fixed threshold, so it also works for
    // palettes from the platform. The light palette has a window of 239 against text of 30, the
    // dark one about 44 against 230; equal values count as light.
    return palette.color(QPalette::Window).lightness() < palette.color(QPalette::WindowText).lightness();
}

QColor SystemAppearance::errorColor(const QPalette& palette) {
    // Red that keeps 4.5:1 against the window and the text background of its appearance.
    return isDark(palette) ? QColor(0xFF, 0x6B, 0x60) : QColor(0xC4, 0x2B, 0x1C);
}

QColor SystemAppearance::cautionColor(const QPalette& palette) {
    return isDark(palette) ? QColor(0xFF, 0xA5, 0x3A) : QColor(0xA3, 0x52, 0x00);
}

QColor SystemAppearance::successColor(const QPalette& palette) {
    return isDark(palette) ? QColor(0x4C, 0xD9, 0x64) : QColor(0x1B, 0x7A, 0x32);
}

QColor SystemAppearance::errorColor() {
    // Falls back to the light palette when no application exists, in line with isDark.
    return errorColor(qApp ? QGuiApplication::palette() : lightPalette());
}

double SystemAppearance::contrastRatio(const QColor& first, const QColor& second) {
    // WCAG 2: relative luminance of sRGB colours, lighter over darker, each offset by 0.05.
    auto luminance = [](const QColor& colour) {
        auto channel = [](float value) {
            // Undoes the sRGB encoding: a short linear part near black, a power curve above it.
            // The weights below apply to linear light, so they cannot be used on the encoded
            // values.
            return value <= 0.04045f ? value / 12.92 : std::pow((value + 0.055) / 1.055, 2.4);
        };
        const QColor rgb = colour.toRgb();
        return 0.2126 * channel(rgb.redF()) + 0.7152 * channel(rgb.greenF()) + 0.0722 * channel(rgb.blueF());
    };
    const double a = luminance(first) + 0.05;
    const double b = luminance(second) + 0.05;
    // The argument order does not matter. White on black gives 1.05 / 0.05 = 21, and equal colours
    // give 1. Alpha is ignored, so pass opaque colours.
    return a > b ? a / b : b / a;
}

// Also opens the way for later portal answers: setDesktop leaves the palette alone until m_applied
// is set.
void SystemAppearance::apply(Forced forced) {
    m_forced = forced;
    m_applied = true;
    applyPalette();
}

void SystemAppearance::applyPalette() {
    // A console application has a QCoreApplication but no palette to set.
    if (!qobject_cast<QGuiApplication*>(QCoreApplication::instance()))
        return;
    // Covers both setPalette calls below, so that eventFilter does not report them as a change of
    // the system's appearance.
    m_settingPalette = true;
    bool dark = m_forced == Forced::dark || (m_forced == Forced::none && m_desktop == Desktop::dark);
    if (m_forced == Forced::none && m_desktop == Desktop::unknown) {
        // Without a forced appearance or a portal's answer, the platform's own palette tells light
        // from dark; the colours drawn are still ours, so every widget reads the same set.
        QGuiApplication::setPalette(QPalette());
        dark = isDark(QGuiApplication::palette());
    }
    QGuiApplication::setPalette(dark ? darkPalette() : lightPalette());
    m_settingPalette = false;
}

void SystemAppearance::watchPortal() {
    QDBusConnection bus = QDBusConnection::sessionBus();
    if (!bus.isConnected())
        return;
    // Subscribed before the first read, so a change that happens between the two is not missed.
    // The slot is looked up by its signature text, so renaming it or changing its parameters
    // breaks the connection at run time, not at compile time.
    bus.connect(kPortalService, kPortalPath, kPortalInterface, QStringLiteral("SettingChanged"), this,
                SLOT(portalSettingChanged(QString, QString, QDBusVariant)));
    QDBusMessage read =
        QDBusMessage::createMethodCall(kPortalService, kPortalPath, kPortalInterface, QStringLiteral("Read"));
    read << kAppearanceGroup << kColorSchemeKey;
    // Asked without waiting, so a slow or absent portal never holds up the user interface.
    auto* watcher = new QDBusPendingCallWatcher(bus.asyncCall(read, 3000), this);
    connect(watcher, &QDBusPendingCallWatcher::finished, this, [this](QDBusPendingCallWatcher* call) {
        call->deleteLater();
        const QDBusMessage reply = call->reply();
        // An error or a timeout is dropped, which leaves the desktop's preference as it was. A
        // good answer is wrapped like the signal's value so that both go through the same slot.
        if (reply.type() == QDBusMessage::ReplyMessage && !reply.arguments().isEmpty())
            portalSettingChanged(kAppearanceGroup, kColorSchemeKey, QDBusVariant(reply.arguments().first()));
    });
}

void SystemAppearance::portalSettingChanged(const QString& group, const QString& key,
                                            const QDBusVariant& value) {
    if (group != kAppearanceGroup || key != kColorSchemeKey)
        return;
    bool ok = false;
    // `ok` separates a value that is no number from a real 0, though both end as unknown.
    const uint scheme = unwrapped(value.variant()).toUInt(&ok);
    // 1 asks for dark, 2 for light; 0 (or anything else) states no preference.
    setDesktop(!ok           ? Desktop::unknown
               : scheme == 1 ? Desktop::dark
               : scheme == 2 ? Desktop::light
                             : Desktop::unknown);
}

void SystemAppearance::setDesktop(Desktop desktop) {
    // The first read and a change signal may bring the same answer; the repeat neither repaints
    // nor signals.
    if (desktop == m_desktop)
        return;
    m_desktop = desktop;
    // The palette is set before the signal, so listeners already read the new colours. Under a
    // forced appearance the palette stays, but the signal is still sent.
    if (m_applied && m_forced == Forced::none)
        applyPalette();
    emit systemAppearanceChanged();
}

bool SystemAppearance::eventFilter(QObject* watched, QEvent* event) {
    // A filter on the application object sees events for other objects too, hence the check on
    // `watched`.
    if (event->type() == QEvent::ApplicationPaletteChange && watched == qApp) {
        if (!m_settingPalette)
            emit systemAppearanceChanged();
        // Sent for our own palette changes as well, unlike the signal before it. The event is then
        // passed on, not consumed.
        emit applicationPaletteChanged();
    }
    return QObject::eventFilter(watched, event);
}
