/*
 * Keeps scheduled work in a list instead of starting a timer, so a test can read the requested
 * delays through pending() and run the work through fire().
 */
#pragma once

#include "Groundwork/DelayScheduler.h"

#include <memory>
#include <vector>

// Delays that fire only when the test says so.
class ManualScheduler final : public DelayScheduler {
public:
    struct Item {
        int delayMs;
        std::function<void()> work;
        bool cancelled = false;
    };
    Cancel schedule(int delayMs, std::function<void()> work) override {
        items.push_back(std::make_shared<Item>(Item{delayMs, std::move(work)}));
        // The callback shares ownership of the item, so cancelling stays valid even after the
        // scheduler is gone.
        return [item = items.back()] { item->cancelled = true; };
    }
    std::vector<std::shared_ptr<Item>> pending() const {
        std::vector<std::shared_ptr<Item>> out;
        for (const auto& item : items)
            if (!item->cancelled)
                out.push_back(item);
        return out;
    }
    void fire() {
        // pending() returns a copy, so work that schedules again can grow items during this loop;
        // the new item waits for the next fire().
        for (const auto& item : pending()) {
            item->cancelled = true;
            item->work();
        }
    }
    std::vector<std::shared_ptr<Item>> items;
};
