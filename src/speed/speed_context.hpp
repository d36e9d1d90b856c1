#pragma once
// Built in one place for the start command and the AI layer, so that either's run supersedes the other's.
#include "core/result.hpp"

namespace pathlyra::command {
class Handle;
}

namespace pathlyra::speed {

struct SpeedTestContext;

// The registered state with the deployment's server and the environment's clock and windows, or the first
// state missing (the store before it opened).
Result<SpeedTestContext> speed_test_context(const command::Handle& handle);

}  // namespace pathlyra::speed
