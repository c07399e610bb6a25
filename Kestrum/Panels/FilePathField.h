#pragma once

#include <QColor>
#include <QWidget>

#include <functional>
#include <optional>

class ElidedLabel;
class QPushButton;

// The path picker of a file variable: the file's name (or "(no file)") and a "Choose…" button.
// It shows a path and hands a chosen one to its owner; the owner writes the model.
class FilePathField : public QWidget {
    Q_OBJECT
public:
    // Asks the user for one existing file; nothing when cancelled. `parent` may be null.
    using FileChooser = std::function<std::optional<QString>(QWidget* parent)>;

    // `onChosen` receives the path the user chose.
    explicit FilePathField(std::function<void(const QString&)> onChosen, QWidget* parent = nullptr);

    // Replaces the process-wide chooser (an open-file dialog by default); returns the previous one.
    static FileChooser setFileChooser(FileChooser chooser);

    const QString& path() const { return m_path; }
    // `invalidMessage` is the field's tooltip while `isInvalid` holds.
    void setPath(const QString& path, bool isInvalid, const QString& invalidMessage);

    // "(no file)" for an empty path, else its last component.
    QString displayName() const;
    QColor textColor() const;
    // The tooltip of the name text: the whole path, or "No file chosen".
    QString nameHelp() const;

    QPushButton* chooseButton() const { return m_chooseButton; }
    ElidedLabel* nameLabel() const { return m_nameLabel; }

    // The action of "Choose…": opens the chooser on a later turn of the event loop.
    void chooseFile();

private:
    std::function<void(const QString&)> m_onChosen;
    QString m_path;
    bool m_isInvalid = false;
    ElidedLabel* m_nameLabel;
    QPushButton* m_chooseButton;
};
