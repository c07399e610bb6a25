/*
 * Ties a bare widget to a window model and checks that title, file path, modified mark and frame
 * follow. The `[*]` in the titles is where Qt shows the modified mark.
 */
#include "Kestrum/Window/WindowPresentation.h"

#include "Kestrum/Model/WindowModel.h"

#include <QWidget>

#include <gtest/gtest.h>

namespace {

TEST(WindowPresentation, TitleEditedMarkAndFrame) {
    QWidget window;
    WindowModel model;
    presentWindowModel(window, model);
    EXPECT_EQ(window.windowTitle(), "Kestrum[*]");
    EXPECT_TRUE(window.windowFilePath().isEmpty());

    model.setDocumentURL(QUrl::fromLocalFile("/tmp/data.json"));
    model.updateWindowTitle();
    EXPECT_EQ(window.windowTitle(), "data.json[*]");

    model.markProjectDirty(); // no project: nothing
    EXPECT_FALSE(model.isProjectDirty());
    EXPECT_FALSE(window.isWindowModified());

    model.setProjectURL(QUrl::fromLocalFile("/tmp/work.Kestrum"));
    model.updateWindowTitle();
    EXPECT_EQ(window.windowTitle(), "work.Kestrum[*]");
    EXPECT_EQ(window.windowFilePath(), "/tmp/work.Kestrum");
    model.markProjectDirty();
    // Marking a project that is already dirty has to leave it dirty, not toggle it.
    model.markProjectDirty();
    EXPECT_TRUE(model.isProjectDirty());
    EXPECT_TRUE(window.isWindowModified());

    window.setGeometry(40, 50, 600, 400);
    EXPECT_EQ(model.windowFrame(), QRectF(window.geometry()));
}

TEST(WindowPresentation, GoneWindowHasNoFrame) {
    WindowModel model;
    {
        // The inner scope destroys the window before the model, which must then report no frame
        // instead of reaching into a deleted widget.
        QWidget window;
        presentWindowModel(window, model);
        EXPECT_TRUE(model.windowFrame());
    }
    EXPECT_FALSE(model.windowFrame());
}

} // namespace
