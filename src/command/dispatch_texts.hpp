#pragma once
// The dispatcher's answers for invocations that never reach a body.
#include <string>
#include <string_view>

namespace pathlyra::command {

inline constexpr std::string_view kNotAnObjectFault = "the arguments are not a JSON object";
// The kind of every refusal of a command's arguments (missing, of the wrong type, given twice).
inline constexpr std::string_view kBadArgumentsKind = "badArguments";
inline constexpr std::string_view kRawBytesFault = "the arguments are raw bytes, not a JSON object";

std::string command_not_found_text(std::string_view name);
std::string state_not_registered_text(std::string_view command, std::string_view state_type,
                                      std::string_view param_name);
std::string missing_key_text(std::string_view command, std::string_view key);
std::string invalid_argument_text(std::string_view command, std::string_view key, std::string_view fault);

}  // namespace pathlyra::command
