#pragma once

#include <QColor>
#include <QFont>
#include <QFrame>
#include <QString>

class QLabel;
class QVBoxLayout;
class QWidget;

// The grouped form of the settings tabs: sections with a bold header over a framed box of
// rows, each row a label with an optional caption on the leading side and its control on the
// trailing side.
namespace SettingsForm {

// A section box under `title` (none: no header), appended to `column`; rows go into the
// returned box.
QFrame* addSection(QVBoxLayout* column, const QString& title);

struct Row {
    QWidget* row = nullptr;
    QLabel* label = nullptr;
    QLabel* caption = nullptr; // none for a row without a caption
};

// Appends a row to `section`, separated from the row above by a thin line. The control's
// accessible name is `accessibleName`.
Row addRow(QFrame* section, const QString& label, const QString& caption, QWidget* control,
           const QString& accessibleName);
// Appends `widget` across the whole width of `section`.
void addWideRow(QFrame* section, QWidget* widget);

// Small text in the secondary colour, wrapped rather than cut.
QLabel* captionLabel(const QString& text, QWidget* parent = nullptr);
QFont headlineFont();
QFont captionFont();

} // namespace SettingsForm

// A rounded rectangle filled with `fill` (the palette's base colour when invalid) and edged
// with a thin line, around the widget's layout.
class RoundedPanel : public QFrame {
    Q_OBJECT

public:
    explicit RoundedPanel(QWidget* parent = nullptr);
    void setFill(const QColor& fill);

protected:
    void paintEvent(QPaintEvent* event) override;

private:
    QColor m_fill;
};
