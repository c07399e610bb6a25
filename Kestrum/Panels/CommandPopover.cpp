/*
 * Shows the shell command for a window model in a read-only box, with a footnote on the engine and
 * a button that copies the command. Each part is refreshed on its own: signals of the model lead
 * to showCommand, those of the shared settings to showFootnote or showFont, and setJustCopied
 * changes the button. The model is held weakly and may be null; showCommand then empties the box
 * and copyCommand does nothing.
 */
#include "Kestrum/Panels/CommandPopover.h"

#include "Cinder/EmbeddedJQ.h"
#include "Kestrum/Language/ShellCommand.h"
#include "Kestrum/Model/AppSettings.h"
#include "Kestrum/Model/WindowModel.h"
#include "Kestrum/Panels/PanelStyle.h"

#include <QApplication>
#include <QClipboard>
#include <QGuiApplication>
#include <QHBoxLayout>
#include <QLabel>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QVBoxLayout>

CommandPopover::CommandPopover(WindowModel* model, std::function<void()> onCopied, QWidget* parent)
    : QWidget(parent), m_onCopied(std::move(onCopied)) {
    setMinimumWidth(560);
    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(14, 14, 14, 14);
    layout->setSpacing(10);

    layout->addWidget(PanelStyle::sectionHeader(QStringLiteral("Command"), this));

    m_commandBox = new QPlainTextEdit(this);
    m_commandBox->setReadOnly(true);
    // Set after setReadOnly, which replaces the interaction flags with its own choice.
    m_commandBox->setTextInteractionFlags(Qt::TextSelectableByMouse | Qt::TextSelectableByKeyboard);
    // A long filter may have no spaces, and with the horizontal scroll bar off its end would be
    // out of sight unless lines can break anywhere.
    m_commandBox->setWordWrapMode(QTextOption::WrapAtWordBoundaryOrAnywhere);
    m_commandBox->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    m_commandBox->setMinimumHeight(120);
    m_commandBox->setFrameShape(QFrame::NoFrame);
    m_commandBox->document()->setDocumentMargin(10);
    PanelStyle::followPalette(m_commandBox, [](QWidget* box) {
        // Read inside the callback, so that each run takes the application's colours of that
        // moment instead of those at construction.
        const QPalette colours = QApplication::palette();
        box->setStyleSheet(
            QStringLiteral(
                "QPlainTextEdit { border: 1px solid %1; border-radius: 6px; background: %2; color: %3; }")
                .arg(colours.color(QPalette::Mid).name(), colours.color(QPalette::Base).name(),
                     colours.color(QPalette::Text).name()));
    });
    layout->addWidget(m_commandBox, 1);

    auto* footer = new QHBoxLayout;
    m_footnote = new QLabel(this);
    // Markdown shows the backquoted <input.json> of the footnote as code; read as rich text, the
    // angle brackets would pass for a tag.
    m_footnote->setTextFormat(Qt::MarkdownText);
    m_footnote->setWordWrap(true);
    m_footnote->setFont(PanelStyle::captionFont());
    PanelStyle::setTextTone(m_footnote, PanelStyle::Tone::secondary);
    footer->addWidget(m_footnote, 1);
    m_copyButton = new QPushButton(this);
    m_copyButton->setFont(PanelStyle::captionFont());
    footer->addWidget(m_copyButton);
    layout->addLayout(footer);

    connect(m_copyButton, &QPushButton::clicked, this, [this] { copyCommand(); });
    // These connections last as long as the view. setModel drops and renews those of the model
    // alone.
    AppSettings& settings = AppSettings::shared();
    connect(&settings, &AppSettings::engineChoiceRawChanged, this, [this] { showFootnote(); });
    connect(&settings, &AppSettings::fontNameChanged, this, [this] { showFont(); });
    connect(&settings, &AppSettings::fontSizeChanged, this, [this] { showFont(); });

    // The calls from here on write to the widgets made above, so they come last.
    setJustCopied(false);
    showFootnote();
    showFont();
    setModel(model);
}

WindowModel* CommandPopover::model() const {
    return m_model;
}

void CommandPopover::setModel(WindowModel* model) {
    // Without this a model followed earlier would still trigger refreshes, and setting the same
    // model twice would double them.
    for (const QMetaObject::Connection& connection : m_modelConnections)
        disconnect(connection);
    m_modelConnections.clear();
    m_model = model;
    if (m_model) {
        // These are the changes that refresh the box. An option that alters commandText but has no
        // signal here would leave the box stale, while Copy, which builds the text anew, would
        // already give the new command.
        for (auto signal :
             {&WindowModel::filterTextChanged, &WindowModel::isCompactChanged, &WindowModel::isRawChanged,
              &WindowModel::sortKeysChanged, &WindowModel::indentChanged, &WindowModel::inputModeChanged,
              &WindowModel::variablesChanged})
            m_modelConnections.append(connect(m_model, signal, this, [this] { showCommand(); }));
    }
    showCommand();
}

QString CommandPopover::commandText(const WindowModel& model) {
    return jqCommandLine(model.jqOptions(), model.filterText());
}

QString CommandPopover::footnote(EngineSelection engine) {
    if (engine == EngineSelection{EngineSelection::appleJQ})
        return QStringLiteral("Replace `<input.json>` with your file path to run this in a shell.");
    return QStringLiteral("Runs in-app with the built-in jq ") + EmbeddedJQ::version +
           QStringLiteral(
               " — this is the equivalent shell command. Replace `<input.json>` with your file path.");
}

void CommandPopover::copyCommand() {
    if (!m_model)
        return;
    QClipboard* clipboard = QGuiApplication::clipboard();
    clipboard->clear();
    clipboard->setText(commandText(*m_model));
    // The callback is optional: CommandPanelView passes an empty one, and calling that would
    // throw.
    if (m_onCopied)
        m_onCopied();
    // With clicks at 0 and 1000 ms, the first delay brings "Copy" back at 1200 ms, and the second
    // finds it already there at 2200 ms.
    setJustCopied(true);
    // Each click's delay ends "Copied" on its own; one that outlives the view does nothing.
    m_scheduler->schedule(kCopiedMs, [view = QPointer<CommandPopover>(this)] {
        if (view)
            view->setJustCopied(false);
    });
}

void CommandPopover::showCommand() {
    const QString text = m_model ? commandText(*m_model) : QString();
    // Rewriting an unchanged text would drop the user's selection.
    if (m_commandBox->toPlainText() != text)
        m_commandBox->setPlainText(text);
}

void CommandPopover::showFootnote() {
    m_footnote->setText(footnote(AppSettings::shared().engine()));
}

void CommandPopover::showFont() {
    m_commandBox->setFont(AppSettings::shared().editorFont());
}

void CommandPopover::setJustCopied(bool value) {
    m_justCopied = value;
    m_copyButton->setText(value ? QStringLiteral("Copied") : QStringLiteral("Copy"));
    m_copyButton->setIcon(
        QIcon::fromTheme(value ? QStringLiteral("object-select") : QStringLiteral("edit-copy")));
}
