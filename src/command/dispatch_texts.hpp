#pragma once
// The dispatcher's answers for invocations that never reach a body.
#include <cstddef>
#include <string>
#include <string_view>

#include "core/result.hpp"

namespace pathlyra::command {

inline constexpr std::string_view kNotAnObjectFault = "the arguments are not a JSON object";
// The kind of every refusal of a command's arguments (missing, of the wrong type, given twice).
inline constexpr std::string_view kBadArgumentsKind = "badArguments";
inline constexpr std::string_view kRawBytesFault = "the arguments are raw bytes, not a JSON object";

// How much argument text a command takes, refused unread above it. A command without arguments reads
// none, so its text only has room for an empty object; most arguments are a few names and numbers. The
// largest is a stored report handed to an export: at most the web view's 5 MiB local-storage quota, which
// the message's UTF-8 JSON writes in at most twice its size (an escaped quote or line end); the rest is
// room for the page's wrapper.
inline constexpr std::size_t kNoArgumentsBytes = 1024;
inline constexpr std::size_t kSmallArgumentBytes = 1024 * 1024;
inline constexpr std::size_t kReportArgumentBytes = 16 * 1024 * 1024;
inline constexpr std::size_t kMaxArgumentTextBytes = kReportArgumentBytes;
// What the window refuses before any command is looked up.
inline constexpr std::string_view kArgumentsTooLargeText =
    "命令参数超过 16 MiB，未予处理：请减少要导出或保存的内容后重试";
// Texts up to this size are read at once; larger ones share one budget of kMaxArgumentTextBytes while they
// are read, so that a few of the largest at once cost what one does and a small command never waits.
inline constexpr std::size_t kUnmeteredArgumentBytes = 64 * 1024;
// An argument text holds at most one JSON value per this many bytes, beyond a small allowance, so that a
// text of tiny values cannot make what is read from it many times larger than the text.
inline constexpr std::size_t kArgumentTextBytesPerValue = 8;
inline constexpr std::size_t kArgumentValueAllowance = 4096;

std::size_t argument_value_budget(std::size_t text_bytes);
// "16 MiB", "64 KiB" or "100 字节".
std::string byte_size_text(std::size_t bytes);
// The refusal of a command's argument text above its limit; `takes_arguments` false for a command that
// has none.
std::string arguments_too_large_text(std::string_view command, std::size_t limit, bool takes_arguments);
// The refusal of an argument text of `text_bytes` bytes that holds more values than its size carries.
std::string too_many_values_text(std::string_view command, std::size_t text_bytes);

std::string command_not_found_text(std::string_view name);
std::string state_not_registered_text(std::string_view command, std::string_view state_type,
                                      std::string_view param_name);
std::string missing_key_text(std::string_view command, std::string_view key);
std::string invalid_argument_text(std::string_view command, std::string_view key, std::string_view fault);

}  // namespace pathlyra::command
