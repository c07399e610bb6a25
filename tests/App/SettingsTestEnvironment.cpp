// The settings tests start probes of the system jq on a pool thread; the process waits for
// them before it ends, as the program does.
#include "Kestrum/App/GeneralSettingsView.h"

#include <gtest/gtest.h>

namespace {

struct ProbesFinish : testing::Environment {
    void TearDown() override { GeneralSettingsView::waitForProbes(); }
};

[[maybe_unused]] testing::Environment* const registered = testing::AddGlobalTestEnvironment(new ProbesFinish);

} // namespace
