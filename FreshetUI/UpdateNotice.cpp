/*
 * Shows the checker's available release as a tinted row with a download and a skip button. The
 * checker holds the state: each change signal leads to refresh(), which asks for the release again
 * and either hides the row or fills it in and shows it. A click on the skip button only tells the
 * checker, and the row itself changes through that same signal.
 */
#include "FreshetUI/UpdateNotice.h"

#include "Freshet/UpdateChecker.h"
#include "FreshetUI/DownloadButton.h"
#include "FreshetUI/FeedTextLabel.h"
#include "FreshetUI/TintedIcon.h"
#include "FreshetUI/UpdateTexts.h"

#include <QHBoxLayout>
#include <QLabel>
#include <QPainter>
#include <QPushButton>
#include <QStyle>

// The download button starts with an empty Release as a placeholder; refresh() gives it the real
// one before the row is shown.
UpdateNotice::UpdateNotice(UpdateChecker& checker, QWidget* parent)
    : QFrame(parent), m_checker(checker), m_message(new FeedTextLabel(Qt::ElideRight, this)),
      m_download(new DownloadButton(Release{}, checker, this)), m_skip(new QPushButton(this)) {
    setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Fixed);
    auto* row = new QHBoxLayout(this);
    row->setContentsMargins(12, 6, 12, 6);
    row->setSpacing(12);

    auto* icon = new QLabel(this);
    const int size = style()->pixelMetric(QStyle::PM_SmallIconSize);
    icon->setPixmap(tintedIcon({"software-update-available-symbolic", "go-down-symbolic"},
                               palette().color(QPalette::Highlight), size));
    m_skip->setText(UpdateTexts::text("Skip"));
    m_skip->setToolTip(UpdateTexts::text("Skip this version"));
    m_skip->setAccessibleName(UpdateTexts::text("Skip this version"));
    for (QPushButton* button : {static_cast<QPushButton*>(m_download), m_skip})
        button->setAttribute(Qt::WA_MacSmallSize);

    row->addWidget(icon);
    row->addWidget(m_message);
    // The stretch takes the spare width, so the buttons sit at the far end, while the message can
    // shrink to nothing and elide when room is short.
    row->addStretch(1);
    row->addWidget(m_download);
    row->addWidget(m_skip);

    connect(m_skip, &QPushButton::clicked, this, [this] {
        // Asked for at the click, so the skip applies to the release on offer at that moment; with
        // none, the click does nothing.
        if (const std::optional<Release> release = m_checker.availableRelease())
            m_checker.skip(*release);
    });
    connect(&m_checker, &UpdateChecker::stateChanged, this, &UpdateNotice::refresh);
    refresh();
}

QLabel* UpdateNotice::messageLabel() const {
    return m_message;
}

void UpdateNotice::refresh() {
    const std::optional<Release> release = m_checker.availableRelease();
    if (!release) {
        setVisible(false);
        return;
    }
    m_message->setFullText(
        UpdateTexts::text("Version %1 is available.").arg(UpdateTexts::feedText(release->version)));
    m_download->setRelease(*release);
    setVisible(true);
}

void UpdateNotice::paintEvent(QPaintEvent* event) {
    QPainter painter(this);
    QColor tint = palette().color(QPalette::Highlight);
    tint.setAlphaF(0.12f);
    painter.fillRect(rect(), tint);
    QFrame::paintEvent(event);
}
