#pragma once

#include <QColor>
#include <QSplitter>

#include <optional>

// The input pane and the output pane side by side with a thin draggable divider. The divider
// starts at the given fraction of the panes' width, applied at the first layout wider than one
// pixel; every later resize reports the new fraction.
class MainSplitView : public QSplitter {
    Q_OBJECT
public:
    // Neither pane can be made narrower than this.
    static constexpr int kMinimumPaneWidth = 240;

    MainSplitView(double fraction, QWidget* input, QWidget* output, QWidget* parent = nullptr);

    // None: the platform's standard divider colour.
    void setDividerColor(const std::optional<QColor>& color);
    std::optional<QColor> dividerColor() const { return m_dividerColor; }
    bool didApplyInitial() const { return m_didApplyInitial; }

signals:
    // The share of the panes' width (without the divider) that the input pane has now.
    void fractionChanged(double fraction);

protected:
    void resizeEvent(QResizeEvent* event) override;
    QSplitterHandle* createHandle() override;

private:
    void reportFraction();

    double m_desiredFraction;
    bool m_didApplyInitial = false;
    std::optional<QColor> m_dividerColor;
};
