// Console bytes of a ping tool through the decoder and the reply-time parser.
#include <cmath>
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string_view>

#include "core/text/decode.hpp"
#include "latency/ping_output.hpp"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    std::string_view bytes(reinterpret_cast<const char*>(data), size);
    std::string text = pathlyra::text::decode_console_text(bytes);
    if (!pathlyra::text::is_valid_utf8(text)) std::abort();
    if (auto rtt = pathlyra::latency::parse_ping_rtt(text); rtt && !(*rtt >= 0)) std::abort();
    return 0;
}
