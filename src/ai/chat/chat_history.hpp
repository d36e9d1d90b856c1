#pragma once
// Which stored messages of a session go back to the model as history.
#include <cstddef>
#include <vector>

#include "core/json/value.hpp"

namespace pathlyra::ai::chat {

// Up to max_count of the messages (given oldest first), newest first, leaving out those whose "role" is
// the string "system"; a message without a string role is kept.
std::vector<json::Json> pick_chat_history(const std::vector<json::Json>& messages, std::size_t max_count);

}  // namespace pathlyra::ai::chat
