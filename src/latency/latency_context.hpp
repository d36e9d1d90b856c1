#pragma once
// Built in one place for the start command and the AI layer, so that either's run supersedes the other's.
#include "core/result.hpp"

namespace pathlyra::command {
class Handle;
}

namespace pathlyra::latency {

struct LatencyTestContext;

// The registered state, the store and the environment's clock, or the first state missing.
Result<LatencyTestContext> latency_test_context(const command::Handle& handle);

}  // namespace pathlyra::latency
