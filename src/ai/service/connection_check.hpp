#pragma once
// The settings page's check that the address, key and model can answer one short request.
#include <stop_token>
#include <string>
#include <string_view>

#include "ai/service/ai_settings.hpp"
#include "ai/service/api_client.hpp"
#include "core/result.hpp"

namespace pathlyra::ai {

inline constexpr std::string_view kNoResponseText = "(no response)";
inline constexpr std::string_view kConnectionTestMessage = "Hello";

// The first choice's answer text exactly as received, kNoResponseText when there is none, or the error. A
// stop (the program ending) cuts the request short. The service's errors keep their kinds.
Kinded<std::string> test_connection(const AiSettings& settings, const ClientLimits& limits = {},
                                    std::stop_token stop = {});

}  // namespace pathlyra::ai
