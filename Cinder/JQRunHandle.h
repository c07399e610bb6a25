#pragma once

#include <functional>
#include <memory>

// A started run. cancel() asks it to stop and returns at once; it may be called from any
// thread, any number of times, also after the run has ended.
class JQRunHandle {
public:
    virtual ~JQRunHandle() = default;
    virtual void cancel() = 0;
};

// Called on the run's own thread, at most once, as soon as the run can be cancelled.
using JQStartedCallback = std::function<void(std::shared_ptr<JQRunHandle>)>;

// An engine's own started callback that hands its handle on to `onStarted`; empty when
// `onStarted` is, so the engine makes no handle for nobody.
template <typename Handle>
std::function<void(std::shared_ptr<Handle>)> startedCallbackFor(const JQStartedCallback& onStarted) {
    if (!onStarted)
        return {};
    return [onStarted](std::shared_ptr<Handle> handle) { onStarted(std::move(handle)); };
}
