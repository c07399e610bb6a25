#include "Kestrum/Panels/FloatingPalette.h"

#include "Kestrum/Panels/CommandPanelView.h"
#include "Kestrum/Panels/OptionsPanelView.h"
#include "Kestrum/Panels/SchemaPaletteView.h"
#include "Kestrum/Panels/SnippetsPaletteView.h"
#include "Kestrum/Platform/PreferenceStore.h"
#include "Kestrum/Platform/WindowFrames.h"

#include <QApplication>
#include <QEvent>
#include <QGuiApplication>
#include <QVBoxLayout>
#include <QWindow>

#include <algorithm>
#include <limits>

namespace {

// Watches the panel: its closing, and every move or resize while it is on screen.
class PanelObserver : public QObject {
    Q_OBJECT
public:
    PanelObserver(QWidget* panel, std::function<void()> onClose, std::function<void()> onFrameChange)
        : QObject(panel), m_onClose(std::move(onClose)), m_onFrameChange(std::move(onFrameChange)) {
        panel->installEventFilter(this);
    }

protected:
    bool eventFilter(QObject* watched, QEvent* event) override {
        auto* panel = static_cast<QWidget*>(watched);
        switch (event->type()) {
        case QEvent::Close:
            m_onClose();
            break;
        case QEvent::Move:
        case QEvent::Resize:
            if (panel->isVisible())
                m_onFrameChange();
            break;
        default:
            break;
        }
        return false;
    }

private:
    std::function<void()> m_onClose;
    std::function<void()> m_onFrameChange;
};

// The panel's title, set through a palette that may be gone by the time the content calls.
std::function<void(const QString&)> titleSetter(FloatingPalette& palette) {
    return [weak = QPointer<FloatingPalette>(&palette)](const QString& title) {
        if (weak)
            weak->setPanelTitle(title);
    };
}

FloatingPalette& keptPalette(FloatingPalette::Config config) {
    // Kept for the life of the process: the application shell reaches them until the end.
    return *new FloatingPalette(std::move(config));
}

} // namespace

FloatingPalette::FloatingPalette(Config config, std::unique_ptr<QSettings> store, QObject* parent)
    : QObject(parent), m_config(std::move(config)),
      m_store(store ? std::move(store) : PreferenceStore::open()) {
    const QVariant stored = m_store->value(m_config.visibilityKey);
    m_isVisible = stored.typeId() == QMetaType::Bool && stored.toBool();
}

FloatingPalette::~FloatingPalette() {
    delete m_panel.data();
}

FloatingPalette& FloatingPalette::schemaPalette() {
    static FloatingPalette& palette = keptPalette({
        QStringLiteral("Schema Tree"),
        QStringLiteral("schemaPaletteVisible"),
        QStringLiteral("SchemaPalette"),
        QSize(260, 480),
        QSize(180, 200),
        false,
        [](FloatingPalette&) -> QWidget* { return new SchemaPaletteView(); },
    });
    return palette;
}

FloatingPalette& FloatingPalette::commandPanel() {
    static FloatingPalette& palette = keptPalette({
        QStringLiteral("jq Command"),
        QStringLiteral("commandPanelVisible"),
        QStringLiteral("CommandPanel"),
        QSize(588, 265),
        QSize(588, 220),
        true,
        [](FloatingPalette& self) -> QWidget* { return new CommandPanelView(titleSetter(self)); },
    });
    return palette;
}

FloatingPalette& FloatingPalette::snippetsPalette() {
    static FloatingPalette& palette = keptPalette({
        QStringLiteral("Snippets"),
        QStringLiteral("snippetsPaletteVisible"),
        QStringLiteral("SnippetsPalette"),
        QSize(400, 460),
        QSize(320, 280),
        true,
        [](FloatingPalette&) -> QWidget* { return new SnippetsPaletteView(); },
    });
    return palette;
}

FloatingPalette& FloatingPalette::optionsPanel() {
    static FloatingPalette& palette = keptPalette({
        QStringLiteral("jq Options"),
        QStringLiteral("optionsPanelVisible"),
        QStringLiteral("OptionsPanel"),
        QSize(452, 560),
        QSize(452, 420),
        true,
        [](FloatingPalette& self) -> QWidget* { return new OptionsPanelView(titleSetter(self)); },
    });
    return palette;
}

QList<FloatingPalette*> FloatingPalette::all() {
    return {&schemaPalette(), &commandPanel(), &snippetsPalette(), &optionsPanel()};
}

namespace {

// The window whose drop-down the palettes give way to, the modal windows on screen, and whether
// the palettes give way now (the window may close while its drop-down is open).
QPointer<QWidget> popupWindow;
QList<QPointer<QWidget>> modalWindows;
bool palettesGiveWay = false;

// Floating or not, as the drop-down and the modal windows ask.
void followGivingWay() {
    modalWindows.removeIf([](const QPointer<QWidget>& window) { return !window || !window->isVisible(); });
    const bool giveWay = !popupWindow.isNull() || !modalWindows.isEmpty();
    if (giveWay == palettesGiveWay)
        return;
    palettesGiveWay = giveWay;
    for (FloatingPalette* palette : FloatingPalette::all()) {
        QWidget* panel = palette->panel();
        if (!panel || !panel->isVisible() || !panel->windowHandle())
            continue;
        // The native window's flag only: the stacking changes without the panel being made anew.
        panel->windowHandle()->setFlag(Qt::WindowStaysOnTopHint, !giveWay);
        if (!giveWay)
            panel->raise();
    }
}

// Follows the program's modal windows as they come and go.
class ModalWindowWatch final : public QObject {
    Q_OBJECT
public:
    using QObject::QObject;

protected:
    bool eventFilter(QObject* watched, QEvent* event) override {
        const QEvent::Type type = event->type();
        if (type != QEvent::Show && type != QEvent::Hide)
            return false;
        if (!watched->isWidgetType())
            return false;
        auto* window = static_cast<QWidget*>(watched);
        if (!window->isWindow() || window->windowModality() == Qt::NonModal)
            return false;
        if (type == QEvent::Show) {
            if (!modalWindows.contains(window))
                modalWindows.append(window);
            followGivingWay();
            // Over the palettes that float no more, also over one it is modal to.
            window->raise();
        } else {
            modalWindows.removeAll(window);
            followGivingWay();
        }
        return false;
    }
};

void watchModalWindows() {
    static bool watching = false;
    if (watching || !qApp)
        return;
    watching = true;
    qApp->installEventFilter(new ModalWindowWatch(qApp));
}

} // namespace

namespace {

FloatingPalette::KeyWindowPlaceSource& keyWindowPlace() {
    static FloatingPalette::KeyWindowPlaceSource source;
    return source;
}

} // namespace

void FloatingPalette::setKeyWindowPlaceSource(KeyWindowPlaceSource source) {
    keyWindowPlace() = std::move(source);
}

const FloatingPalette::KeyWindowPlaceSource& FloatingPalette::keyWindowPlaceSource() {
    return keyWindowPlace();
}

QWidget* FloatingPalette::givenWayTo() {
    return popupWindow;
}

bool FloatingPalette::givesWayToModalWindow() {
    followGivingWay();
    return !modalWindows.isEmpty();
}

void FloatingPalette::giveWayToPopup(QWidget* window, bool popupShown) {
    const QPointer<QWidget> before = popupWindow;
    if (popupShown)
        popupWindow = window;
    else if (!popupWindow || popupWindow == window)
        popupWindow = nullptr;
    followGivingWay();
    // Once per opening: the window comes in front of the palettes that now float no more.
    if (popupShown && window && before != window)
        window->raise();
}

void FloatingPalette::bringToFront(QWidget& window, bool activate) {
    // A minimised window stays so through show() and raise().
    if (window.windowState() & Qt::WindowMinimized)
        window.setWindowState(window.windowState() & ~Qt::WindowMinimized);
    window.show();
    window.raise();
    if (activate)
        window.activateWindow();
}

void FloatingPalette::setVisible(bool visible) {
    if (visible == m_isVisible)
        return;
    setIsVisible(visible);
    storeVisibility();
    if (visible) {
        ensurePanel();
        orderFront(m_config.keyOnShow);
    } else if (m_panel) {
        m_panel->hide();
    }
}

void FloatingPalette::toggleFromToolbar() {
    if (m_isVisible && m_panel && !(m_panel->windowState() & Qt::WindowMinimized)) {
        setVisible(false);
        return;
    }
    if (!m_isVisible) {
        setVisible(true);
        return;
    }
    orderFront(m_config.keyOnShow);
}

QWidget* FloatingPalette::ensurePanel() {
    if (m_panel)
        return m_panel;

    watchModalWindows();
    QWidget* content = m_config.content ? m_config.content(*this) : new QWidget;
    auto* panel = new QWidget(nullptr, Qt::Tool | Qt::CustomizeWindowHint | Qt::WindowTitleHint |
                                           Qt::WindowCloseButtonHint | Qt::WindowStaysOnTopHint);
    auto* layout = new QVBoxLayout(panel);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->addWidget(content);
    panel->setWindowTitle(m_config.title);
    panel->setMinimumSize(m_config.minContentSize);
    panel->resize(m_config.defaultContentSize.expandedTo(m_config.minContentSize));
    if (const std::optional<QRect> frame = WindowFrames::stored(*m_store, m_config.frameAutosaveName)) {
        panel->setGeometry(WindowFrames::fittedToScreen(*frame, {}, panel->minimumSize()));
        // Fitted without its decorations, which the desktop tells only once it has framed it.
        panel->winId();
        WindowFrames::refitOnceFramed(*panel->windowHandle(), panel->minimumSize(),
                                      [panel](const QRect& fitted) { panel->setGeometry(fitted); });
        m_placed = true;
    }
    new PanelObserver(
        panel, [this] { handleWindowClose(); }, [this] { storeFrame(); });
    m_panel = panel;
    return panel;
}

void FloatingPalette::orderFront(bool makeKey) {
    QWidget* panel = ensurePanel();
    if (!m_placed)
        placeBesideKeyWindow();
    panel->setAttribute(Qt::WA_ShowWithoutActivating, !makeKey);
    bringToFront(*panel, makeKey);
    // Shown while the palettes give way, it gives way too.
    if (palettesGiveWay && panel->windowHandle())
        panel->windowHandle()->setFlag(Qt::WindowStaysOnTopHint, false);
}

QWidget* FloatingPalette::panelForDetachedPopover(QWidget* popover) {
    QWidget* panel = ensurePanel();
    if (popover)
        panel->resize(popover->size().expandedTo(panel->minimumSize()));
    // The tear-off puts the panel where the popover was dragged: that is its place from now on,
    // kept (and stored) as the user moves it, and found again when it is next shown.
    m_placed = true;
    if (!m_isVisible) {
        setIsVisible(true);
        storeVisibility();
    }
    return panel;
}

void FloatingPalette::placeBesideKeyWindow() {
    const KeyWindowPlaceSource& source = keyWindowPlaceSource();
    const std::optional<KeyWindowPlace> place = source ? source() : std::nullopt;
    if (!place || !m_panel)
        return;
    m_placed = true;
    m_panel->setGeometry(WindowFrames::beside(m_panel->size(), place->decorations, place->frame,
                                              place->keepClearBottom, place->available));
}

void FloatingPalette::setPanelTitle(const QString& title) {
    if (m_panel)
        m_panel->setWindowTitle(title);
}

void FloatingPalette::handleWindowClose() {
    if (m_isTerminating)
        return;
    setIsVisible(false);
    storeVisibility();
}

QString FloatingPalette::frameKey() const {
    return WindowFrames::key(m_config.frameAutosaveName);
}

void FloatingPalette::setIsVisible(bool value) {
    if (m_isVisible == value)
        return;
    m_isVisible = value;
    emit isVisibleChanged();
}

void FloatingPalette::storeVisibility() {
    m_store->setValue(m_config.visibilityKey, m_isVisible);
    m_store->sync();
}

void FloatingPalette::storeFrame() {
    if (m_panel)
        WindowFrames::store(*m_store, m_config.frameAutosaveName, m_panel->geometry());
}

#include "FloatingPalette.moc"
