#include "ai/install.hpp"

#include "ai/ai_secrets_state.hpp"

namespace pathlyra::ai {

void install(command::Registry& registry, const command::Setup&) {
    registry.states().add(std::make_shared<AiSecretsState>());
}

}  // namespace pathlyra::ai
