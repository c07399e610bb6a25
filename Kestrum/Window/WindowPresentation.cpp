/*
 * Binds a window to its model both ways: the title and edited mark follow the model's signals, and
 * the model can ask for the window's geometry.
 */
#include "Kestrum/Window/WindowPresentation.h"

#include "Kestrum/Model/WindowModel.h"

#include <QPointer>
#include <QWidget>

namespace {

void applyTitle(QWidget& window, const WindowModel& model) {
    window.setWindowFilePath(model.representedFilePath());
    // "[*]" is where the window shows its edited mark.
    window.setWindowTitle(model.windowTitle() + QStringLiteral("[*]"));
    window.setWindowModified(model.isProjectDirty());
}

} // namespace

void presentWindowModel(QWidget& window, WindowModel& model) {
    // The model keeps this function and may outlive the window, so it holds a guarded pointer and
    // answers with nothing once the window is gone.
    model.setWindowFrameSource([window = QPointer<QWidget>(&window)]() -> std::optional<QRectF> {
        if (!window)
            return std::nullopt;
        return QRectF(window->geometry());
    });
    QObject::connect(&model, &WindowModel::windowTitleChanged, &window,
                     [&window, &model] { applyTitle(window, model); });
    QObject::connect(&model, &WindowModel::projectDirtyChanged, &window,
                     [&window, &model] { window.setWindowModified(model.isProjectDirty()); });
    applyTitle(window, model);
}
