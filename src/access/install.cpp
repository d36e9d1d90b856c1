/*
 * Builds the login state from the program's setup and registers the commands that work on it. The
 * state is added to the registry first, and the handlers then receive it under the name "login",
 * so they share one held login and one secret box. The handlers are thin: the rules on validity,
 * renewal and ending lie in LoginState.
 */
#include "access/install.hpp"

#include "access/login_state.hpp"
#include "access/private_files.hpp"
#include "command/declare.hpp"
#include "core/log.hpp"

namespace pathlyra::access {

void install(command::Registry& registry, const command::Setup& setup) {
    using namespace command;
    using enum command::Mode;
    auto folder = setup.config_folder.empty() ? default_config_folder() : setup.config_folder;
    auto configured = operator_from_setting(setup.setting(kOperatorSetting));
    // An unusable setting does not stop the start. The failed result is passed on to the state,
    // whose verify refuses logins as long as no usable operator has been read.
    if (!configured) log::error("the operator setting is unusable: {}", configured.error());
    // The state keeps a pointer to the clock, so the setup's clock must outlive it.
    registry.states().add(std::make_shared<LoginState>(std::move(configured), std::move(folder), *setup.clock,
                                                       setup.settings_file));
    registry.declare_error_kind(ErrorKind::login_expired);

    // The password derivation takes a noticeable time, so the check never runs on the window's thread.
    add(registry, "verify_login", async, state<LoginState>("login"), arg<std::string>("username"),
        arg<std::string>("password"), arg<std::optional<bool>>("remember"),
        [](LoginState& login, const std::string& username, const std::string& password,
           std::optional<bool> remember) {
            // An omitted "remember" counts as false and gives the shorter lifetime.
            return login.verify(username, password, remember.value_or(false));
        });
    // Asking for the status can change it: a login found expired is ended and its record removed.
    add(registry, "get_login_status", async, state<LoginState>("login"),
        [](LoginState& login) { return Result<LoginStatus>(login.status()); });
    // The login page's attempt that failed after the pair was let in: what its verify did is taken back.
    add(registry, "withdraw_login", async, state<LoginState>("login"), [](LoginState& login) {
        login.withdraw();
        return Status{};
    });
    add(registry, "log_out", async, state<LoginState>("login"), [](LoginState& login) {
        login.end();
        return Status{};
    });
    add(registry, "protect_secret", async, state<LoginState>("login"), arg<std::string>("value"),
        [](LoginState& login, const std::string& value) {
            // Protecting a value needs no login, while turning it back into plain text below does.
            return login.secrets().protect(value, Purpose::secret);
        });
    add(registry, "unprotect_secret", async, state<LoginState>("login"), arg<std::string>("protectedValue"),
        [](LoginState& login, const std::string& protected_value) -> Kinded<std::string> {
            if (!login.valid_login()) return not_logged_in();
            auto value = login.secrets().unprotect(protected_value, Purpose::secret);
            // The plain value is made known to the log before it is returned to the caller.
            if (value) log::add_secret(*value);
            return value;
        });
}

}  // namespace pathlyra::access
