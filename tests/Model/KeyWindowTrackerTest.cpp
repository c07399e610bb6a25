/*
 * Checks the record of which window is the key one, and how commands sent to all windows use it.
 * The tracker holds the model and its id separately, and both are set by the caller. Every window
 * hears a command and acts only if isKey() confirms its own id.
 */
#include "Kestrum/Model/KeyWindowTracker.h"
#include "Kestrum/Model/AppCommands.h"
#include "Kestrum/Model/WindowModel.h"

#include <QSignalSpy>

#include <gtest/gtest.h>

namespace {

TEST(KeyWindowTracker, TracksTheKeyModelWeakly) {
    KeyWindowTracker tracker;
    EXPECT_FALSE(tracker.keyModel());
    EXPECT_FALSE(tracker.keyModelID());
    QSignalSpy modelSpy(&tracker, &KeyWindowTracker::keyModelChanged);
    QSignalSpy idSpy(&tracker, &KeyWindowTracker::keyModelIDChanged);

    auto* model = new WindowModel;
    const QUuid id = model->id();
    tracker.setKeyModel(model);
    tracker.setKeyModelID(id);
    tracker.setKeyModel(model);
    tracker.setKeyModelID(id); // same id: no notice
    // Setting the same model again is announced again, unlike setting the same id.
    EXPECT_EQ(modelSpy.count(), 2);
    EXPECT_EQ(idSpy.count(), 1);
    EXPECT_TRUE(tracker.isKey(id));
    EXPECT_FALSE(tracker.isKey(QUuid::createUuid()));

    delete model;
    EXPECT_FALSE(tracker.keyModel());
    // So the id can outlive the model, and code that needs the model must check keyModel() itself.
    EXPECT_EQ(tracker.keyModelID(), id); // kept until the manager clears it

    tracker.setKeyModel(nullptr);
    tracker.setKeyModelID(std::nullopt);
    EXPECT_FALSE(tracker.isKey(id));
    tracker.setKeyModelID(std::nullopt);
    // One notice for setting the id and one for clearing it; clearing it again adds none.
    EXPECT_EQ(idSpy.count(), 2);
}

TEST(AppCommands, OnlyTheKeyWindowActsOnACommand) {
    KeyWindowTracker& tracker = KeyWindowTracker::shared();
    WindowModel a;
    WindowModel b;
    for (WindowModel* model : {&a, &b}) {
        // The model is the context object, so the connection ends with it. The sender is shared
        // and outlives both local models.
        QObject::connect(&AppCommands::shared(), &AppCommands::clearInput, model, [model, &tracker] {
            if (tracker.isKey(model->id()))
                model->setJsonInput(QString());
        });
    }
    tracker.setKeyModel(&b);
    tracker.setKeyModelID(b.id());
    emit AppCommands::shared().clearInput();
    EXPECT_EQ(a.jsonInput(), WindowModel::sampleDocument());
    EXPECT_EQ(b.jsonInput(), "");

    tracker.setKeyModel(nullptr);
    tracker.setKeyModelID(std::nullopt);
    a.setJsonInput(QStringLiteral("1"));
    emit AppCommands::shared().clearInput();
    // With no key window the command reaches both models and changes neither.
    EXPECT_EQ(a.jsonInput(), "1");
}

} // namespace
