#pragma once

#include <QAbstractButton>
#include <QWidget>

class AppSettings;
class QLabel;
class WindowModel;

// "Large file mode (" + the input's size as a file manager writes it + ")".
QString largeFileBannerLabel(qint64 inputByteCount);
// The banner's help tip: auto-run is named as disabled too when the input is above the
// live-run limit and the override is not set.
QString largeFileBannerHelp(bool hugeFileOverride, qint64 inputByteCount, qint64 liveRunLimit);

// The orange banner of large-file mode; a click enables the skipped features.
class LargeFileBanner final : public QAbstractButton {
    Q_OBJECT

public:
    explicit LargeFileBanner(QWidget* parent = nullptr);
    void setInputByteCount(qint64 bytes);
    QString labelText() const;
    QSize sizeHint() const override;

protected:
    void paintEvent(QPaintEvent* event) override;
    void changeEvent(QEvent* event) override;

private:
    void restyle();

    QLabel* m_icon;
    QLabel* m_label;
    QLabel* m_separator;
    QLabel* m_action;
};

// The first item of a document window's status bar: the input's validity, its input mode
// when that is not JSON, or the large-file banner. Follows the model and the settings.
class ValidityBadge final : public QWidget {
    Q_OBJECT

public:
    ValidityBadge(WindowModel& model, AppSettings& settings, QWidget* parent = nullptr);

    // What the badge shows now (empty while the banner shows), and the symbol before it.
    QString text() const;
    QString symbolName() const { return isBannerShown() ? QString() : m_symbolName; }
    LargeFileBanner* largeFileBanner() const { return m_banner; }
    bool isBannerShown() const;

    // The banner's action: sets the window's override.
    void enableLargeFileFeatures();

protected:
    void changeEvent(QEvent* event) override;

private:
    void refresh();
    void showLabel(const QString& text, const QString& symbol, const QColor& color);
    void showInputModeBadge();

    WindowModel& m_model;
    AppSettings& m_settings;
    QWidget* m_labelRow;
    QLabel* m_icon;
    QLabel* m_text;
    LargeFileBanner* m_banner;
    QString m_symbolName;
    QColor m_textColor;
};
