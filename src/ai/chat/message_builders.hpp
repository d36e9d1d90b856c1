#pragma once
// The messages a conversation sends and the rows it stores, built the one way every AI step builds them.
#include <optional>
#include <string>

#include "ai/service/chat_records.hpp"
#include "store/ai_sessions.hpp"

namespace pathlyra::ai {

inline records::ChatMessage chat_message(std::string role, std::optional<std::string> content) {
    records::ChatMessage message;
    message.role = std::move(role);
    message.content = std::move(content);
    return message;
}

inline store::AiMessageRow message_row(const std::string& session_id, std::string role,
                                       std::optional<std::string> content) {
    store::AiMessageRow row;
    row.session_id = session_id;
    row.role = std::move(role);
    row.content = std::move(content);
    return row;
}

}  // namespace pathlyra::ai
