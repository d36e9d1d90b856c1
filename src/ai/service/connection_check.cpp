/*
 * Sends one user message through a newly created client and returns the first choice's text,
 * passing on the first error met on the way.
 */
#include "ai/service/connection_check.hpp"

namespace pathlyra::ai {

Kinded<std::string> test_connection(const AiSettings& settings, const ClientLimits& limits,
                                    std::stop_token stop) {
    auto client = create_api_client(settings, limits, std::move(stop));
    if (!client) return fail(client.error());
    records::ChatMessage hello;
    hello.role = "user";
    hello.content = std::string(kConnectionTestMessage);
    auto reply = client->chat_completion({hello});
    if (!reply) return fail(reply.error());
    // Absent content still counts as success; emptiness is tested first because front() needs an
    // element.
    if (reply->choices.empty() || !reply->choices.front().message.content)
        return std::string(kNoResponseText);
    return std::move(*reply->choices.front().message.content);
}

}  // namespace pathlyra::ai
