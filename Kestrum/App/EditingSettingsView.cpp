/*
 * Builds the font form and keeps its controls in step with the shared settings. A choice by the
 * user is written to the settings, whose change signals run refresh(), and that puts the stored
 * font back into the picker, the size box and the sample. Refreshing blocks the controls' signals,
 * so it does not write to the settings. The family list is rebuilt when the tab is shown, and a
 * refresh follows it.
 */
#include "Kestrum/App/EditingSettingsView.h"

#include "Kestrum/App/SettingsForm.h"
#include "Kestrum/Model/AppSettings.h"

#include <QComboBox>
#include <QLabel>
#include <QPushButton>
#include <QSpinBox>
#include <QVBoxLayout>

EditingSettingsView::EditingSettingsView(AppSettings& settings, QWidget* parent)
    : QWidget(parent), m_settings(settings), m_fontPicker(new QComboBox), m_sizeStepper(new QSpinBox),
      m_sample(new QLabel), m_restoreDefaults(new QPushButton(QStringLiteral("Restore Defaults"))) {
    auto* column = new QVBoxLayout(this);
    column->setContentsMargins(20, 20, 20, 20);
    column->setSpacing(6);

    QFrame* font = SettingsForm::addSection(column, QStringLiteral("Editor Font"));
    reloadFamilies();
    SettingsForm::addRow(font, QStringLiteral("Font"), QString(), m_fontPicker, QStringLiteral("Font"));
    m_sizeStepper->setRange(kMinimumFontSize, kMaximumFontSize);
    m_sizeStepper->setSingleStep(1);
    m_sizeStepper->setSuffix(QStringLiteral(" pt"));
    // With tracking off, a typed size is reported on Enter or when the focus leaves, so half-typed
    // numbers do not restyle the editors.
    m_sizeStepper->setKeyboardTracking(false);
    m_sizeStepper->setAlignment(Qt::AlignRight);
    SettingsForm::addRow(font, QStringLiteral("Size"), QString(), m_sizeStepper, QStringLiteral("Size"));

    QFrame* preview = SettingsForm::addSection(column, QStringLiteral("Preview"));
    auto* sampleBox = new RoundedPanel;
    auto* sampleLayout = new QVBoxLayout(sampleBox);
    sampleLayout->setContentsMargins(10, 10, 10, 10);
    m_sample->setParent(sampleBox);
    m_sample->setTextFormat(Qt::PlainText);
    m_sample->setText(QStringLiteral(R"({ "users": [ { "id": 1, "active": true } ] })"));
    m_sample->setTextInteractionFlags(Qt::TextSelectableByMouse | Qt::TextSelectableByKeyboard);
    m_sample->setAlignment(Qt::AlignLeft | Qt::AlignVCenter);
    // At large sizes the sample wraps instead of widening the form past the window's edge.
    m_sample->setWordWrap(true);
    m_sample->setForegroundRole(QPalette::Text);
    sampleLayout->addWidget(m_sample);
    SettingsForm::addWideRow(preview, sampleBox);

    QFrame* restore = SettingsForm::addSection(column, QString());
    auto* restoreRow = new QWidget;
    auto* restoreLayout = new QHBoxLayout(restoreRow);
    restoreLayout->setContentsMargins(0, 0, 0, 0);
    restoreLayout->addWidget(m_restoreDefaults);
    restoreLayout->addStretch(1);
    SettingsForm::addWideRow(restore, restoreRow);
    column->addWidget(SettingsForm::captionLabel(
        QStringLiteral(
            "Applies to the input and output panes, the filter field, the schema tree, and the pipeline "
            "debugger."),
        this));
    column->addStretch(1);

    // The activated signal comes from the user's choice alone, not from setCurrentIndex(). The
    // entry's data is stored rather than its label, since the first entry's label is not a family
    // name.
    connect(m_fontPicker, &QComboBox::activated, this,
            [this](int index) { m_settings.setFontName(m_fontPicker->itemData(index).toString()); });
    connect(m_sizeStepper, &QSpinBox::valueChanged, this, [this](int size) {
        // A size equal to the stored one with its fraction dropped is not written: 12 leaves a
        // stored 12.5 as it is.
        if (size != int(m_settings.fontSize()))
            m_settings.setFontSize(size);
    });
    connect(m_restoreDefaults, &QPushButton::clicked, this, &EditingSettingsView::restoreDefaults);
    for (auto signal :
         {&AppSettings::fontNameChanged, &AppSettings::fontSizeChanged, &AppSettings::fontGenerationChanged})
        connect(&m_settings, signal, this, &EditingSettingsView::refresh);
    refresh();
}

void EditingSettingsView::restoreDefaults() {
    // Only the settings change here; their signals bring the controls along through refresh().
    m_settings.setFontName(QString());
    m_settings.setFontSize(AppSettings::systemFontSize());
}

// Refilling leaves the first entry current whatever font is stored, so a refresh() has to follow.
void EditingSettingsView::reloadFamilies() {
    const QSignalBlocker blocker(m_fontPicker);
    m_fontPicker->clear();
    m_fontPicker->addItem(QStringLiteral("System Monospaced"), QString());
    for (const QString& family : AppSettings::monospacedFontFamilies())
        m_fontPicker->addItem(family, family);
}

void EditingSettingsView::refresh() {
    {
        const QSignalBlocker blocker(m_fontPicker);
        // A stored family that is no longer installed matches no choice.
        m_fontPicker->setCurrentIndex(m_fontPicker->findData(m_settings.fontName()));
    }
    {
        // setValue() clamps to the range of 9 to 24. Unblocked, a stored 30 would show as 24,
        // reach the valueChanged handler and be overwritten with 24.
        const QSignalBlocker blocker(m_sizeStepper);
        m_sizeStepper->setValue(int(m_settings.fontSize()));
    }
    m_sample->setFont(m_settings.editorFont());
}

void EditingSettingsView::showEvent(QShowEvent* event) {
    QWidget::showEvent(event);
    // Fonts installed while the program runs appear the next time the tab is shown.
    reloadFamilies();
    refresh();
}
