#pragma once

#include <QLabel>

// One line of text that comes from the update feed: line breaks and other control characters
// show as blanks, and the text is shortened with an ellipsis to the width its layout gives, so
// a long or hostile text never widens its page. `text()` is the text as shown; a selectable
// label copies that.
class FeedTextLabel : public QLabel {
    Q_OBJECT

public:
    explicit FeedTextLabel(Qt::TextElideMode mode, QWidget* parent = nullptr);

    // A feed text for a tooltip: one line, shortened in the middle to a readable width.
    static QString tip(const QString& text, const QFontMetrics& metrics);

    const QString& fullText() const { return m_fullText; }
    void setFullText(const QString& text);

    QSize sizeHint() const override;
    QSize minimumSizeHint() const override;

protected:
    void resizeEvent(QResizeEvent* event) override;
    void showEvent(QShowEvent* event) override;
    void changeEvent(QEvent* event) override;

private:
    void elide();

    Qt::TextElideMode m_mode;
    QString m_fullText;
};
