/*
 * Shows a file path by its last component and lets the user pick another. A click queues the
 * process-wide chooser, by default an open-file dialog started in the folder last used, and the
 * path it returns goes to the owner's callback. Choosing does not alter the field itself: the new
 * path appears once the owner passes it back through setPath, which refreshes the name, its colour
 * and both tooltips together.
 */
#include "Kestrum/Panels/FilePathField.h"

#include "GroundworkUI/Alert.h"
#include "Kestrum/Panels/ElidedLabel.h"
#include "Kestrum/Panels/FilePanel.h"
#include "Kestrum/Panels/PanelStyle.h"

#include <QFileDialog>
#include <QFileInfo>
#include <QFontDatabase>
#include <QHBoxLayout>
#include <QPointer>
#include <QPushButton>
#include <QTimer>

namespace {

std::optional<QString> openFileDialog(QWidget* parent) {
    // Held weakly: the window behind the dialog may close while it runs, taking the dialog along.
    QPointer<QFileDialog> dialog = new QFileDialog(dialogParent(parent));
    dialog->setFileMode(QFileDialog::ExistingFile);
    FilePanel::startInLastFolder(*dialog);
    const bool accepted = dialog->exec() == QDialog::Accepted;
    // A dialog destroyed during exec() counts as cancelled, whatever exec() returned.
    if (!dialog)
        return std::nullopt;
    // Copied out first, since the dialog is deleted on the next line whether or not it was
    // accepted.
    const QStringList files = dialog->selectedFiles();
    delete dialog;
    if (!accepted || files.isEmpty())
        return std::nullopt;
    FilePanel::rememberChoice(files.first());
    return files.first();
}

// Returned by reference so that setFileChooser can swap the one shared instance; it holds
// openFileDialog until then.
FilePathField::FileChooser& fileChooser() {
    static FilePathField::FileChooser chooser = openFileDialog;
    return chooser;
}

} // namespace

FilePathField::FilePathField(std::function<void(const QString&)> onChosen, QWidget* parent)
    : QWidget(parent), m_onChosen(std::move(onChosen)) {
    auto* layout = new QHBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->setSpacing(6);

    m_nameLabel = new ElidedLabel(Qt::ElideMiddle, this);
    // The callback works the colour out from the current path and validity each time it runs, so a
    // palette change keeps an invalid path in its warning colour.
    PanelStyle::followPalette(m_nameLabel,
                              [this](QWidget* label) { PanelStyle::setTextColor(label, textColor()); });
    QFont font = QFontDatabase::systemFont(QFontDatabase::FixedFont);
    font.setPointSizeF(PanelStyle::captionFont().pointSizeF());
    m_nameLabel->setFont(font);
    layout->addWidget(m_nameLabel, 1);

    m_chooseButton = new QPushButton(QStringLiteral("Choose…"), this);
    m_chooseButton->setFont(PanelStyle::captionFont());
    connect(m_chooseButton, &QPushButton::clicked, this, [this] { chooseFile(); });
    layout->addWidget(m_chooseButton);

    setPath(QString(), false, QString());
}

FilePathField::FileChooser FilePathField::setFileChooser(FileChooser chooser) {
    return std::exchange(fileChooser(), std::move(chooser));
}

// The members are set first because displayName(), nameHelp() and textColor() read them. For
// "/data/in.json" the label shows "in.json" and its tooltip the whole path. The owner's callback
// is not called from here.
void FilePathField::setPath(const QString& path, bool isInvalid, const QString& invalidMessage) {
    m_path = path;
    m_isInvalid = isInvalid;
    m_nameLabel->setText(displayName());
    m_nameLabel->setToolTip(nameHelp());
    PanelStyle::setTextColor(m_nameLabel, textColor());
    setToolTip(isInvalid ? invalidMessage : QStringLiteral("Choose a file on disk"));
}

QString FilePathField::displayName() const {
    if (m_path.isEmpty())
        return QStringLiteral("(no file)");
    return QFileInfo(m_path).fileName();
}

QColor FilePathField::textColor() const {
    // Emptiness is tested before validity, so "(no file)" stays in the secondary tone even when
    // flagged invalid.
    if (m_path.isEmpty())
        return PanelStyle::toneColor(PanelStyle::Tone::secondary);
    if (m_isInvalid)
        return PanelStyle::warningColor();
    return PanelStyle::toneColor(PanelStyle::Tone::primary);
}

QString FilePathField::nameHelp() const {
    return m_path.isEmpty() ? QStringLiteral("No file chosen") : m_path;
}

void FilePathField::chooseFile() {
    // The dialog runs its own event loop; opening it from a later turn lets the click finish
    // first. The chosen path goes to the owner's callback, which does not depend on this field
    // still existing when the dialog returns.
    QTimer::singleShot(0, this, [this] {
        QPointer<QWidget> parent = this;
        // Local copies outlive the field: its destruction during the dialog would take m_onChosen
        // with it.
        const std::function<void(const QString&)> onChosen = m_onChosen;
        const FileChooser chooser = fileChooser();
        if (!chooser)
            return;
        const std::optional<QString> chosen = chooser(parent);
        if (chosen && onChosen)
            onChosen(*chosen);
    });
}
