#pragma once

#include "Kestrum/Model/WindowModel.h"

#include <QPointer>
#include <QWidget>

class QHBoxLayout;
class QScrollArea;
class WindowModel;

// The pipeline debugger strip: one card per cumulative stage of the filter's top-level
// pipeline, with the stage's segment and what the pipeline up to it gave. It only reads the
// window's debugger stages and redraws when they (or the editor font) change.
class PipelineDebugView : public QWidget {
    Q_OBJECT
public:
    // The strip's height at the standard editor font; a larger font makes it taller.
    static constexpr int kStripHeight = 220;
    static constexpr int kCardWidth = 260;
    static constexpr int kResultHeight = 160;
    // Longest text a card shows, in user-perceived characters.
    static constexpr int kShownCharacters = 2000;

    explicit PipelineDebugView(WindowModel* model, QWidget* parent = nullptr);

    // A stage's text as a card shows it: its first `limit` user-perceived characters, and
    // whether more followed.
    struct ShownText {
        QString text;
        bool truncated = false;

        bool operator==(const ShownText&) const = default;
    };
    static ShownText shownText(const QString& text, int limit = kShownCharacters);
    // The note under a cut text.
    static QString truncationNote();
    // The strip's height for cards titled in `editorFont`: at least kStripHeight.
    static int stripHeight(const QFont& editorFont);

    QScrollArea* strip() const { return m_strip; }
    // The cards in stage order (empty when the strip shows its empty line).
    QList<QWidget*> cards() const;

private:
    // Results that arrive for the stages already shown replace only their own boxes, so the
    // strip keeps its scroll position while a chain of stage runs fills it in.
    void showStages();
    void rebuildStrip();
    QWidget* makeCard(const DebugStage& stage, QWidget* parent) const;
    QWidget* makeResult(const StageResult& result, QWidget* parent) const;

    QPointer<WindowModel> m_model;
    QScrollArea* m_strip;
    QWidget* m_row = nullptr;
    QList<DebugStage> m_shown;
};
