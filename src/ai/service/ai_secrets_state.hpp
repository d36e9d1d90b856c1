#pragma once
// The AI service's address and key, held in memory only; one lock for the two so that a reader always
// sees a matching pair. The model is a saved setting (the "ai_settings" row), not a credential.
#include <mutex>
#include <string>
#include <string_view>

#include "core/guarded.hpp"

namespace pathlyra::ai {

inline constexpr std::string_view kDefaultAiModel = "Qwen3-235B-A22B";

struct AiCredentials {
    std::string api_base_url;
    std::string api_key;
};

struct AiSecretsState {
    Guarded<AiCredentials> credentials;
    // The key belongs to the login it was handed over in: the first AI settings command, which needs a
    // live login, ties forgetting the key to that login's end.
    std::once_flag follows_login;
};

}  // namespace pathlyra::ai
