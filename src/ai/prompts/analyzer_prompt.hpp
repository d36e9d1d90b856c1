#pragma once
// The analyzer's texts for the model: its one system message (role, time, scene, the window's raw records,
// the optional probing results, the diagnostic knowledge, the rules of the report and the session's
// summary), the request for the report, and the request for it once the tool rounds are used up.
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace pathlyra::ai::diagnosis {

inline constexpr std::string_view kAnalyzeRequestText = "请分析以上数据并生成诊断报告";
inline constexpr std::string_view kFinalReportRequestText =
    "请基于已有信息给出最终诊断报告，以 JSON 格式返回。";

// "当前时间参考: YYYY-MM-DD HH:MM:SS (时间戳 {ms}ms)" at Beijing time, a fixed UTC+8 (no time-zone data).
std::string analyzer_time_line(std::int64_t now_ms);

std::string build_analyzer_prompt(std::string_view summary_json,
                                  const std::optional<std::string>& diagnostic_results,
                                  std::string_view history_json, std::string_view scene, std::int64_t now_ms);

}  // namespace pathlyra::ai::diagnosis
