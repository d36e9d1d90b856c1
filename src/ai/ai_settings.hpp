#pragma once
// The AI settings: the service's address, key and model held in memory only (AiSecretsState), and the
// request tuning stored in the history store's "ai_settings" row.
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <type_traits>

#include "ai/ai_secrets_state.hpp"
#include "core/json/record.hpp"
#include "core/result.hpp"
#include "store/data_store_state.hpp"

namespace pathlyra::ai {

struct AiSettings {
    std::string apiUrl;
    std::string apiKey;
    std::string model{kDefaultAiModel};
    float temperature = 0.7f;
    std::uint32_t maxTokens = 4096;
    std::uint32_t maxToolRounds = 5;
    std::uint32_t maxChatMessages = 20;
    bool operator==(const AiSettings&) const = default;
};

constexpr auto json_record(std::type_identity<AiSettings>) {
    using namespace pathlyra::json;
    using R = AiSettings;
    return record<R>("AiSettings", field("apiUrl", &R::apiUrl), field("apiKey", &R::apiKey),
                     field("model", &R::model), field("temperature", &R::temperature),
                     field("maxTokens", &R::maxTokens), field("maxToolRounds", &R::maxToolRounds),
                     field("maxChatMessages", &R::maxChatMessages));
}

AiCredentials snapshot_credentials(AiSecretsState& secrets);

// A field not given stays as it is. Address and key are trimmed of Unicode white space (blank clears
// them); a model blank after trimming becomes the default model.
struct CredentialUpdate {
    std::optional<std::string> api_base_url;
    std::optional<std::string> api_key;
    std::optional<std::string> model;
};
void update_credentials(AiSecretsState& secrets, const CredentialUpdate& update);

// Address and key both non-blank; the model does not count.
bool credentials_configured(AiSecretsState& secrets);

// The tuning values from the stored row over the defaults (any unreadable value: all defaults), with the
// address, key and model always those held in memory. Never fails.
AiSettings load_ai_settings(store::DataStoreState& store, AiSecretsState& secrets);

// Takes apiUrl, apiKey and model (texts only) into memory, then stores the rest as the whole new row. An
// object holding nothing but those three is a credential hand-over and leaves the stored row as it is, so
// that handing over a fresh key never resets what the user tuned.
Status save_ai_settings(store::DataStoreState& store, AiSecretsState& secrets,
                        std::string_view settings_json);

}  // namespace pathlyra::ai
