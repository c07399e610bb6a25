#include "GroundworkUI/Alert.h"

#include <QPushButton>

QWidget* dialogParent(QWidget* widget) {
    QWidget* window = widget ? widget->window() : nullptr;
    while (window && window->windowType() == Qt::Popup)
        window = window->parentWidget() ? window->parentWidget()->window() : nullptr;
    return window;
}

void showAlert(QWidget* parent, const Alert& alert, std::function<void(int)> done) {
    auto* box = new QMessageBox(QMessageBox::Warning, alert.windowTitle, QString(), QMessageBox::NoButton,
                                dialogParent(parent));
    box->setAttribute(Qt::WA_DeleteOnClose);
    if (alert.plainText)
        box->setTextFormat(Qt::PlainText);
    box->setText(alert.text);
    box->setInformativeText(alert.informativeText);
    QList<QPushButton*> buttons;
    for (const Alert::Button& button : alert.buttons)
        buttons.append(box->addButton(button.text, button.role));
    if (alert.defaultButton >= 0)
        box->setDefaultButton(buttons.at(alert.defaultButton));
    if (alert.escapeButton >= 0)
        box->setEscapeButton(buttons.at(alert.escapeButton));
    QObject::connect(box, &QMessageBox::finished, box, [box, buttons, done = std::move(done)] {
        if (done)
            done(int(buttons.indexOf(qobject_cast<QPushButton*>(box->clickedButton()))));
    });
    if (box->parentWidget()) {
        box->open();
    } else {
        // open() would make a box without a window modal to nothing.
        box->setWindowModality(Qt::ApplicationModal);
        box->show();
    }
    // The keys go to the question, also when the window manager would leave them with the window
    // it was asked from (a file panel answering a typed name's Return).
    box->activateWindow();
}
