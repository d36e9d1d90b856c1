#include "ai/install.hpp"

#include "access/login_state.hpp"
#include "ai/ai_secrets_state.hpp"
#include "ai/ai_settings.hpp"
#include "ai/temp_token.hpp"
#include "command/declare.hpp"
#include "store/data_store_state.hpp"

namespace pathlyra::ai {

void install(command::Registry& registry, const command::Setup& setup) {
    using namespace command;
    using enum command::Mode;
    registry.states().add(std::make_shared<AiSecretsState>());
    auto services = std::make_shared<const AiServiceSettings>(ai_service_settings(setup));

    add(registry, "ai_load_settings", async, state<store::DataStoreState>("store"),
        state<AiSecretsState>("creds"), [](store::DataStoreState& store, AiSecretsState& creds) {
            return Result<ValueForm<AiSettings>>(ValueForm<AiSettings>{load_ai_settings(store, creds)});
        });
    add(registry, "ai_save_settings", async, state<store::DataStoreState>("store"),
        state<AiSecretsState>("creds"), arg<std::string>("settings"),
        [](store::DataStoreState& store, AiSecretsState& creds, const std::string& settings) {
            return save_ai_settings(store, creds, settings);
        });
    add(registry, "ai_is_configured", async, state<AiSecretsState>("creds"),
        [](AiSecretsState& creds) { return Result<bool>(credentials_configured(creds)); });
    add(registry, "ai_get_api_base_url", sync, [services] { return services->gateway_base_url; });
    // The key is issued in the name of the operator the core let in, never of a name the page supplies.
    add(registry, "ai_fetch_temp_token", async, state<access::LoginState>("login"),
        arg<std::string>("username"),
        [services](access::LoginState& login, const std::string& username) -> Result<records::TokenResponse> {
            auto held = login.valid_login();
            if (!held) return fail(std::string(access::kNotLoggedInText));
            if (username != held->operatorId) return fail(std::string(kOtherOperatorText));
            return fetch_temp_token(*services, held->operatorId);
        });
}

}  // namespace pathlyra::ai
