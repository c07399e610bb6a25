/*
 * Lays out one release as a line with message, download button and optional notes link, with the
 * digest below when there is one. The constructor does all the work from its own copy of the
 * release and the checker's configuration; the child widgets belong to the row and are deleted
 * with it.
 */
#include "FreshetUI/AvailableReleaseRow.h"

#include "Freshet/UpdateChecker.h"
#include "FreshetUI/DownloadButton.h"
#include "FreshetUI/FeedTextLabel.h"
#include "FreshetUI/LinkOpener.h"
#include "FreshetUI/UpdateTexts.h"

#include <QFontDatabase>
#include <QHBoxLayout>
#include <QLabel>
#include <QPushButton>
#include <QVBoxLayout>

AvailableReleaseRow::AvailableReleaseRow(Release release, UpdateChecker& checker, QWidget* parent)
    : QWidget(parent), m_message(new FeedTextLabel(Qt::ElideRight, this)),
      m_download(new DownloadButton(release, checker, this)) {
    auto* column = new QVBoxLayout(this);
    column->setContentsMargins(0, 0, 0, 0);
    column->setSpacing(4);
    auto* row = new QHBoxLayout;
    row->setSpacing(12);
    m_message->setFullText(
        UpdateTexts::text("Version %1 is available.").arg(UpdateTexts::feedText(release.version)));
    row->addWidget(m_message);
    row->addWidget(m_download);

    const auto& configuration = checker.configuration();
    // The order matters: both optionals are tested before they are dereferenced, so without a
    // configuration no link is made.
    if (release.notes && configuration && configuration->hostPolicy().allows(*release.notes)) {
        m_notes = new QPushButton(UpdateTexts::text("Release Notes"), this);
        m_notes->setFlat(true);
        m_notes->setCursor(Qt::PointingHandCursor);
        m_notes->setToolTip(FeedTextLabel::tip(release.notes->toDisplayString(), m_notes->fontMetrics()));
        QPalette linkColours = m_notes->palette();
        // Recolours the button's own palette copy, so other buttons keep their text colour.
        linkColours.setColor(QPalette::ButtonText, linkColours.color(QPalette::Link));
        m_notes->setPalette(linkColours);
        // The lambda needs its own copy, because the release parameter is gone once the
        // constructor returns.
        const QUrl notes = *release.notes;
        connect(m_notes, &QPushButton::clicked, this, [notes] { LinkOpener::open(notes); });
        row->addWidget(m_notes);
    }
    row->addStretch(1);
    column->addLayout(row);

    if (release.sha256) {
        // Shortening in the middle keeps both ends of the digest visible.
        m_digest = new FeedTextLabel(Qt::ElideMiddle, this);
        m_digest->setFullText(UpdateTexts::text("SHA-256: %1").arg(*release.sha256));
        m_digest->setTextInteractionFlags(Qt::TextSelectableByMouse | Qt::TextSelectableByKeyboard);
        QFont mono = QFontDatabase::systemFont(QFontDatabase::FixedFont);
        mono.setPointSizeF(font().pointSizeF() * 0.85);
        m_digest->setFont(mono);
        m_digest->setForegroundRole(QPalette::PlaceholderText);
        column->addWidget(m_digest);
    }
}

// Defined here because converting FeedTextLabel to QLabel needs the full class, which the header
// only declares.
QLabel* AvailableReleaseRow::messageLabel() const {
    return m_message;
}

QLabel* AvailableReleaseRow::digestLabel() const {
    return m_digest;
}
