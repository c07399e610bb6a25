/*
 * Checks the two palette contents, one for jq options and one for the jq command, which follow
 * whichever window is key. A KeyWindowTracker supplies the current model; the view shows that
 * model's content or a placeholder and sends its title to a callback. Behaviour common to both
 * views is written once as typed tests, with a small traits struct for each view. The options
 * palette is also checked for how often it posts its shared command, alone and beside an open
 * popover on the same model.
 */
#include "Kestrum/Model/AppCommands.h"
#include "Kestrum/Model/KeyWindowTracker.h"
#include "Kestrum/Model/WindowModel.h"
#include "Kestrum/Panels/CommandPanelView.h"
#include "Kestrum/Panels/CommandPopover.h"
#include "Kestrum/Panels/OptionsPanelView.h"
#include "Kestrum/Panels/OptionsPopover.h"

#include <gtest/gtest.h>

#include <QAbstractButton>
#include <QCheckBox>
#include <QClipboard>
#include <QGuiApplication>
#include <QLabel>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QSignalSpy>
#include <QTest>
#include <QToolButton>

#include <memory>

namespace {

// Clicks near the leading edge, where a check box has its indicator.
void click(QAbstractButton* button) {
    QTest::mouseClick(button, Qt::LeftButton, {}, QPoint(6, button->height() / 2));
}

QUrl fileURL(const char* path) {
    return QUrl::fromLocalFile(QString::fromUtf8(path));
}

// The tracker holds the model and its id separately, so both are set together here; a null model
// clears both.
void makeKey(KeyWindowTracker& tracker, WindowModel* model) {
    tracker.setKeyModel(model);
    tracker.setKeyModelID(model ? std::optional<QUuid>(model->id()) : std::nullopt);
}

// Each palette content is tested the same way: its base title, and where it shows the model.
template <typename View> struct PaletteKind;
// The form can be absent when there is no key window, so both accessors test it before use.
template <> struct PaletteKind<OptionsPanelView> {
    static constexpr const char* base = "jq Options";
    static WindowModel* shownModel(const OptionsPanelView& view) {
        return view.form() ? view.form()->model() : nullptr;
    }
    static bool showsContent(const OptionsPanelView& view) { return view.form() && view.form()->isVisible(); }
};
// Here the command widget is used without a null check: it is there even without a key window, and
// its model is what becomes null.
template <> struct PaletteKind<CommandPanelView> {
    static constexpr const char* base = "jq Command";
    static WindowModel* shownModel(const CommandPanelView& view) { return view.command()->model(); }
    static bool showsContent(const CommandPanelView& view) { return view.command()->isVisible(); }
};

// Records each title the view reports, in order, so tests can spot a repeated title as well as a
// wrong one. The callback captures the fixture, so a view must not outlive it; the tests keep
// theirs in a local variable.
template <typename View> class PaletteContentTest : public testing::Test {
protected:
    using Kind = PaletteKind<View>;
    QString base() const { return QString::fromUtf8(Kind::base); }

    KeyWindowTracker tracker;
    QStringList titles;
    std::unique_ptr<View> makeView() {
        return std::make_unique<View>([this](const QString& title) { titles.append(title); }, tracker);
    }
};

using PaletteViews = testing::Types<OptionsPanelView, CommandPanelView>;
// Every TYPED_TEST below runs once for each view type. The base class depends on that type, which
// is why inherited members are reached through this->.
TYPED_TEST_SUITE(PaletteContentTest, PaletteViews);

TYPED_TEST(PaletteContentTest, WithoutADocumentShowsThePlaceholder) {
    auto view = this->makeView();
    EXPECT_TRUE(this->titles.isEmpty()); // delivered when first shown
    view->show();
    EXPECT_EQ(this->titles, QStringList{this->base()});
    EXPECT_TRUE(view->placeholder()->isVisible());
    // The view's type is a template parameter here, so the template keyword is needed for
    // findChild<QLabel*> to parse.
    EXPECT_EQ(view->placeholder()->template findChild<QLabel*>("noDocumentLabel")->text(), "No document");
    EXPECT_FALSE(TestFixture::Kind::showsContent(*view));
}

// The first model is key before the view exists, so the view has to pick up the current state and
// not just later changes.
TYPED_TEST(PaletteContentTest, FollowsTheKeyWindowAndNamesItsDocument) {
    WindowModel first;
    first.setDocumentURL(fileURL("/some/folder/orders.json"));
    WindowModel second;
    makeKey(this->tracker, &first);
    auto view = this->makeView();
    view->show();
    EXPECT_EQ(TestFixture::Kind::shownModel(*view), &first);
    EXPECT_TRUE(TestFixture::Kind::showsContent(*view));
    EXPECT_EQ(view->title(), this->base() + " — orders.json");
    // Exactly one title is expected: the plain one must not be sent first and then corrected.
    EXPECT_EQ(this->titles, QStringList{this->base() + " — orders.json"});

    makeKey(this->tracker, &second);
    EXPECT_EQ(TestFixture::Kind::shownModel(*view), &second);
    // The second model has no document, so the title falls back to the base text.
    EXPECT_EQ(this->titles.last(), this->base());

    // The same window becoming key again changes nothing.
    makeKey(this->tracker, &second);
    EXPECT_EQ(this->titles.size(), 2);

    makeKey(this->tracker, nullptr);
    EXPECT_TRUE(view->placeholder()->isVisible());
    // Going from a window without a document to no window leaves the text the same, and an
    // unchanged title is not sent again.
    EXPECT_EQ(this->titles.size(), 2); // still the plain title
}

// Five steps give four titles: plain on show, first.json, nothing for the repeated URL,
// second.json, and plain again when the URL is cleared.
TYPED_TEST(PaletteContentTest, TheTitleFollowsTheKeyWindowsDocumentLocation) {
    WindowModel model;
    makeKey(this->tracker, &model);
    auto view = this->makeView();
    view->show();
    model.setDocumentURL(fileURL("/tmp/a/first.json"));
    model.setDocumentURL(fileURL("/tmp/a/first.json"));
    model.setDocumentURL(fileURL("/tmp/b/second.json"));
    model.setDocumentURL(std::nullopt);
    EXPECT_EQ(this->titles, (QStringList{this->base(), this->base() + " — first.json",
                                         this->base() + " — second.json", this->base()}));

    // A window that is no longer key does not retitle the palette.
    WindowModel other;
    makeKey(this->tracker, &other);
    // Counted after the switch, so that only a title caused by the old window's model could raise
    // it.
    const qsizetype count = this->titles.size();
    model.setDocumentURL(fileURL("/tmp/c/third.json"));
    EXPECT_EQ(this->titles.size(), count);
}

TYPED_TEST(PaletteContentTest, TheKeyWindowClosingTurnsToThePlaceholder) {
    // Held by pointer so that it can be destroyed while the view is still showing it.
    auto model = std::make_unique<WindowModel>();
    model->setDocumentURL(fileURL("/x/orders.json"));
    makeKey(this->tracker, model.get());
    auto view = this->makeView();
    view->show();
    // The tracker is not told, so the view has to notice the destruction by itself and must not
    // keep a dangling pointer.
    model.reset();
    QCoreApplication::processEvents();
    EXPECT_TRUE(view->placeholder()->isVisible());
    EXPECT_EQ(TestFixture::Kind::shownModel(*view), nullptr);
    EXPECT_EQ(this->titles.last(), this->base());
}

class OptionsPaletteTest : public testing::Test {
protected:
    KeyWindowTracker tracker;
    // The command object is shared by the whole process, but a new spy for each test starts its
    // count at zero.
    QSignalSpy posts{&AppCommands::shared(), &AppCommands::optionsChangedInPanel};
    WindowModel model;
};

// The palette reports option changes as a posted command instead of through a callback. A click
// and a write by other code each post once; adding a variable changes the model without posting.
TEST_F(OptionsPaletteTest, OptionChangesPostTheCommandAndVariableEditsDoNot) {
    makeKey(tracker, &model);
    OptionsPanelView view({}, tracker);
    view.show();
    // Asserted because the rest of the test uses the form through this pointer.
    ASSERT_NE(view.form(), nullptr);
    EXPECT_EQ(posts.count(), 0);

    click(view.form()->sortKeysCheckBox());
    EXPECT_TRUE(model.sortKeys());
    EXPECT_EQ(posts.count(), 1);
    model.setIsRaw(true); // another writer
    EXPECT_EQ(posts.count(), 2);
    QTest::mouseClick(view.form()->addVariableButton(), Qt::LeftButton);
    EXPECT_EQ(model.variables().size(), 1);
    EXPECT_EQ(posts.count(), 2);
}

// The two models differ in compact and input mode, so switching windows flips controls in the
// form. Those flips come from the switch and not from a change to either model, so nothing may be
// posted.
TEST_F(OptionsPaletteTest, FollowingAnotherWindowPostsNothing) {
    WindowModel other;
    other.setIsCompact(true);
    other.setInputMode(InputMode::nullInput);
    makeKey(tracker, &model);
    OptionsPanelView view({}, tracker);
    view.show();
    makeKey(tracker, &other);
    EXPECT_TRUE(view.form()->compactCheckBox()->isChecked());
    makeKey(tracker, &model);
    EXPECT_FALSE(view.form()->compactCheckBox()->isChecked());
    QCoreApplication::processEvents();
    EXPECT_EQ(posts.count(), 0);

    // Only the form of the key window reacts: the one it replaced is gone.
    other.setSortKeys(true);
    EXPECT_EQ(posts.count(), 0);
}

// The popover and the palette both watch one model, and each would normally report its changes.
// Only one of them may do so, or the work would run twice.
TEST_F(OptionsPaletteTest, AChangeShownByThePopoverAndThePaletteRunsOnce) {
    int popoverRuns = 0;
    makeKey(tracker, &model);
    OptionsPopover popover(
        &model, [&] { ++popoverRuns; }, false);
    popover.show();
    OptionsPanelView view({}, tracker);
    view.show();

    // Adds both routes together, because the test does not care which of the two reports a change,
    // just that the total rises by one.
    const auto runs = [&] { return popoverRuns + posts.count(); };
    click(popover.compactCheckBox());
    EXPECT_EQ(runs(), 1);
    click(view.form()->rawCheckBox());
    EXPECT_EQ(runs(), 2);
    model.setInputMode(InputMode::raw);
    EXPECT_EQ(runs(), 3);

    // With the popover closed the palette alone reports the change.
    popover.hide();
    click(view.form()->sortKeysCheckBox());
    EXPECT_EQ(runs(), 4);
    // The popover was hidden for the last click, so at least that run must have come through the
    // palette.
    EXPECT_GE(posts.count(), 1);
}

TEST(CommandPaletteTest, ShowsTheKeyWindowsCommandAndCopiesIt) {
    KeyWindowTracker tracker;
    WindowModel model;
    model.setFilterText(".users");
    makeKey(tracker, &model);
    CommandPanelView view({}, tracker);
    view.show();
    EXPECT_EQ(view.command()->commandBox()->toPlainText(), "jq '.users' <input.json>");
    model.setFilterText(".users[0]");
    // The box follows the filter without the palette being shown again.
    EXPECT_EQ(view.command()->commandBox()->toPlainText(), "jq '.users[0]' <input.json>");

    QTest::mouseClick(view.command()->copyButton(), Qt::LeftButton);
    EXPECT_EQ(QGuiApplication::clipboard()->text(), "jq '.users[0]' <input.json>");
    // The button's own label confirms the copy.
    EXPECT_EQ(view.command()->copyButton()->text(), "Copied");
}

} // namespace
