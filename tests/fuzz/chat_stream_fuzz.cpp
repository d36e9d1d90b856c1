// The body of a streamed chat answer through the stream reader: read in one piece and again split at a
// position and in pieces of a size chosen by the input, it must give the same answer and the same pieces;
// an error (its kind included) the same, whose text stays short and never shows the key.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <string_view>
#include <vector>

#include "ai/service/chat_stream_reader.hpp"

namespace {

constexpr std::string_view kKey = "sk-fuzz-key";

struct Reading {
    std::vector<std::string> pieces;
    pathlyra::Kinded<pathlyra::ai::StreamedAnswer> answer = pathlyra::fail(std::string());
};

// Feeds `body` in pieces of `size` bytes, the first ending at `first`.
Reading read(std::string_view body, std::size_t first, std::size_t size) {
    Reading reading;
    pathlyra::ai::ChatStreamReader reader(
        {.line_bytes = 512, .plain_bytes = 2048},
        [&](std::string_view piece) { reading.pieces.emplace_back(piece); }, std::string(kKey));
    std::size_t at = 0;
    for (std::size_t next = first; at < body.size(); next = at + size) {
        if (!reader.feed(body.substr(at, next - at))) break;
        at = next;
    }
    reading.answer = reader.finish();
    return reading;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    if (size < 2) return 0;
    // The first two bytes choose how the rest is cut.
    std::size_t piece = 1 + (data[1] % 16);
    std::string_view body(reinterpret_cast<const char*>(data) + 2, size - 2);
    std::size_t first = body.empty() ? 0 : (data[0] >> 1) % body.size();

    Reading whole = read(body, body.size(), body.size() + 1);
    Reading cut = read(body, first, piece);
    if (whole.pieces != cut.pieces || whole.answer.has_value() != cut.answer.has_value()) std::abort();
    if (whole.answer) {
        if (!(*whole.answer == *cut.answer)) std::abort();
        std::string joined;
        for (const auto& p : whole.pieces) joined += p;
        if (joined != whole.answer->content) std::abort();
    } else if (whole.answer.error() != cut.answer.error() || whole.answer.error().text.size() > 1500 ||
               whole.answer.error().text.find(kKey) != std::string::npos) {
        std::abort();
    }
    return 0;
}
