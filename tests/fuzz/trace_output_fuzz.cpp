// Console bytes of a trace tool, line by line, through the decoder and the hop-line parser.
#include <arpa/inet.h>

#include <cmath>
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <string_view>

#include "core/text/decode.hpp"
#include "route/trace_output.hpp"

namespace {

// Tries the text as IPv4, then as IPv6. Only a return of 1 means it was read, and 16 bytes hold
// the longer of the two forms.
bool is_address(const std::string& text) {
    unsigned char buffer[16];
    return inet_pton(AF_INET, text.c_str(), buffer) == 1 || inet_pton(AF_INET6, text.c_str(), buffer) == 1;
}

void check_line(std::string_view bytes) {
    using namespace pathlyra;
    std::string line = route::decode_trace_line(bytes);
    if (!text::is_valid_utf8(line)) std::abort();
    (void)route::is_host_not_found_line(line);
    (void)route::is_trace_end_line(line);
    auto hop = route::parse_tracert_line(line);
    if (!hop) return;
    if (hop->address != "*" && !is_address(hop->address)) std::abort();
    bool ok = hop->status == "ok";
    // A hop is "ok" exactly when it has at least one sample; without samples its status must be
    // "timeout".
    if (ok == hop->rtt_samples_ms.empty() || (!ok && hop->status != "timeout")) std::abort();
    // Finite samples can still overflow when averaged, so a non-finite average is accepted from
    // two samples on. One sample is its own average and must stay finite.
    if (!std::isfinite(hop->avg_ms) && hop->rtt_samples_ms.size() < 2) std::abort();
    for (double sample : hop->rtt_samples_ms)
        if (!std::isfinite(sample)) std::abort();
    if (route::is_hop_reached(*hop) != (ok && hop->address != "*")) std::abort();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    std::string_view bytes(reinterpret_cast<const char*>(data), size);
    while (!bytes.empty()) {
        auto end = bytes.find('\n');
        check_line(bytes.substr(0, end));
        // The last line may lack its newline. Going on would add 1 to npos, which wraps to 0,
        // removes nothing and loops forever.
        if (end == std::string_view::npos) break;
        bytes.remove_prefix(end + 1);
    }
    return 0;
}
