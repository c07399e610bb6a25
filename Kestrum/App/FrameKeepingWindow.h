#pragma once

#include <QSize>
#include <QString>
#include <QWidget>

class QSettings;

// A helper window (help, fetch, credentials) that comes back where the user left it: its frame
// is restored from the preference store under `frameName` and kept there whenever the user
// moves or resizes it. Closing only hides it.
class FrameKeepingWindow : public QWidget {
    Q_OBJECT
public:
    // A window titled `title` around `content`: at its stored frame (moved onto a screen, at
    // least `minimum` big), or `firstSize` centred on the primary screen when none is stored.
    static FrameKeepingWindow* make(QSettings& store, const QString& frameName, const QString& title,
                                    QWidget* content, QSize minimum, QSize firstSize);

protected:
    void moveEvent(QMoveEvent* event) override;
    void resizeEvent(QResizeEvent* event) override;

private:
    FrameKeepingWindow(QSettings& store, QString frameName);
    void keepFrame();

    QSettings& m_store;
    QString m_frameName;
};
