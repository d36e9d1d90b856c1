/*
 * Walks the messages from the end and copies those that are not system messages until the limit is
 * reached.
 */
#include "ai/chat/chat_history.hpp"

#include <ranges>

namespace pathlyra::ai::chat {

std::vector<json::Json> pick_chat_history(const std::vector<json::Json>& messages, std::size_t max_count) {
    std::vector<json::Json> picked;
    for (const auto& message : messages | std::views::reverse) {
        // Only kept messages count: with a limit of 2, user A, system, user B gives B, A. A limit
        // of 0 gives none.
        if (picked.size() >= max_count) break;
        bool system = false;
        if (message.is_object()) {
            auto role = message.find("role");
            system =
                role != message.end() && role->is_string() && role->get_ref<const std::string&>() == "system";
        }
        if (!system) picked.push_back(message);
    }
    return picked;
}

}  // namespace pathlyra::ai::chat
