#pragma once

#include "Cinder/JQInput.h"
#include "Cinder/JQOptions.h"
#include "Cinder/JQOutcome.h"
#include "Cinder/JQRunHandle.h"

#include <concepts>

// An engine: a name and a synchronous run on the calling thread.
template <class E>
concept JQEngine = requires(const QString& filter, const JQInput& input, const JQOptions& options,
                            JQStartedCallback onStarted) {
    { E::engineName() } -> std::convertible_to<QString>;
    { E::run(filter, input, options, onStarted) } -> std::same_as<JQOutcome>;
};
