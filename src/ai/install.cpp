#include "ai/install.hpp"

#include "access/login_state.hpp"
#include "ai/chat/chat_turn.hpp"
#include "ai/diagnosis/install.hpp"
#include "ai/diagnosis/skills/skills.hpp"
#include "ai/service/ai_secrets_state.hpp"
#include "ai/service/ai_settings.hpp"
#include "ai/service/connection_check.hpp"
#include "ai/service/service_settings.hpp"
#include "ai/service/temp_token.hpp"
#include "ai/sessions/sessions.hpp"
#include "ai/summary/summary_command.hpp"
#include "command/declare.hpp"
#include "core/run_slot.hpp"
#include "store/ai_sessions.hpp"
#include "store/data_store_state.hpp"

namespace pathlyra::ai {

void install(command::Registry& registry, const command::Setup& setup) {
    install(registry, setup, ClientLimits{});
}

void install(command::Registry& registry, const command::Setup& setup, const ClientLimits& limits) {
    using namespace command;
    using enum command::Mode;
    using store::DataStoreState;
    registry.states().add(std::make_shared<AiSecretsState>());
    auto services = std::make_shared<AiServiceSettings>(ai_service_settings(setup));
    registry.states().add(services);

    // The key belongs to a login, and so does every AI command and fix action: each checks before anything
    // else that the login is live now, whatever the page last asked, and forgets the key once it is not;
    // what it started runs only while that same login holds.
    registry.gate(&needs_login,
                  AdmittingGate([](const Handle& handle) { return require_login(handle.states()); }));
    declare_service_error_kinds(registry);

    add(registry, "ai_load_settings", async, state<DataStoreState>("store"), state<AiSecretsState>("creds"),
        [](DataStoreState& store, AiSecretsState& creds) -> Result<ValueForm<AiSettings>> {
            auto settings = read_ai_settings(store, creds);
            if (!settings) return fail(settings.error());
            return ValueForm<AiSettings>{std::move(*settings)};
        });
    add(registry, "ai_save_settings", async, state<DataStoreState>("store"), state<AiSecretsState>("creds"),
        arg<std::string>("settings"),
        [](DataStoreState& store, AiSecretsState& creds, const std::string& settings) {
            return save_ai_settings(store, creds, settings);
        });
    add(registry, "ai_is_configured", async, state<AiSecretsState>("creds"),
        [](AiSecretsState& creds) { return Result<bool>(credentials_configured(creds)); });
    add(registry, "ai_get_api_base_url", sync, [services] { return services->gateway_base_url; });

    // Checks of the settings may go at once; the program's end cuts them short.
    auto checks = std::make_shared<RunSlot>();
    registry.add_run_slot(checks);
    add(registry, "ai_test_connection", async, state<DataStoreState>("store"), state<AiSecretsState>("creds"),
        [limits, checks](DataStoreState& store, AiSecretsState& creds) -> Kinded<std::string> {
            const RunSlot::Run check = checks->begin_alongside();
            return test_connection(load_ai_settings(store, creds), limits, check.stop_token());
        });
    add(registry, "ai_create_session", async, state<DataStoreState>("store"),
        arg<records::CreateSessionRequest>("request"), &create_ai_session);
    add(registry, "ai_get_session", async, state<DataStoreState>("store"), arg<std::string>("sessionId"),
        [](DataStoreState& store,
           const std::string& session_id) -> Result<ValueForm<records::AiSessionDetail>> {
            auto loaded = store::load_ai_session(store, session_id);
            if (!loaded) return fail(loaded.error());
            return ValueForm<records::AiSessionDetail>{std::move(*loaded)};
        });
    summary::install_summary(registry);
    add(registry, "ai_list_sessions", async, state<DataStoreState>("store"), arg<std::uint32_t>("limit"),
        arg<std::uint32_t>("offset"),
        [](DataStoreState& store, std::uint32_t limit,
           std::uint32_t offset) -> Result<ValueForm<std::vector<records::AiSessionDigest>>> {
            auto listed = store::list_ai_sessions(store, limit, offset);
            if (!listed) return fail(listed.error());
            return ValueForm<std::vector<records::AiSessionDigest>>{std::move(*listed)};
        });
    // The key is issued in the name of the operator the core let in, never of a name the page supplies,
    // and belongs to the login that asked: one that ended while the service answered gets no key.
    add(registry, "ai_fetch_temp_token", async, handle(), state<access::LoginState>("login"),
        arg<std::string>("username"),
        [services](const Handle& handle, access::LoginState& login,
                   const std::string& username) -> Kinded<records::TokenResponse> {
            auto held = login.valid_login();
            if (!held) return access::not_logged_in();
            if (username != held->operatorId) return fail(std::string(kOtherOperatorText));
            auto token = fetch_temp_token(*services, held->operatorId);
            if (auto admitted = handle.still_admitted(); !admitted) return fail(std::move(admitted.error()));
            return token;
        });
    install_chat_turn(registry, limits);
    // The route skills' descriptions name the deployment's default targets, which the route subsystem
    // registers; each plan and each run looks them up when it builds its skills.
    diagnosis::install_diagnosis(
        registry, limits, [&states = registry.states()] { return diagnosis::build_skill_registry(states); });
}

}  // namespace pathlyra::ai
