#pragma once

#include <QMargins>
#include <QObject>
#include <QPointer>
#include <QRect>
#include <QSettings>
#include <QSize>
#include <QString>

#include <functional>
#include <memory>
#include <optional>

// One of the application-wide utility panels that float above the document windows and act on
// the key document window. It remembers in the preference store whether it is open (a Boolean
// under `visibilityKey`) and where it was ("NSWindow Frame <frameAutosaveName>": "x y w h" in
// Qt coordinates). The panel is made on first need and kept, also while closed.
class FloatingPalette : public QObject {
    Q_OBJECT
public:
    struct Config {
        QString title;
        QString visibilityKey;
        QString frameAutosaveName;
        QSize defaultContentSize;
        QSize minContentSize;
        // Shown on request, the panel is made active (true) or only raised (false).
        bool keyOnShow = false;
        // Builds the panel's content once, when the panel is made.
        std::function<QWidget*(FloatingPalette&)> content;
    };

    explicit FloatingPalette(Config config, std::unique_ptr<QSettings> store = nullptr,
                             QObject* parent = nullptr);
    ~FloatingPalette() override;

    // The four palettes, made on first use and kept for the life of the process.
    static FloatingPalette& schemaPalette();
    static FloatingPalette& commandPanel();
    static FloatingPalette& snippetsPalette();
    static FloatingPalette& optionsPanel();
    // The four in menu order: schema, command, snippets, options.
    static QList<FloatingPalette*> all();
    // While `window` shows a drop-down of its own (the filter history, the suggestions), the
    // open palettes stop floating above everything, so the drop-down is not covered; they float
    // again when it closes. Calls that change nothing do nothing.
    static void giveWayToPopup(QWidget* window, bool popupShown);
    // The window the palettes give way to now, if any.
    static QWidget* givenWayTo();
    // While a modal window of the program (an alert, a question, a file panel) is on screen, the
    // open palettes stop floating above everything too, and it comes in front of them: it is
    // never hidden under a palette, which it may block. Watched application-wide from the first
    // panel on.
    static bool givesWayToModalWindow();
    // Shows `window` in front of the others, a minimised one restored, made active when
    // `activate`.
    static void bringToFront(QWidget& window, bool activate);

    // The key document window as a palette shown for the first time stands beside it: its frame
    // (decorations included), the bottom of its menu bar and toolbar, the available area of its
    // screen, all in global coordinates, and its decorations (a palette's are taken to be alike).
    struct KeyWindowPlace {
        QRect frame;
        int keepClearBottom = 0;
        QRect available;
        QMargins decorations;
    };
    using KeyWindowPlaceSource = std::function<std::optional<KeyWindowPlace>()>;
    // Set by the application; without it, or without a key window, the desktop places the panel.
    static void setKeyWindowPlaceSource(KeyWindowPlaceSource source);
    static const KeyWindowPlaceSource& keyWindowPlaceSource();

    const Config& config() const { return m_config; }
    bool isVisible() const { return m_isVisible; }
    // While set (the application is quitting), closing the panel leaves the open flag alone.
    bool isTerminating() const { return m_isTerminating; }
    void setIsTerminating(bool value) { m_isTerminating = value; }

    // Opens or closes the palette on the user's request; the same value as now does nothing.
    void setVisible(bool visible);
    // A toolbar toggle's click: closes the palette while it is open and not minimised, else
    // shows it in front (restored).
    void toggleFromToolbar();
    // The panel, made on the first call (not shown).
    QWidget* panel() const { return m_panel; }
    QWidget* ensurePanel();
    // Shows the panel in front of the other windows (restored when minimised), made active only
    // when `makeKey`.
    void orderFront(bool makeKey);
    // The window for a torn-off toolbar popover: this palette's panel at the popover's size,
    // with the open flag set (the popover machinery shows it).
    QWidget* panelForDetachedPopover(QWidget* popover);
    void setPanelTitle(const QString& title);
    // The panel is closing.
    void handleWindowClose();

    // The preference key of the panel's frame.
    QString frameKey() const;

signals:
    void isVisibleChanged();

private:
    void setIsVisible(bool value);
    void storeVisibility();
    void storeFrame();
    // A panel without a stored frame, shown for the first time, stands beside the key window.
    void placeBesideKeyWindow();

    Config m_config;
    std::unique_ptr<QSettings> m_store;
    bool m_isVisible = false;
    bool m_isTerminating = false;
    QPointer<QWidget> m_panel;
    // The panel has a place: from its stored frame, or given at its first showing.
    bool m_placed = false;
};
