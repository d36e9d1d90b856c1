#pragma once
// What a resource sample and an optical query take, from the states the subsystem registered, for a
// caller outside the pages' commands (the AI layer), which are handed the same states by the dispatcher.
#include "core/result.hpp"

namespace pathlyra::command {
class Handle;
}
namespace pathlyra::store {
struct DataStoreState;
}

namespace pathlyra::host {

struct ResourceMonitorState;
struct OpticalSettings;

struct ResourceSampling {
    ResourceMonitorState& monitor;
    store::DataStoreState& store;
};

struct OpticalQueryContext {
    store::DataStoreState& store;
    const OpticalSettings& settings;
};

// Each fails with "state Name is not registered" while a state is missing (the store before it opened).
// A context holds references: the registry keeps every state until the core has shut down.
Result<ResourceSampling> resource_sampling(const command::Handle& handle);
Result<OpticalQueryContext> optical_query_context(const command::Handle& handle);

}  // namespace pathlyra::host
