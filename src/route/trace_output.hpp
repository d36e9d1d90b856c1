#pragma once
// Reading the trace tool's console lines (English or Chinese, already decoded and trimmed): hop lines,
// the line that says the target's name could not be resolved, and the end line of a finished trace.
#include <optional>
#include <string>
#include <string_view>

#include "core/records/trace_hop.hpp"

namespace pathlyra::route {

using records::kHopOk;
using records::kHopTimeout;
using records::TraceHop;

// One console line of the tool as text: valid UTF-8 stays, other bytes are read as GBK (the Chinese
// console's code page); trimmed, so a carriage return goes.
std::string decode_trace_line(std::string_view bytes);

// The hop of a hop line (first token an unsigned 32-bit number); none for any other line.
std::optional<TraceHop> parse_tracert_line(std::string_view line);

// A round-trip time token such as "<1", "12ms" or "3毫秒", in ms.
std::optional<double> parse_rtt_token(std::string_view token);

bool is_host_not_found_line(std::string_view line);
bool is_trace_end_line(std::string_view line);

// The hop answered with a time and an address.
bool is_hop_reached(const TraceHop& hop);

}  // namespace pathlyra::route
