/*
 * Reads the deployment's DNS setting once, at install time, and builds from it a single
 * environment that both commands share. Listing and applying therefore work with the same
 * resolvers, and a later change of the setting does not reach them.
 */
#include "repair/install.hpp"

#include "command/declare.hpp"
#include "core/log.hpp"
#include "core/net/ip_address.hpp"
#include "core/text/excerpt.hpp"

namespace pathlyra::repair {

namespace {

bool is_ipv4(const std::string& text) {
    return IpAddress::parse_v4(text).has_value();
}

}  // namespace

// All or nothing: one IPv4 address alone, or an IPv4 address beside an IPv6 one, gives none.
std::optional<PublicResolvers> public_resolvers_from_setting(const json::Json* value) {
    if (!value || !value->is_array() || value->size() != 2) return std::nullopt;
    for (const auto& entry : *value)
        if (!entry.is_string() || !is_ipv4(entry.get<std::string>())) return std::nullopt;
    return PublicResolvers{(*value)[0].get<std::string>(), (*value)[1].get<std::string>()};
}

void install(command::Registry& registry, const command::Setup& setup) {
    auto resolvers = public_resolvers_from_setting(setup.setting(kPublicDnsSetting));
    // An absent setting stays silent; only one that is present but unusable is warned about.
    if (!resolvers && setup.setting(kPublicDnsSetting))
        log::warn("setting {} left unused: it must be an array of two IPv4 addresses", kPublicDnsSetting);
    install(registry, std::make_shared<const FixEnvironment>(system_fix_environment(std::move(resolvers))));
}

void install(command::Registry& registry, std::shared_ptr<const FixEnvironment> environment) {
    using namespace command;
    using enum command::Mode;
    // The state is the same object the handlers read. It may have been created const, so the cast
    // gives no right to modify it.
    registry.states().add(std::const_pointer_cast<FixEnvironment>(environment));
    add(registry, "list_fix_actions", sync, arg<std::optional<std::vector<std::string>>>("findingIds"),
        [environment](const std::optional<std::vector<std::string>>& finding_ids) {
            return Result<std::vector<FixAction>>(select_fix_actions(finding_ids, environment->resolvers));
        });
    // Programs that change the network may take a while: they run on the long lane, never ahead of a stop.
    add(registry, "apply_fix_action", sync_long, arg<std::string>("actionId"),
        arg<std::optional<bool>>("dryRun"),
        [environment](const std::string& action_id, std::optional<bool> dry_run) {
            // Without dryRun the action is really carried out.
            auto result = execute_fix_action(*environment, action_id, dry_run.value_or(false));
            // This tests the Result, not the success field inside it.
            if (result)
                log::info("fix action {} done", action_id);
            else
                log::info("fix action {} failed: {}", text::echo_prefix(action_id), result.error());
            return result;
        });
}

}  // namespace pathlyra::repair
