#pragma once
// The AI service's address, key and model, held in memory only; one lock for the three so that a reader
// always sees a matching set.
#include <mutex>
#include <string>
#include <string_view>

#include "core/guarded.hpp"

namespace pathlyra::ai {

inline constexpr std::string_view kDefaultAiModel = "Qwen3-235B-A22B";

struct AiCredentials {
    std::string api_base_url;
    std::string api_key;
    std::string model{kDefaultAiModel};
};

struct AiSecretsState {
    Guarded<AiCredentials> credentials;
    // The key belongs to the login it was handed over in: the first AI settings command, which needs a
    // live login, ties forgetting the key to that login's end.
    std::once_flag follows_login;
};

}  // namespace pathlyra::ai
