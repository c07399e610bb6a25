/*
 * Turns the checker's state into a row of widgets. Both checker signals lead to rebuild(), which
 * empties the layout and builds the widgets for the current state from scratch, so nothing is
 * carried over from one state to the next. Fixed sentences and failure messages go through
 * addLabel() and may wrap, while a release is shown by a row of its own or, when this system is
 * too old for it, by a label of one elided line.
 */
#include "FreshetUI/UpdateResultRow.h"

#include "Freshet/UpdateChecker.h"
#include "FreshetUI/AvailableReleaseRow.h"
#include "FreshetUI/FeedTextLabel.h"
#include "FreshetUI/TintedIcon.h"
#include "FreshetUI/UpdateTexts.h"

#include <QHBoxLayout>
#include <QLabel>
#include <QProgressBar>
#include <QStyle>

namespace {

// "26.0.0" shows as "26"; a minimum that does not parse shows as the feed wrote it.
QString minimumText(const Release& release) {
    const std::optional<SystemVersion> minimum = release.minimumSystem();
    return minimum ? minimum->description() : release.minimumSystemVersion;
}

} // namespace

UpdateResultRow::UpdateResultRow(UpdateChecker& checker, QWidget* parent)
    : QWidget(parent), m_checker(checker), m_row(new QHBoxLayout(this)) {
    m_row->setContentsMargins(0, 0, 0, 0);
    m_row->setSpacing(6);
    connect(&m_checker, &UpdateChecker::stateChanged, this, &UpdateResultRow::rebuild);
    connect(&m_checker, &UpdateChecker::configurationChanged, this, &UpdateResultRow::rebuild);
    rebuild();
}

// Plain text keeps markup in a message from being interpreted. The stretch of 1 gives the label
// the width that the icon or progress bar beside it leaves, and wrapping lets a long message grow
// downwards.
QLabel* UpdateResultRow::addLabel(const QString& text, bool secondary) {
    auto* label = new QLabel(this);
    label->setTextFormat(Qt::PlainText);
    label->setText(text);
    label->setWordWrap(true);
    if (secondary)
        label->setForegroundRole(QPalette::PlaceholderText);
    m_row->addWidget(label, 1);
    return label;
}

void UpdateResultRow::rebuild() {
    // Taking an item out of the layout passes its ownership to the caller, and an item does not
    // own its widget, so both are deleted.
    while (QLayoutItem* item = m_row->takeAt(0)) {
        delete item->widget();
        delete item;
    }
    // The row it pointed to has just been deleted. Only the available and skipped outcomes set it
    // again, so releaseRow() returns null in all other states.
    m_releaseRow = nullptr;

    const UpdateChecker::State& state = m_checker.state();
    switch (state.kind) {
    case UpdateChecker::State::Kind::idle:
        break;
    case UpdateChecker::State::Kind::checking: {
        auto* progress = new QProgressBar(this);
        // A range from 0 to 0 makes the bar a busy indicator without a percentage.
        progress->setRange(0, 0);
        progress->setTextVisible(false);
        progress->setFixedSize(48, 8);
        m_row->addWidget(progress, 0, Qt::AlignVCenter);
        addLabel(UpdateTexts::text("Checking…"), true);
        break;
    }
    case UpdateChecker::State::Kind::failed: {
        auto* icon = new QLabel(this);
        const int size = style()->pixelMetric(QStyle::PM_SmallIconSize);
        icon->setPixmap(
            tintedIcon({"dialog-warning-symbolic"}, palette().color(QPalette::PlaceholderText), size));
        // Aligned to the top so that the icon stays beside the first line when the message wraps.
        m_row->addWidget(icon, 0, Qt::AlignTop);
        // The checker has already looked up its own texts.
        addLabel(state.message, true);
        break;
    }
    case UpdateChecker::State::Kind::result:
        switch (state.outcome.kind) {
        case UpdateOutcome::Kind::upToDate: {
            // The configuration can be absent even with a result at hand; the name and version are
            // then left empty.
            const auto& configuration = m_checker.configuration();
            addLabel(UpdateTexts::text("%1 is the latest version.")
                         .arg(configuration ? configuration->app.versionAndBuild() : QString()),
                     false);
            break;
        }
        case UpdateOutcome::Kind::available:
        case UpdateOutcome::Kind::skipped:
            // A skipped release is still offered here; only the banner hides it.
            m_releaseRow = new AvailableReleaseRow(state.outcome.release, m_checker, this);
            m_row->addWidget(m_releaseRow, 1);
            break;
        case UpdateOutcome::Kind::availableButUnsupported: {
            // The version and the minimum are the feed's texts: one line, shortened to the page.
            auto* label = new FeedTextLabel(Qt::ElideRight, this);
            // One arg() call with three values fills all the places in a single pass. With chained
            // calls, a "%2" inside the feed's version would itself be replaced by the next value.
            label->setFullText(UpdateTexts::text("Version %1 needs glibc %2. This computer runs glibc %3.")
                                   .arg(UpdateTexts::feedText(state.outcome.release.version),
                                        UpdateTexts::feedText(minimumText(state.outcome.release)),
                                        SystemVersion::current().description()));
            label->setForegroundRole(QPalette::PlaceholderText);
            m_row->addWidget(label, 1);
            break;
        }
        }
        break;
    }
}

// The search goes through nested children too, so labels inside the release row count. Icon labels
// have no text and are passed over, and an elided label gives its shortened text.
QString UpdateResultRow::shownText() const {
    QStringList texts;
    for (QLabel* label : findChildren<QLabel*>())
        if (!label->text().isEmpty())
            texts.append(label->text());
    return texts.join(QLatin1Char(' '));
}
