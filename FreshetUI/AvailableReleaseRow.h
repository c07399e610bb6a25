#pragma once

#include "Freshet/UpdateFeed.h"

#include <QWidget>

class DownloadButton;
class FeedTextLabel;
class QLabel;
class QPushButton;
class UpdateChecker;

// One offered release in the settings: "Version … is available." with "Download…", the
// "Release Notes" link when the host policy allows it, and the SHA-256 the feed gives, shown
// as information (selectable, never called a verification). The feed's texts are shown on one
// line each, shortened to the page's width.
class AvailableReleaseRow : public QWidget {
    Q_OBJECT

public:
    AvailableReleaseRow(Release release, UpdateChecker& checker, QWidget* parent = nullptr);

    QLabel* messageLabel() const;
    DownloadButton* downloadButton() const { return m_download; }
    QPushButton* notesLink() const { return m_notes; } // null without an allowed notes link
    QLabel* digestLabel() const;                       // null without a digest

private:
    FeedTextLabel* m_message;
    DownloadButton* m_download;
    QPushButton* m_notes = nullptr;
    FeedTextLabel* m_digest = nullptr;
};
