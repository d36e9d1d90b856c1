#pragma once
// The tools that run a measurement the way its page does: the speed test, the latency test and the fast
// route trace. Each takes the page's own registered state, so either run supersedes the other.
#include <memory>

#include "ai/tools/tool.hpp"

namespace pathlyra::ai::tools {

std::unique_ptr<Tool> make_run_speed_test_tool();
std::unique_ptr<Tool> make_run_latency_test_tool();
std::unique_ptr<Tool> make_run_route_trace_tool();

// The one-line summary of a speed result: one decimal for the rates and the jitter, none for the latency,
// ties to the even digit.
std::string speed_summary(double download_mbps, double upload_mbps, double latency_ms, double jitter_ms);

}  // namespace pathlyra::ai::tools
