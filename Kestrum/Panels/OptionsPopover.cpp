/*
 * Shows the jq options of one WindowModel as a form and writes edits straight back to it. A
 * control's handler calls a setter on the model, and the model's change signals lead to
 * showOptions() or showVariables(), so edits made elsewhere reach the form by the same path. The
 * host's callback takes a separate path: an OptionChangeRelay, shared by the forms of a model,
 * listens for the option signals and calls one visible form. The model is held weakly, so once it
 * is gone the form keeps its last content and its handlers do nothing.
 */
#include "Kestrum/Panels/OptionsPopover.h"

#include "Kestrum/Model/WindowModel.h"
#include "Kestrum/Panels/PanelStyle.h"
#include "Kestrum/Panels/VariableRow.h"

#include <QButtonGroup>
#include <QCheckBox>
#include <QFrame>
#include <QHBoxLayout>
#include <QLabel>
#include <QScrollArea>
#include <QSignalBlocker>
#include <QToolButton>
#include <QVBoxLayout>

#include <array>

namespace {

constexpr int kFormWidth = 420;
// An upper limit for the list in the fixed form, but a lower limit in the flexible one.
constexpr int kVariablesHeight = 130;

// The position here is the segment id of the indent control, so the order must match the titles
// given to segmentedControl() in the constructor.
const std::array<IndentStyle, 3> kIndentChoices = {IndentStyle::spaces(2), IndentStyle::spaces(4),
                                                   IndentStyle::tab()};

// The one relay of a model: every form showing the model subscribes, and each change of the
// five options goes to the first subscriber that is on screen. It lives as a child of the model.
class OptionChangeRelay : public QObject {
    Q_OBJECT
public:
    // The first form of a model makes the relay and later forms find it by its object name. The
    // cast is unchecked, so no other direct child of the model may carry that name.
    static OptionChangeRelay* of(WindowModel* model) {
        if (QObject* found = model->findChild<QObject*>(name(), Qt::FindDirectChildrenOnly))
            return static_cast<OptionChangeRelay*>(found);
        return new OptionChangeRelay(model);
    }

    void subscribe(QWidget* form, std::function<void()> deliver) {
        // The order of subscription is the order of preference in deliver().
        m_subscribers.append({form, std::move(deliver)});
    }
    void unsubscribe(QWidget* form) {
        m_subscribers.removeIf([form](const Subscriber& s) { return s.form == form; });
    }

private:
    struct Subscriber {
        // A plain pointer that deliver() dereferences, so a form has to unsubscribe before it is
        // gone; the destructor of OptionsPopover does this.
        QWidget* form;
        std::function<void()> deliver;
    };

    static QString name() { return QStringLiteral("kestrum.optionChangeRelay"); }

    explicit OptionChangeRelay(WindowModel* model) : QObject(model) {
        setObjectName(name());
        for (auto signal :
             {&WindowModel::isCompactChanged, &WindowModel::isRawChanged, &WindowModel::sortKeysChanged,
              &WindowModel::indentChanged, &WindowModel::inputModeChanged})
            connect(model, signal, this, [this] { deliver(); });
    }

    void deliver() {
        for (const Subscriber& subscriber : m_subscribers) {
            // A closed popover that subscribed first is passed over and the visible palette gets
            // the call. If no form is visible the change is dropped, not kept for later.
            if (subscriber.form->isVisible()) {
                // The callback may close forms and so change the list: copy, then stop.
                const std::function<void()> call = subscriber.deliver;
                call();
                return;
            }
        }
    }

    QList<Subscriber> m_subscribers;
};

QWidget* divider(QWidget* parent) {
    auto* box = new QWidget(parent);
    auto* layout = new QVBoxLayout(box);
    layout->setContentsMargins(0, 2, 0, 2);
    auto* line = new QFrame(box);
    line->setFrameShape(QFrame::HLine);
    line->setFrameShadow(QFrame::Sunken);
    layout->addWidget(line);
    return box;
}

// A row of exclusive checkable segments `width` wide; the group's ids are the segment indexes.
QWidget* segmentedControl(const QStringList& titles, int width, QButtonGroup*& group, QWidget* parent) {
    auto* box = new QWidget(parent);
    box->setFixedWidth(width);
    auto* layout = new QHBoxLayout(box);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->setSpacing(0);
    // The group belongs to the box and goes with it; the caller's pointer is only a way to reach
    // it.
    group = new QButtonGroup(box);
    for (int i = 0; i < titles.size(); ++i) {
        auto* segment = new QToolButton(box);
        segment->setText(titles[i]);
        segment->setCheckable(true);
        segment->setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Fixed);
        group->addButton(segment, i);
        layout->addWidget(segment);
    }
    return box;
}

// Checks segment `id`, or none for -1.
void selectSegment(QButtonGroup* group, int id) {
    // With nothing checked, checkedId() is -1, so asking for -1 again ends here and
    // checkedButton() below is not null.
    if (group->checkedId() == id)
        return;
    if (id < 0) {
        // An exclusive group refuses to uncheck its checked button, so exclusivity is lifted for
        // that one step.
        group->setExclusive(false);
        group->checkedButton()->setChecked(false);
        group->setExclusive(true);
        return;
    }
    // Checking from code emits no idClicked, so showing the model's value does not write it back.
    group->button(id)->setChecked(true);
}

QWidget* labelledRow(const QString& label, QWidget* control, QWidget* parent) {
    auto* row = new QWidget(parent);
    auto* layout = new QHBoxLayout(row);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->addWidget(new QLabel(label, row));
    layout->addStretch(1);
    // Adding the control to this layout also makes it a child of the row, whatever parent it was
    // built with.
    layout->addWidget(control);
    return row;
}

} // namespace

OptionsPopover::OptionsPopover(WindowModel* model, std::function<void()> onChange, bool flexible,
                               QWidget* parent)
    : QWidget(parent), m_model(model), m_onChange(std::move(onChange)), m_flexible(flexible) {
    if (flexible)
        setMinimumWidth(kFormWidth);
    else
        setFixedWidth(kFormWidth);

    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(16, 16, 16, 16);
    layout->setSpacing(12);

    layout->addWidget(PanelStyle::sectionHeader(QStringLiteral("Output"), this));
    m_compact = new QCheckBox(QStringLiteral("Compact (-c)"), this);
    layout->addWidget(m_compact);
    m_raw = new QCheckBox(QStringLiteral("Raw (-r)"), this);
    m_raw->setToolTip(QStringLiteral("Raw output: print strings without JSON quotes"));
    layout->addWidget(m_raw);
    m_sortKeys = new QCheckBox(QStringLiteral("Sort keys (-S)"), this);
    m_sortKeys->setToolTip(QStringLiteral("Alphabetise object keys in the output"));
    layout->addWidget(m_sortKeys);
    QWidget* indent =
        segmentedControl({QStringLiteral("2 spaces"), QStringLiteral("4 spaces"), QStringLiteral("Tab")}, 180,
                         m_indentGroup, this);
    layout->addWidget(labelledRow(QStringLiteral("Indent"), indent, this));

    layout->addWidget(divider(this));

    layout->addWidget(PanelStyle::sectionHeader(QStringLiteral("Input"), this));
    QStringList modeTitles;
    for (InputMode mode : kAllInputModes)
        modeTitles.append(shortLabel(mode));
    QWidget* modes = segmentedControl(modeTitles, 220, m_modeGroup, this);
    layout->addWidget(labelledRow(QStringLiteral("Mode"), modes, this));
    m_modeHelp = new QLabel(this);
    m_modeHelp->setFont(PanelStyle::caption2Font());
    m_modeHelp->setWordWrap(true);
    PanelStyle::setTextTone(m_modeHelp, PanelStyle::Tone::secondary);
    layout->addWidget(m_modeHelp);

    layout->addWidget(divider(this));

    layout->addWidget(PanelStyle::sectionHeader(QStringLiteral("Variables"), this));
    m_variablesArea = new QScrollArea(this);
    m_variablesArea->setWidgetResizable(true);
    m_variablesArea->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    m_variablesArea->setFrameShape(QFrame::NoFrame);
    // The label for an empty list stays at index 0 and the stretch stays last. showVariables()
    // counts on this when it inserts rows from index 1.
    m_variablesContent = new QWidget(m_variablesArea);
    m_variablesLayout = new QVBoxLayout(m_variablesContent);
    m_variablesLayout->setContentsMargins(0, 0, 0, 0);
    m_variablesLayout->setSpacing(6);
    m_emptyVariables = PanelStyle::markdownLabel(
        QStringLiteral("None — variables become `$name` inside the filter."), m_variablesContent);
    m_emptyVariables->setFont(PanelStyle::caption2Font());
    m_emptyVariables->setContentsMargins(0, 4, 0, 4);
    m_emptyVariables->setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Preferred);
    PanelStyle::setTextTone(m_emptyVariables, PanelStyle::Tone::secondary);
    m_variablesLayout->addWidget(m_emptyVariables);
    m_variablesLayout->addStretch(1);
    m_variablesArea->setWidget(m_variablesContent);
    // The flexible form gives spare height to the list; the fixed form leaves it to the stretch at
    // the end and sizes the list in fitVariablesArea().
    if (flexible) {
        m_variablesArea->setMinimumHeight(kVariablesHeight);
        layout->addWidget(m_variablesArea, 1);
    } else {
        layout->addWidget(m_variablesArea);
    }

    m_addVariable = new QToolButton(this);
    m_addVariable->setText(QStringLiteral("Add variable"));
    m_addVariable->setIcon(QIcon::fromTheme(QStringLiteral("list-add")));
    m_addVariable->setToolButtonStyle(Qt::ToolButtonTextBesideIcon);
    m_addVariable->setAutoRaise(true);
    m_addVariable->setFont(PanelStyle::captionFont());
    layout->addWidget(m_addVariable);
    if (!flexible)
        layout->addStretch(1);

    connect(m_compact, &QCheckBox::toggled, this, [this](bool on) {
        if (m_model)
            m_model->setIsCompact(on);
    });
    connect(m_raw, &QCheckBox::toggled, this, [this](bool on) {
        if (m_model)
            m_model->setIsRaw(on);
    });
    connect(m_sortKeys, &QCheckBox::toggled, this, [this](bool on) {
        if (m_model)
            m_model->setSortKeys(on);
    });
    // idClicked comes from the user's clicks alone, so unlike the check boxes these groups need no
    // signal blocker in showOptions().
    connect(m_indentGroup, &QButtonGroup::idClicked, this, [this](int id) {
        if (m_model)
            m_model->setIndent(kIndentChoices[id]);
    });
    connect(m_modeGroup, &QButtonGroup::idClicked, this, [this](int id) {
        if (m_model)
            m_model->setInputMode(kAllInputModes[id]);
    });
    connect(m_addVariable, &QToolButton::clicked, this, [this] { addVariable(); });

    // Without a model the form still builds, with nothing checked and the empty list label
    // showing.
    if (m_model) {
        for (auto signal :
             {&WindowModel::isCompactChanged, &WindowModel::isRawChanged, &WindowModel::sortKeysChanged,
              &WindowModel::indentChanged, &WindowModel::inputModeChanged})
            connect(m_model, signal, this, [this] { showOptions(); });
        connect(m_model, &WindowModel::variablesChanged, this, [this] { showVariables(); });
        // Each form subscribes, even if its callback is empty: the relay picks by visibility and
        // the test for a callback comes after that.
        auto* relay = OptionChangeRelay::of(m_model);
        relay->subscribe(this, [this] {
            if (m_onChange)
                m_onChange();
        });
        m_relay = relay;
    }
    showOptions();
    showVariables();
}

OptionsPopover::~OptionsPopover() {
    // The relay is a child of the model and dies with it, which clears this weak pointer.
    // Otherwise it may outlive the form and must drop its entry.
    if (m_relay)
        static_cast<OptionChangeRelay*>(m_relay.data())->unsubscribe(this);
}

WindowModel* OptionsPopover::model() const {
    return m_model;
}

QString OptionsPopover::modeHelp(InputMode mode) {
    switch (mode) {
    case InputMode::json:
        return QStringLiteral("Standard JSON — the filter runs on each JSON value of the input pane.");
    case InputMode::raw:
        return QStringLiteral("Raw lines (-R) — each input line passed to the filter as a string.");
    case InputMode::slurp:
        return QStringLiteral("Slurp (-s) — all inputs read into one array, then passed to the filter.");
    case InputMode::nullInput:
        return QStringLiteral("Null (-n) — filter starts from null; input and inputs read the input pane.");
    }
    return {};
}

void OptionsPopover::addVariable() {
    if (!m_model)
        return;
    // Edits a copy and sets the whole list. The rows are not touched here; they follow when the
    // model emits variablesChanged.
    QList<JQVariable> variables = m_model->variables();
    variables.append(JQVariable{});
    m_model->setVariables(variables);
}

void OptionsPopover::removeVariable(const QUuid& id) {
    if (!m_model)
        return;
    QList<JQVariable> variables = m_model->variables();
    variables.removeIf([&id](const JQVariable& variable) { return variable.id == id; });
    m_model->setVariables(variables);
}

void OptionsPopover::showOptions() {
    if (!m_model)
        return;
    // toggled is connected to the model's setters, so without the blockers each refresh would
    // write back into the model in the middle of its own change signal.
    const QSignalBlocker compactBlocker(m_compact), rawBlocker(m_raw), sortBlocker(m_sortKeys);
    m_compact->setChecked(m_model->isCompact());
    m_raw->setChecked(m_model->isRaw());
    m_sortKeys->setChecked(m_model->sortKeys());
    const auto indent = std::find(kIndentChoices.begin(), kIndentChoices.end(), m_model->indent());
    // An indent outside the three choices, such as spaces(3), gives -1 and leaves no segment
    // checked, while spaces(4) gives 1.
    selectSegment(m_indentGroup, indent == kIndentChoices.end() ? -1 : int(indent - kIndentChoices.begin()));
    const auto mode = std::find(kAllInputModes.begin(), kAllInputModes.end(), m_model->inputMode());
    // There is no -1 case here as there is for the indent: kAllInputModes has to contain whatever
    // mode the model returns.
    selectSegment(m_modeGroup, int(mode - kAllInputModes.begin()));
    m_modeHelp->setText(modeHelp(m_model->inputMode()));
}

// Keeps one row per variable, reusing the row of each id: a field being typed in stays the
// same widget, with its focus and caret.
void OptionsPopover::showVariables() {
    const QList<JQVariable> variables = m_model ? m_model->variables() : QList<JQVariable>();
    m_emptyVariables->setVisible(variables.isEmpty());

    QList<VariableRow*> ordered;
    // Starts with all present rows; those claimed by a variable are taken out, and what is left
    // belongs to removed variables.
    QList<VariableRow*> unused = m_rows;
    for (const JQVariable& variable : variables) {
        auto reusable = std::find_if(unused.begin(), unused.end(), [&variable](VariableRow* row) {
            return row->variableID() == variable.id;
        });
        VariableRow* row = nullptr;
        if (reusable != unused.end()) {
            row = *reusable;
            // A claimed row leaves the list, so two variables with the same id would still get a
            // row each.
            unused.erase(reusable);
        } else {
            // The row's callback outlives this loop and its local list, so it needs its own copy
            // of the id.
            const QUuid id = variable.id;
            row = new VariableRow(
                m_model, id, [this, id] { removeVariable(id); }, m_variablesContent);
            // A new child stays hidden until shown, and the layout leaves hidden widgets out of
            // the height that fitVariablesArea() reads below.
            row->show();
        }
        // Reused rows are refreshed too, since a variable can change while its id stays the same.
        row->display(variable);
        ordered.append(row);
    }
    for (VariableRow* row : unused) {
        // The row's own remove button may be what got us here: delete it once its click is done.
        m_variablesLayout->removeWidget(row);
        // The row lives on until the event loop deletes it, so it is hidden now to vanish at once.
        row->hide();
        row->deleteLater();
    }
    // When only names or values changed, the rows are the same and the layout is left alone. If B
    // is removed from A, B, C, then A goes back in at index 1 and C at 2, ahead of the stretch.
    if (ordered != m_rows || !unused.isEmpty()) {
        for (VariableRow* row : ordered)
            m_variablesLayout->removeWidget(row);
        for (int i = 0; i < ordered.size(); ++i)
            m_variablesLayout->insertWidget(1 + i, ordered[i]);
    }
    m_rows = ordered;
    fitVariablesArea();
}

// In the popover the list is as high as its rows, up to 130, and scrolls beyond that.
void OptionsPopover::fitVariablesArea() {
    if (m_flexible)
        return;
    // Rows were added or removed just now, so the layout has to be brought up to date before its
    // size hint is read.
    m_variablesLayout->activate();
    const int content = m_variablesContent->sizeHint().height() + 2 * m_variablesArea->frameWidth();
    // Content 90 high gives an area of 90; content 200 high gives 130 and a scroll bar.
    m_variablesArea->setFixedHeight(std::min(content, kVariablesHeight));
}

#include "OptionsPopover.moc"
