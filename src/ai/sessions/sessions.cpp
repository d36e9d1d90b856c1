/*
 * Draws a random identifier, inserts the session's row under it and answers with that identifier,
 * so a caller receives one only when its row was stored.
 */
#include "ai/sessions/sessions.hpp"

#include <openssl/rand.h>

#include <array>
#include <cstdint>

#include "core/json/json.hpp"
#include "store/ai_sessions.hpp"

namespace pathlyra::ai {

Result<std::string> make_session_id() {
    std::array<unsigned char, 16> bytes{};
    if (RAND_bytes(bytes.data(), static_cast<int>(bytes.size())) != 1)
        return fail("no random bytes for a session identifier");
    // Only the upper four bits change: 0xAB becomes 0x4B, so the third group starts with "4".
    bytes[6] = static_cast<unsigned char>((bytes[6] & 0x0F) | 0x40);  // version 4
    // The top two bits become 10, so the fourth group starts with 8, 9, a or b; 0xFF becomes 0xBF.
    bytes[8] = static_cast<unsigned char>((bytes[8] & 0x3F) | 0x80);  // the standard's variant
    constexpr std::string_view kDigits = "0123456789abcdef";
    std::string id;
    id.reserve(36);
    for (std::size_t i = 0; i < bytes.size(); ++i) {
        // Hyphens before these bytes give groups of 8, 4, 4, 4 and 12 digits.
        if (i == 4 || i == 6 || i == 8 || i == 10) id += '-';
        id += kDigits[bytes[i] >> 4];
        id += kDigits[bytes[i] & 0x0F];
    }
    return id;
}

Result<records::CreateSessionResponse> create_ai_session(store::DataStoreState& store,
                                                         const records::CreateSessionRequest& request) {
    auto id = make_session_id();
    if (!id) return fail(id.error());
    // The policy is stored by its name, not its number.
    auto policy = json::enum_descriptor_of<records::ProbePolicy>.name_of(request.probePolicy);
    auto inserted = store::insert_ai_session(store, *id, policy, request.scene, request.timeRangeStartMs,
                                             request.timeRangeEndMs);
    if (!inserted) return fail(inserted.error());
    return records::CreateSessionResponse{std::move(*id), records::SessionStatus::summarizing};
}

}  // namespace pathlyra::ai
