#pragma once
// The chat assistant's texts for the model: its system message around the last diagnosis report, and the
// request to answer once the tool rounds are used up.
#include <string>
#include <string_view>

namespace pathlyra::ai {

inline constexpr std::string_view kAnswerNowText = "请基于已有信息直接回答用户的问题。";

// The opening, the report as stored, then the tools, the way to use them and the style of the answers.
std::string chat_system_prompt(std::string_view report_json);

}  // namespace pathlyra::ai
