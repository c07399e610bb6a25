/*
 * Shows an alert, finds its box, clicks a button and checks that the callback gets that button's
 * position in the alert's list. The order matters: the call has to return first, and then the box
 * is polled for as the active modal widget. A QPointer holds it, so that its later deletion shows
 * as null. The two tests run the same path with a parent window and without one, which decides how
 * much the box blocks.
 */
#include "GroundworkUI/Alert.h"
#include "tests/support/TestSupport.h"

#include <QAbstractButton>
#include <QApplication>
#include <QMessageBox>
#include <QPointer>
#include <QPushButton>
#include <QWidget>

#include <gtest/gtest.h>

#include <optional>

namespace {

// If the wait ends without a message box this returns null, so the callers assert on it before
// they use it.
QMessageBox* shownBox() {
    QMessageBox* box = nullptr;
    testsupport::waitFor([&] {
        box = qobject_cast<QMessageBox*>(QApplication::activeModalWidget());
        return box != nullptr;
    });
    return box;
}

// Compares the whole title and gives null when no button carries it.
QAbstractButton* buttonTitled(QMessageBox* box, const QString& title) {
    for (QAbstractButton* button : box->buttons())
        if (button->text() == title)
            return button;
    return nullptr;
}

// Index 1 is Cancel for both the default and the escape button, so neither key removes anything.
// The tag in the text has to appear as typed, which is what plainText asks for.
const Alert kConfirm{.windowTitle = QStringLiteral("Remove"),
                     .text = QStringLiteral("Remove “<b>x</b>”?"),
                     .informativeText = QStringLiteral("It cannot be undone."),
                     .buttons = {{.text = QStringLiteral("Remove"), .role = QMessageBox::DestructiveRole},
                                 {.text = QStringLiteral("Cancel"), .role = QMessageBox::RejectRole}},
                     .defaultButton = 1,
                     .escapeButton = 1,
                     .plainText = true};

TEST(Alert, ReturnsAtOnceAndReportsTheClickedButton) {
    QWidget window;
    window.show();
    struct Case {
        QString click;
        int expected;
    } cases[] = {{"Remove", 0}, {"Cancel", 1}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.click.toStdString());
        // Empty until the callback runs, which keeps "no answer yet" apart from button 0.
        std::optional<int> answer;
        showAlert(&window, kConfirm, [&](int button) { answer = button; });
        EXPECT_FALSE(answer); // no nested event loop: the call is back before any answer
        QPointer<QMessageBox> box = shownBox();
        ASSERT_TRUE(box);
        EXPECT_EQ(box->windowTitle(), "Remove");
        EXPECT_EQ(box->text(), "Remove “<b>x</b>”?");
        EXPECT_EQ(box->textFormat(), Qt::PlainText);
        EXPECT_EQ(box->informativeText(), "It cannot be undone.");
        EXPECT_EQ(box->icon(), QMessageBox::Warning);
        EXPECT_EQ(box->buttons().size(), 2);
        EXPECT_EQ(box->defaultButton(), buttonTitled(box, "Cancel"));
        EXPECT_EQ(box->escapeButton(), buttonTitled(box, "Cancel"));
        EXPECT_EQ(box->windowModality(), Qt::WindowModal);
        EXPECT_EQ(box->parentWidget(), &window);
        buttonTitled(box, c.click)->click();
        // click() emits its signal before it returns, so the answer can be read without a wait.
        EXPECT_EQ(answer, c.expected);
        EXPECT_TRUE(testsupport::waitFor([&] { return box.isNull(); })); // deletes itself
    }
}

TEST(Alert, WithoutAWindowItIsApplicationModal) {
    std::optional<int> answer;
    showAlert(nullptr,
              {.windowTitle = {},
               .text = QStringLiteral("Gone"),
               .informativeText = {},
               .buttons = {{.text = QStringLiteral("OK")}}},
              [&](int button) { answer = button; });
    EXPECT_FALSE(answer);
    QPointer<QMessageBox> box = shownBox();
    ASSERT_TRUE(box);
    EXPECT_EQ(box->windowModality(), Qt::ApplicationModal);
    EXPECT_EQ(box->textFormat(), Qt::AutoText);
    buttonTitled(box, "OK")->click();
    EXPECT_EQ(answer, 0);
    EXPECT_TRUE(testsupport::waitFor([&] { return box.isNull(); }));
}

} // namespace
