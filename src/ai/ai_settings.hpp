#pragma once
// The AI settings every AI command starts from: the tuning values stored in the history store merged with
// the service address, key and model held in memory.
#include <cstdint>
#include <string>
#include <type_traits>

#include "ai/ai_secrets_state.hpp"
#include "core/json/record.hpp"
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

// Never fails: a stored row that cannot be read gives the default tuning values; address, key and model
// always come from memory.
AiSettings load_ai_settings(store::DataStoreState& store, AiSecretsState& creds);

}  // namespace pathlyra::ai
