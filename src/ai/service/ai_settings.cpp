/*
 * Splits one settings document between two homes: the address and key go to a locked pair in
 * memory, the model and the tuning values to a row in the store. A save checks the whole document
 * first, then updates memory, then replaces the row; a load lays the row over the defaults and
 * fills in the credentials from memory. The login gate works on the same pair: it clears the key
 * when a login ends, or when a command arrives without a live one.
 */
#include "ai/service/ai_settings.hpp"

#include <fmt/format.h>

#include <array>

#include "core/json/json.hpp"
#include "core/log.hpp"
#include "core/text/utf8.hpp"
#include "core/text/white_space.hpp"
#include "store/history_fault.hpp"
#include "store/settings.hpp"

namespace pathlyra::ai {
namespace {

// What the launch, the login and a key refresh send: the address, the key and the built-in model.
constexpr std::array<std::string_view, 3> kHandOverKeys = {"apiUrl", "apiKey", "model"};

// A missing member and one of another type give the same empty result. A number sent as "apiKey"
// therefore leaves the held key as it is instead of clearing it.
std::optional<std::string> text_member(const json::Json& object, std::string_view key) {
    auto it = object.find(key);
    if (it == object.end() || !it->is_string()) return std::nullopt;
    return it->get<std::string>();
}

bool is_hand_over_key(std::string_view key) {
    return std::ranges::find(kHandOverKeys, key) != kHandOverKeys.end();
}

// An echoed key is outside input: at most 32 bytes of it, cut between characters.
std::string short_key(std::string_view key) {
    constexpr std::size_t kMaxBytes = 32;
    if (key.size() <= kMaxBytes) return std::string(key);
    std::size_t end = 0;
    while (end < key.size()) {
        // The minimum of 1 keeps the loop moving if the decoder reports no length. With eleven
        // characters of 3 bytes each (33 bytes), ten fit in 30 bytes and the next would reach 33,
        // so the cut falls at 30.
        std::size_t length = std::max<std::size_t>(text::decode_utf8_at(key, end).length, 1);
        if (end + length > kMaxBytes) break;
        end += length;
    }
    return std::string(key.substr(0, end)) + "…";
}

// Each tuning value as the load reads it, so that nothing stored fails there.
Status check_tuning_value(std::string_view key, const json::Json& value) {
    // The value is tried inside a full document of defaults, so a failed read can only come from
    // the value under test. The same document serves as the list of known keys.
    json::Json merged = json::to_value(AiSettings{});
    auto known = merged.find(key);
    if (known == merged.end()) return fail(fmt::format(fmt::runtime(kUnknownSettingText), short_key(key)));
    *known = value;
    if (json::from_value<AiSettings>(merged)) return {};
    // Of the keys that check_settings passes on, only "temperature" is not a whole-number count,
    // so two messages cover every case.
    if (key == "temperature") return fail(std::string(kTemperatureNotNumberText));
    return fail(fmt::format(fmt::runtime(kCountNotIntegerText), key));
}

// The model of the stored row, when it holds one as text.
std::optional<std::string> saved_model(store::DataStoreState& store) {
    auto stored = store::load_ai_settings_row(store);
    if (!stored || !stored->is_object()) return std::nullopt;
    return text_member(*stored, "model");
}

// The stored document over the defaults, with the address and key held in memory.
AiSettings settings_over_defaults(const json::Json& stored, AiSecretsState& secrets) {
    AiSettings settings;
    if (stored.is_object()) {
        json::Json merged = json::to_value(AiSettings{});
        for (const auto& [key, value] : stored.items()) merged[key] = value;
        if (auto read = json::from_value<AiSettings>(merged)) settings = std::move(*read);
    }
    // The view points into settings.model, so the next line builds a new string from it before the
    // assignment replaces that text.
    std::string_view model = text::trim(settings.model);
    settings.model = std::string(model.empty() ? kDefaultAiModel : model);
    AiCredentials credentials = snapshot_credentials(secrets);
    settings.apiUrl = std::move(credentials.api_base_url);
    settings.apiKey = std::move(credentials.api_key);
    return settings;
}

Status check_settings(const json::Json& settings) {
    if (!settings.is_object()) return fail(std::string(kSettingsNotObjectText));
    for (const auto& [key, value] : settings.items()) {
        // The three hand-over keys are not checked for their type. Later steps read them through
        // text_member, which ignores a value that is not text.
        if (is_hand_over_key(key)) continue;
        if (auto checked = check_tuning_value(key, value); !checked) return checked;
    }
    return {};
}

}  // namespace

// The lock guards whole-text assignments only, which leave no half-made set behind an exception, so a
// poisoned lock is used as it is.
AiCredentials snapshot_credentials(AiSecretsState& secrets) {
    // The copy is made while the temporary lock is still held, so the address and key come from
    // the same update.
    return *secrets.credentials.lock_ignoring_poison();
}

void update_credentials(AiSecretsState& secrets, const CredentialUpdate& update) {
    auto credentials = secrets.credentials.lock_ignoring_poison();
    if (update.api_base_url) credentials->api_base_url = std::string(text::trim(*update.api_base_url));
    if (update.api_key) {
        credentials->api_key = std::string(text::trim(*update.api_key));
        // This runs under the lock, so no reader can take the new key before the log has been told
        // of it. It gets the trimmed form, which is the one requests send.
        log::add_secret(credentials->api_key);
    }
}

void forget_key(AiSecretsState& secrets) {
    secrets.credentials.lock_ignoring_poison()->api_key.clear();
}

bool needs_login(std::string_view command) {
    // The underscore after "stop" is part of the test: a name like "ai_stop_chat" needs no login,
    // while plain "ai_stop" still does because it starts with "ai_".
    bool stop = command.starts_with("stop_") || command.find("_stop_") != std::string_view::npos;
    return !stop &&
           (command.starts_with("ai_") || command == "list_fix_actions" || command == "apply_fix_action");
}

Kinded<command::Admission> require_login(const command::StateRegistry& states) {
    auto login = states.find<access::LoginState>();
    auto secrets = states.find<AiSecretsState>();
    if (login && secrets) {
        // The listener holds the secrets alive, which live as long as the login state does anyway.
        std::call_once(secrets->follows_login,
                       [&] { login->on_end([secrets = secrets.get()] { forget_key(*secrets); }); });
    }
    if (auto ticket = login ? login->ticket() : std::nullopt) {
        // The check is bound to the serial of this ticket and asks the login state again on each
        // call, so the answer can change while the command runs.
        auto holds = [login, serial = ticket->serial]() -> KindedStatus {
            if (login->holds(serial)) return {};
            return access::not_logged_in();
        };
        return command::Admission{std::move(holds), ticket->ended};
    }
    // This also covers a login that ended before the listener was registered.
    if (secrets) forget_key(*secrets);
    return access::not_logged_in();
}

bool credentials_configured(AiSecretsState& secrets) {
    AiCredentials credentials = snapshot_credentials(secrets);
    return !text::trim(credentials.api_base_url).empty() && !text::trim(credentials.api_key).empty();
}

Result<AiSettings> read_ai_settings(store::DataStoreState& store, AiSecretsState& secrets) {
    auto stored = store::load_ai_settings_row(store);
    if (!stored) return fail(store::unreadable_told_to_staff(store, stored.error()));
    return settings_over_defaults(*stored, secrets);
}

AiSettings load_ai_settings(store::DataStoreState& store, AiSecretsState& secrets) {
    auto stored = store::load_ai_settings_row(store);
    if (!stored) log::warn("AI settings not read, the defaults stand in: {}", stored.error());
    // After a failed read a null document is passed on. It is not an object, so the defaults stay
    // and the credentials from memory are still filled in.
    return settings_over_defaults(stored ? *stored : json::Json(), secrets);
}

Status save_ai_settings(store::DataStoreState& store, AiSecretsState& secrets,
                        std::string_view settings_json) {
    if (settings_json.size() > kMaxSettingsTextBytes)
        return fail(fmt::format(fmt::runtime(kSettingsTooLargeText), kMaxSettingsTextBytes));
    auto value = json::parse(settings_json);
    if (!value) return fail(value.error());
    // Nothing has changed up to here, so a refused document leaves memory and the row alone. The
    // credentials are taken before the row is written, so they stay updated even when the write
    // fails.
    if (auto checked = check_settings(*value); !checked) return checked;
    update_credentials(secrets,
                       CredentialUpdate{text_member(*value, "apiUrl"), text_member(*value, "apiKey")});
    // An empty object also counts as a hand-over, because the test holds for no members. It
    // returns early, so it cannot replace the saved row with an empty one.
    bool hand_over = std::ranges::all_of(value->items(),
                                         [](const auto& member) { return is_hand_over_key(member.key()); });
    // A hand-over names the built-in model whatever the user chose; the saved model stays.
    if (hand_over) return {};
    std::optional<std::string> model = text_member(*value, "model");
    // The row is replaced as a whole, so the earlier model has to be carried over by hand. A blank
    // text counts as given: the saved model is not looked up, and the new row holds none.
    if (!model) model = saved_model(store);
    json::Json row = std::move(*value);
    // Removing these keys keeps the address and key out of the store. From apiKey "k", model " m "
    // and maxTokens 100, the row keeps maxTokens 100 and model "m".
    for (std::string_view key : kHandOverKeys) row.erase(std::string(key));
    if (model && !text::trim(*model).empty()) row["model"] = std::string(text::trim(*model));
    return store::told_to_staff(store, store::save_ai_settings_row(store, json::dump(row)));
}

}  // namespace pathlyra::ai
