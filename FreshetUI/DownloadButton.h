#pragma once

#include "Freshet/UpdateFeed.h"

#include <QPushButton>

class UpdateChecker;

// "Download…" for one release: opens the release's address in the browser, and only when the
// checker's host policy allows it (otherwise the button is disabled and says why). The
// program downloads nothing itself and verifies no digest.
class DownloadButton : public QPushButton {
    Q_OBJECT

public:
    DownloadButton(Release release, UpdateChecker& checker, QWidget* parent = nullptr);

    void setRelease(Release release);
    // Whether the release's address may be offered.
    bool isAllowed() const;

private:
    void refresh();

    Release m_release;
    UpdateChecker& m_checker;
};
