/*
 * Joins two sources into one AiSettings: credentials from the locked in-memory set and tuning from
 * the stored row. Loading lays the row over the defaults and then puts the credentials on top.
 * Saving goes the other way, updating memory first and then writing the row unless only
 * credentials were given.
 */
#include "ai/ai_settings.hpp"

#include <array>

#include "core/json/json.hpp"
#include "core/log.hpp"
#include "core/text/white_space.hpp"
#include "store/settings.hpp"

namespace pathlyra::ai {
namespace {

// Must name the same members that save_ai_settings reads into memory, or a hand-over would be
// taken for new tuning.
constexpr std::array<std::string_view, 3> kCredentialKeys = {"apiUrl", "apiKey", "model"};

// A member of another type counts as not given: {"apiKey": 5} leaves the held key as it is.
std::optional<std::string> text_member(const json::Json& object, std::string_view key) {
    auto it = object.find(key);
    if (it == object.end() || !it->is_string()) return std::nullopt;
    return it->get<std::string>();
}

}  // namespace

// The lock guards whole-text assignments only, which leave no half-made set behind an exception, so a
// poisoned lock is used as it is.
AiCredentials snapshot_credentials(AiSecretsState& secrets) {
    return *secrets.credentials.lock_ignoring_poison();
}

void update_credentials(AiSecretsState& secrets, const CredentialUpdate& update) {
    auto credentials = secrets.credentials.lock_ignoring_poison();
    if (update.api_base_url) credentials->api_base_url = std::string(text::trim(*update.api_base_url));
    if (update.api_key) {
        credentials->api_key = std::string(text::trim(*update.api_key));
        // Registered in its trimmed form, the one that is held and handed out.
        log::add_secret(credentials->api_key);
    }
    if (update.model) {
        std::string_view model = text::trim(*update.model);
        credentials->model = std::string(model.empty() ? kDefaultAiModel : model);
    }
}

bool credentials_configured(AiSecretsState& secrets) {
    // One snapshot serves both tests, so address and key come from the same set.
    AiCredentials credentials = snapshot_credentials(secrets);
    return !text::trim(credentials.api_base_url).empty() && !text::trim(credentials.api_key).empty();
}

AiSettings load_ai_settings(store::DataStoreState& store, AiSecretsState& secrets) {
    AiSettings settings;
    auto stored = store::load_ai_settings_row(store);
    if (stored && stored->is_object()) {
        // Starting from the defaults lets a partial row work: {"maxTokens": 100} gives 100 tokens
        // and still 5 tool rounds.
        json::Json merged = json::to_value(AiSettings{});
        for (const auto& [key, value] : stored->items()) merged[key] = value;
        // Converted as a whole, so one bad value drops the row's good ones too.
        if (auto read = json::from_value<AiSettings>(merged)) settings = std::move(*read);
    }
    AiCredentials credentials = snapshot_credentials(secrets);
    settings.apiUrl = std::move(credentials.api_base_url);
    settings.apiKey = std::move(credentials.api_key);
    settings.model = std::move(credentials.model);
    return settings;
}

Status save_ai_settings(store::DataStoreState& store, AiSecretsState& secrets,
                        std::string_view settings_json) {
    // Parsed before anything is touched, so text that is not JSON changes neither memory nor the
    // row.
    auto value = json::parse(settings_json);
    if (!value) return fail(value.error());
    bool hand_over = false;
    if (value->is_object()) {
        // Memory is updated before the row is written, so new credentials stay in force even if
        // the store then fails.
        update_credentials(secrets,
                           CredentialUpdate{text_member(*value, "apiUrl"), text_member(*value, "apiKey"),
                                            text_member(*value, "model")});
        // An empty object passes this test as well, so "{}" does not overwrite the row.
        hand_over = std::ranges::all_of(value->items(), [](const auto& member) {
            return std::ranges::find(kCredentialKeys, member.key()) != kCredentialKeys.end();
        });
    }
    if (hand_over) return {};
    return store::save_ai_settings_row(store, settings_json);
}

}  // namespace pathlyra::ai
