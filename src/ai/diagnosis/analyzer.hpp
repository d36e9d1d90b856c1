#pragma once
// The analysing step: the model reads the window's raw records and the summary, may call the AI tools for
// a bounded number of rounds, and answers with the report, which is stored and the session completed.
#include <cstdint>
#include <optional>
#include <stop_token>
#include <string>
#include <string_view>

#include "ai/diagnosis/diagnosis_records.hpp"
#include "ai/prompts/analyzer_prompt.hpp"
#include "ai/service/ai_settings.hpp"
#include "ai/service/api_client.hpp"
#include "command/registry.hpp"
#include "core/json/value.hpp"
#include "core/result.hpp"
#include "store/data_store_state.hpp"

namespace pathlyra::ai::diagnosis {

inline constexpr std::string_view kNoResponseText = "AI 未返回响应";
inline constexpr std::string_view kNoReportText = "AI 未返回报告内容";
// The program is ending: no further request is sent.
inline constexpr std::string_view kAnalysisStoppedText = "程序正在退出，诊断已停止。";
inline constexpr std::string_view kFallbackSummaryText = "报告格式解析异常，请重新执行诊断";
// Requests sent without tools once the tool rounds are used up; a model still calling tools after these
// has given no report.
inline constexpr std::uint32_t kRequestsAfterToolCap = 3;

// "错误: …", "返回 {n} 条数据 (粒度: {g})" or "返回 {n} 字节数据".
std::string summarize_tool_result(const json::Json& result);

// The body of ai_analyze: the stored report as a value, or the error, the service's with its kind.
Kinded<records::DiagnosisReport> run_analysis(const command::Handle& app, store::DataStoreState& store,
                                              const AiSettings& settings, const std::string& session_id,
                                              const std::optional<std::string>& diagnostic_results,
                                              const ClientLimits& limits, std::stop_token stop = {});

}  // namespace pathlyra::ai::diagnosis
