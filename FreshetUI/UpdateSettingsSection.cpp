/*
 * Lays out the update settings and keeps them in step with the checker. User input goes one way,
 * from the switch and the button to the checker; what is displayed comes back the other way,
 * through refresh(), which reads everything again on any of four checker signals. The result row
 * listens to the checker by itself, so refresh() leaves it alone. The date helpers turn the time
 * of the last check into a relative day and a local time.
 */
#include "FreshetUI/UpdateSettingsSection.h"

#include "Freshet/UpdateChecker.h"
#include "FreshetUI/UpdateResultRow.h"
#include "FreshetUI/UpdateTexts.h"

#include <QCheckBox>
#include <QFormLayout>
#include <QHBoxLayout>
#include <QLabel>
#include <QLocale>
#include <QPushButton>
#include <QVBoxLayout>

namespace {

// Made at first use and kept: the user's locale and its short date and time forms.
struct LastCheckedFormatter {
    // Must stay the first member: members are initialised in the order they are declared, and both
    // formats below are read from it.
    QLocale locale;
    QString dateFormat = locale.dateFormat(QLocale::ShortFormat);
    QString timeFormat = locale.timeFormat(QLocale::ShortFormat);

    QString format(const QDateTime& when, const QDateTime& now) const {
        const QDateTime local = when.toLocalTime();
        // Counts calendar days in local time, not spans of 24 hours. A check at 23:50 seen at
        // 00:10 gives -1 and so "Yesterday", though only 20 minutes have passed. The value is
        // positive when the check lies ahead of `now`, as after the clock was set back.
        const qint64 days = now.toLocalTime().date().daysTo(local.date());
        QString day;
        if (days == 0)
            day = UpdateTexts::text("Today");
        else if (days == -1)
            day = UpdateTexts::text("Yesterday");
        else if (days == 1)
            day = UpdateTexts::text("Tomorrow");
        else
            day = locale.toString(local.date(), dateFormat);
        return QStringLiteral("%1, %2").arg(day, locale.toString(local.time(), timeFormat));
    }
};

const LastCheckedFormatter& formatter() {
    static const LastCheckedFormatter shared;
    return shared;
}

} // namespace

UpdateSettingsSection::UpdateSettingsSection(UpdateChecker& checker, QWidget* parent)
    : QWidget(parent), m_checker(checker), m_header(new QLabel(UpdateTexts::text("Updates"), this)),
      m_automatic(new QCheckBox(UpdateTexts::text("Check for updates automatically"), this)),
      m_lastChecked(new QLabel(this)), m_result(new UpdateResultRow(checker, this)),
      m_checkNow(new QPushButton(UpdateTexts::text("Check Now"), this)),
      m_unconfigured(new QLabel(UpdateTexts::text("This build has no update feed address, so it cannot check "
                                                  "for updates."),
                                this)),
      m_footer(new QLabel(this)) {
    auto* column = new QVBoxLayout(this);
    column->setContentsMargins(0, 0, 0, 0);
    QFont headline = m_header->font();
    headline.setBold(true);
    m_header->setFont(headline);
    column->addWidget(m_header);

    auto* form = new QFormLayout;
    form->addRow(m_automatic);
    m_lastChecked->setTextFormat(Qt::PlainText);
    form->addRow(UpdateTexts::text("Last checked"), m_lastChecked);
    auto* checkRow = new QHBoxLayout;
    // The result takes the spare width. The button keeps its own size and stays at the top when a
    // wrapped message makes the row taller.
    checkRow->addWidget(m_result, 1, Qt::AlignVCenter);
    checkRow->addWidget(m_checkNow, 0, Qt::AlignTop);
    form->addRow(checkRow);
    m_unconfigured->setTextFormat(Qt::PlainText);
    m_unconfigured->setWordWrap(true);
    form->addRow(m_unconfigured);
    column->addLayout(form);

    m_footer->setTextFormat(Qt::PlainText);
    m_footer->setWordWrap(true);
    m_footer->setForegroundRole(QPalette::PlaceholderText);
    QFont small = m_footer->font();
    small.setPointSizeF(small.pointSizeF() * 0.9);
    m_footer->setFont(small);
    column->addWidget(m_footer);

    connect(m_automatic, &QCheckBox::toggled, this, [this](bool on) {
        // refresh() also sets the box and so fires this signal; the comparison keeps the checker's
        // own value from being written back to it.
        if (on != m_checker.isAutomaticCheckEnabled())
            m_checker.setAutomaticCheckEnabled(on);
    });
    // The handle is dropped: the rows follow the checker's state.
    connect(m_checkNow, &QPushButton::clicked, this, [this] { m_checker.checkNow(); });
    // The list works because the four signals have the same pointer type; a signal with other
    // parameters would need its own connect().
    for (auto signal : {&UpdateChecker::stateChanged, &UpdateChecker::configurationChanged,
                        &UpdateChecker::lastCheckChanged, &UpdateChecker::isAutomaticCheckEnabledChanged})
        connect(&m_checker, signal, this, &UpdateSettingsSection::refresh);
    // Fills in the time, the footer and the enabled states, which the constructor has left unset.
    refresh();
}

QString UpdateSettingsSection::lastCheckedText(const std::optional<QDateTime>& lastCheck,
                                               const QDateTime& now) {
    return lastCheck ? formatter().format(*lastCheck, now) : UpdateTexts::text("Never");
}

void UpdateSettingsSection::refresh() {
    const auto& configuration = m_checker.configuration();
    m_automatic->setChecked(m_checker.isAutomaticCheckEnabled());
    m_automatic->setEnabled(configuration.has_value());
    m_lastChecked->setText(lastCheckedText(m_checker.lastCheck()));
    // Off while a check is running as well as without a configuration; the change of state at the
    // end of the check turns it on again.
    m_checkNow->setEnabled(configuration && m_checker.state().kind != UpdateChecker::State::Kind::checking);
    m_unconfigured->setVisible(!configuration);
    // The encoded form shows an international host name in its ASCII spelling, so a label "bücher"
    // appears as "xn--bcher-kva". Without a configuration the host is empty, and the footer shows
    // a dash in its place.
    const QString host = configuration ? configuration->feedURL.host(QUrl::FullyEncoded) : QString();
    m_footer->setText(
        UpdateTexts::text("When on, the app asks %1 once a day whether a newer version exists. The "
                          "request carries no identifier and nothing about you or your computer.")
            .arg(host.isEmpty() ? QStringLiteral("\u2014") : host));
}
