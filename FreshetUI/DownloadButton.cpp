/*
 * Ties the button's enabled state and tooltip to the host policy. refresh() runs at construction,
 * after setRelease() and whenever the checker's configuration changes.
 */
#include "FreshetUI/DownloadButton.h"

#include "Freshet/UpdateChecker.h"
#include "FreshetUI/LinkOpener.h"
#include "FreshetUI/UpdateTexts.h"

DownloadButton::DownloadButton(Release release, UpdateChecker& checker, QWidget* parent)
    : QPushButton(UpdateTexts::text("Download…"), parent), m_release(std::move(release)), m_checker(checker) {
    connect(this, &QPushButton::clicked, this, [this] {
        // Asks the policy again at the moment of the click, so opening never relies on the enabled
        // state alone.
        if (isAllowed())
            LinkOpener::open(m_release.url);
    });
    connect(&m_checker, &UpdateChecker::configurationChanged, this, &DownloadButton::refresh);
    refresh();
}

void DownloadButton::setRelease(Release release) {
    m_release = std::move(release);
    refresh();
}

bool DownloadButton::isAllowed() const {
    const auto& configuration = m_checker.configuration();
    return configuration && configuration->hostPolicy().allows(m_release.url);
}

void DownloadButton::refresh() {
    const bool allowed = isAllowed();
    setEnabled(allowed);
    setToolTip(allowed ? QString() : UpdateTexts::text("The download address is not on the update server."));
}
