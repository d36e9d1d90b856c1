/*
 * Defines the request and answer for opening a session, the two enumerations they use, and the
 * descriptors that map them to JSON. Each descriptor function takes an empty std::type_identity
 * tag, so overloads are chosen by type alone. Argument-dependent lookup finds them through the
 * tag's template argument, which is why they must stay in the namespace of their types.
 */
#pragma once
// What the interface sends to open an AI session and what it gets back (camelCase keys). The session,
// message and digest objects themselves come from the store as JSON values.
#include <cstdint>
#include <optional>
#include <string>
#include <type_traits>

#include "core/json/record.hpp"

namespace pathlyra::records {

// How far the diagnosis may probe on its own; stored by name.
enum class ProbePolicy { none, smart, force_all };

// create_ai_session takes the policy's stored text from this table, so changing a string changes
// what new rows hold.
constexpr auto json_enum(std::type_identity<ProbePolicy>) {
    using enum ProbePolicy;
    return json::enumeration<ProbePolicy>("ProbePolicy",
                                          {{none, "none"}, {smart, "smart"}, {force_all, "force_all"}});
}

enum class SessionStatus { summarizing, planning, executing, analyzing, completed, failed };

// A new status needs its pair here as well as in the enumeration, since the names are not derived
// from the enumerators.
constexpr auto json_enum(std::type_identity<SessionStatus>) {
    using enum SessionStatus;
    return json::enumeration<SessionStatus>("SessionStatus", {{summarizing, "summarizing"},
                                                              {planning, "planning"},
                                                              {executing, "executing"},
                                                              {analyzing, "analyzing"},
                                                              {completed, "completed"},
                                                              {failed, "failed"}});
}

struct CreateSessionRequest {
    // A request built in code without naming a policy gets smart.
    ProbePolicy probePolicy = ProbePolicy::smart;
    std::string scene;
    // Either bound may be absent without the other; both reach the store as given.
    std::optional<std::int64_t> timeRangeStartMs;
    std::optional<std::int64_t> timeRangeEndMs;
    bool operator==(const CreateSessionRequest&) const = default;
};

// The JSON keys are written out separately from the members, so renaming a member alone leaves the
// interface's format as it was.
constexpr auto json_record(std::type_identity<CreateSessionRequest>) {
    using namespace pathlyra::json;
    using R = CreateSessionRequest;
    return record<R>("CreateSessionRequest", field("probePolicy", &R::probePolicy), field("scene", &R::scene),
                     field("timeRangeStartMs", &R::timeRangeStartMs),
                     field("timeRangeEndMs", &R::timeRangeEndMs));
}

struct CreateSessionResponse {
    std::string sessionId;
    SessionStatus status = SessionStatus::summarizing;
    bool operator==(const CreateSessionResponse&) const = default;
};

constexpr auto json_record(std::type_identity<CreateSessionResponse>) {
    using namespace pathlyra::json;
    using R = CreateSessionResponse;
    return record<R>("CreateSessionResponse", field("sessionId", &R::sessionId), field("status", &R::status));
}

}  // namespace pathlyra::records
