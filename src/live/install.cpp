#include "live/install.hpp"

#include "live/live_stream_state.hpp"

namespace pathlyra::live {

void install(command::Registry& registry, const command::Setup&) {
    registry.states().add(std::make_shared<LiveStreamState>());
}

}  // namespace pathlyra::live
