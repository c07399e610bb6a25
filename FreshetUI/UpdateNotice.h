#pragma once

#include <QFrame>

class DownloadButton;
class FeedTextLabel;
class QLabel;
class QPushButton;
class UpdateChecker;

// The update banner of a document window: shown only while the checker offers an available
// release ("Version … is available.", "Download…", "Skip"), hidden and taking no room
// otherwise. Every window has one; they all follow the one checker, so "Skip" in one hides
// them all.
class UpdateNotice : public QFrame {
    Q_OBJECT

public:
    explicit UpdateNotice(UpdateChecker& checker, QWidget* parent = nullptr);

    QLabel* messageLabel() const;
    DownloadButton* downloadButton() const { return m_download; }
    QPushButton* skipButton() const { return m_skip; }

protected:
    void paintEvent(QPaintEvent* event) override;

private:
    void refresh();

    UpdateChecker& m_checker;
    FeedTextLabel* m_message;
    DownloadButton* m_download;
    QPushButton* m_skip;
};
