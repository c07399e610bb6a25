#include "Kestrum/App/WindowManager.h"
#include "Kestrum/Model/ProjectDocument.h"
#include "Kestrum/Model/SessionManager.h"
#include "Kestrum/Model/WindowModel.h"
#include "tests/App/AppTestSupport.h"
#include "tests/support/TestSupport.h"

#include <QApplication>
#include <QDir>
#include <QFileDialog>
#include <QLineEdit>
#include <QMessageBox>

#include <gtest/gtest.h>

// Save and Save As through the window manager's save panel and alerts.
namespace {

using namespace ProjectDocument;

using testsupport::testFolder;

QUrl packageUrl(const QString& name) {
    return QUrl::fromLocalFile(testFolder() + '/' + name);
}

TEST(ProjectSave, WithoutAPresenterSaveAsSavesNothing) {
    WindowModel model;
    ASSERT_EQ(presenter(), nullptr);
    EXPECT_FALSE(runProjectSavePanel(model));
    EXPECT_FALSE(model.projectURL());
}

TEST(ProjectSave, SaveAsCancelledChangesNothing) {
    WindowManager manager;
    WindowModel model;
    bool sawAlert = false;
    const apptest::ModalAnswerer answerer({[&](QWidget* dialog) {
        sawAlert = qobject_cast<QMessageBox*>(dialog) != nullptr;
        qobject_cast<QDialog*>(dialog)->reject();
    }});
    EXPECT_FALSE(saveWindowProject(model)); // no project yet: the panel
    EXPECT_FALSE(sawAlert);
    EXPECT_FALSE(model.projectURL());
    EXPECT_FALSE(model.isProjectDirty());
}

TEST(ProjectSave, SaveAsWritesAndBindsTheWindow) {
    WindowManager manager;
    WindowModel model;
    model.setDocumentURL(QUrl::fromLocalFile("/tmp/data.json"));
    QString proposed;
    QList<QUrl> recorded;
    setRecentDocumentRecorder([&](const QUrl& url) { recorded.append(url); });
    const apptest::ModalAnswerer answerer({[&](QWidget* dialog) {
        auto* panel = qobject_cast<QFileDialog*>(dialog);
        ASSERT_TRUE(panel);
        auto* nameField = panel->findChild<QLineEdit*>("fileNameEdit");
        ASSERT_TRUE(nameField);
        proposed = nameField->text();
        nameField->setText(testFolder() + "/Saved");
        QMetaObject::invokeMethod(panel, "accept");
    }});
    ASSERT_TRUE(runProjectSavePanel(model));
    setRecentDocumentRecorder({});
    EXPECT_EQ(proposed, "data.Kestrum");
    const QUrl expected = packageUrl("Saved.Kestrum");
    EXPECT_EQ(model.projectURL(), expected);
    EXPECT_EQ(recorded, QList<QUrl>{expected});
    EXPECT_FALSE(model.isProjectDirty());
    EXPECT_TRUE(SessionManager::shared().isSaveScheduled());
    EXPECT_TRUE(readProject(expected).state);
}

TEST(ProjectSave, SaveWritesInPlaceAndFallsBackToThePanel) {
    WindowManager manager;
    WindowModel model;
    model.setProjectURL(packageUrl("inplace.Kestrum"));
    model.markProjectDirty();
    ASSERT_TRUE(model.isProjectDirty());
    EXPECT_TRUE(saveWindowProject(model));
    EXPECT_FALSE(model.isProjectDirty());
    EXPECT_TRUE(readProject(packageUrl("inplace.Kestrum")).state);

    // A location that cannot be written asks for another one.
    model.setProjectURL(packageUrl("no/such/folder/p.Kestrum"));
    model.markProjectDirty();
    bool sawPanel = false;
    const apptest::ModalAnswerer answerer({[&](QWidget* dialog) {
        sawPanel = qobject_cast<QFileDialog*>(dialog) != nullptr;
        qobject_cast<QDialog*>(dialog)->reject();
    }});
    EXPECT_FALSE(saveWindowProject(model));
    EXPECT_TRUE(sawPanel);
    EXPECT_TRUE(model.isProjectDirty());
}

} // namespace
