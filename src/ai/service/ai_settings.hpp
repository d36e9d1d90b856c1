#pragma once
// The AI settings: the service's address and key held in memory only (AiSecretsState), and the model and
// the request tuning stored in the history store's "ai_settings" row.
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <type_traits>

#include "access/login_state.hpp"
#include "ai/service/ai_secrets_state.hpp"
#include "command/registry.hpp"
#include "command/state_registry.hpp"
#include "core/error.hpp"
#include "core/json/record.hpp"
#include "core/result.hpp"
#include "store/data_store_state.hpp"

namespace pathlyra::ai {

// Why a save is refused; the page shows them after "保存失败：".
inline constexpr std::string_view kSettingsNotObjectText = "AI 设置必须是 JSON 对象";
inline constexpr std::string_view kUnknownSettingText = "AI 设置中有无法识别的项“{}”";
inline constexpr std::string_view kTemperatureNotNumberText = "AI 设置项“temperature”必须是数字";
inline constexpr std::string_view kCountNotIntegerText = "AI 设置项“{}”必须是 0 到 4294967295 之间的整数";
inline constexpr std::string_view kSettingsTooLargeText = "AI 设置过大：超过 {} 字节";
// Four numbers and three short texts; anything near this is not a setting, and is refused unread.
inline constexpr std::size_t kMaxSettingsTextBytes = 65536;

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
// them).
struct CredentialUpdate {
    std::optional<std::string> api_base_url;
    std::optional<std::string> api_key;
};
void update_credentials(AiSecretsState& secrets, const CredentialUpdate& update);

// Clears the key; the address is no secret and stays.
void forget_key(AiSecretsState& secrets);

// The commands that answer a live login only: every AI command, and the fix actions, which change the PC.
// A stop never needs one: what a login started can always be stopped, after its end too.
bool needs_login(std::string_view command);

// A login that is live now (its expiry checked against the clock at this call); without one the key is
// forgotten and the login's refusal is the answer. The admission holds to that login alone: a log-out,
// its expiry or another operator's login refuses it from then on and requests its end; the same operator
// logging in again renews the login and ends nothing.
// The first call ties the key to the end of every later login.
Kinded<command::Admission> require_login(const command::StateRegistry& states);

// Address and key both non-blank; the model does not count.
bool credentials_configured(AiSecretsState& secrets);

// The model and the tuning values from the stored row over the defaults (any unreadable value: all
// defaults; a blank model: the default one), with the address and key always those held in memory.
// A store that cannot be read fails in the staff's words: a form filled with the defaults would be saved
// over what is stored. No row at all is no failure.
Result<AiSettings> read_ai_settings(store::DataStoreState& store, AiSecretsState& secrets);
// The same for work that goes on without them: a store that cannot be read gives the defaults (logged).
AiSettings load_ai_settings(store::DataStoreState& store, AiSecretsState& secrets);

// Takes apiUrl and apiKey (texts only) into memory, then stores the rest as the whole new row, the model
// trimmed (a model not given as text is the one saved before). An object holding nothing but apiUrl,
// apiKey and model is a credential hand-over: it changes the address and key only, so that handing over a
// fresh key never resets the model or what the user tuned. What a later load could not read (not an
// object, an unknown key, a tuning value of the wrong kind) is refused before anything changes.
Status save_ai_settings(store::DataStoreState& store, AiSecretsState& secrets,
                        std::string_view settings_json);

}  // namespace pathlyra::ai
