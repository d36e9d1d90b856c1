/*
 * Defines the data shapes of AI sessions and, beside each, a constexpr description that ties
 * members to JSON keys or enumerators to texts. The enums are used inside the records, and the
 * detail record nests a whole session with its messages, so changing an inner description changes
 * the outer JSON too. The descriptions take a std::type_identity argument, which lets
 * argument-dependent lookup find them in the namespace of the described type, so the two belong
 * together. A member added to a struct must also be added to its description, or it is compared
 * but not written.
 */
#pragma once
// AI sessions as the interface opens, reads and lists them (camelCase keys). The store fills the session,
// message and digest records; the summary, plan and report stay the JSON texts they were stored as.
#include <cstdint>
#include <optional>
#include <string>
#include <type_traits>
#include <vector>

#include "core/json/record.hpp"

namespace pathlyra::records {

// How far the diagnosis may probe on its own; stored by name.
enum class ProbePolicy { none, smart, force_all };

constexpr auto json_enum(std::type_identity<ProbePolicy>) {
    using enum ProbePolicy;
    // The texts are spelled out apart from the enumerators, so an enumerator can be renamed
    // without altering data; changing a text breaks the match with names already stored.
    return json::enumeration<ProbePolicy>("ProbePolicy",
                                          {{none, "none"}, {smart, "smart"}, {force_all, "force_all"}});
}

// summarizing is the default wherever a record here holds a status: the create response, the
// session and the digest.
enum class SessionStatus { summarizing, planning, executing, analyzing, completed, failed };

constexpr auto json_enum(std::type_identity<SessionStatus>) {
    using enum SessionStatus;
    // The list is kept by hand: a new status needs its own pair here to have a text.
    return json::enumeration<SessionStatus>("SessionStatus", {{summarizing, "summarizing"},
                                                              {planning, "planning"},
                                                              {executing, "executing"},
                                                              {analyzing, "analyzing"},
                                                              {completed, "completed"},
                                                              {failed, "failed"}});
}

struct CreateSessionRequest {
    ProbePolicy probePolicy = ProbePolicy::smart;
    std::string scene;
    // Each end is optional on its own, so absent differs from 0. Nothing in this type orders the
    // ends or ties them together; code using them must cope with only one being set.
    std::optional<std::int64_t> timeRangeStartMs;
    std::optional<std::int64_t> timeRangeEndMs;
    bool operator==(const CreateSessionRequest&) const = default;
};

constexpr auto json_record(std::type_identity<CreateSessionRequest>) {
    using namespace pathlyra::json;
    using R = CreateSessionRequest;
    // The optional ends are not marked omitted_when_absent(), unlike the error and not_saved notes
    // of the latency and speed records.
    return record<R>("CreateSessionRequest", field("probePolicy", &R::probePolicy), field("scene", &R::scene),
                     field("timeRangeStartMs", &R::timeRangeStartMs),
                     field("timeRangeEndMs", &R::timeRangeEndMs));
}

struct CreateSessionResponse {
    std::string sessionId;
    // The same default as AiSession::status, so a fresh response agrees with a fresh session.
    SessionStatus status = SessionStatus::summarizing;
    bool operator==(const CreateSessionResponse&) const = default;
};

constexpr auto json_record(std::type_identity<CreateSessionResponse>) {
    using namespace pathlyra::json;
    using R = CreateSessionResponse;
    return record<R>("CreateSessionResponse", field("sessionId", &R::sessionId), field("status", &R::status));
}

// One row of ai_sessions.
struct AiSession {
    std::string id;
    ProbePolicy probePolicy = ProbePolicy::smart;
    SessionStatus status = SessionStatus::summarizing;
    std::string scene;
    std::optional<std::int64_t> timeRangeStartMs;
    std::optional<std::int64_t> timeRangeEndMs;
    // These three hold JSON as plain strings, so a reader of the written record has to parse the
    // string again to reach what is inside.
    std::optional<std::string> summaryJson;
    std::optional<std::string> planJson;
    std::optional<std::string> reportJson;
    std::optional<std::string> errorMessage;
    // A plain count, where none and zero look alike; AiMessage::tokensUsed is optional and keeps
    // them apart.
    std::int64_t totalTokensUsed = 0;
    std::int64_t createdAt = 0;
    std::optional<std::int64_t> completedAt;
    bool operator==(const AiSession&) const = default;
};

constexpr auto json_record(std::type_identity<AiSession>) {
    using namespace pathlyra::json;
    using R = AiSession;
    // The keys repeat the member names by hand and the compiler does not compare the two, so a
    // mistyped key still builds.
    return record<R>("AiSession", field("id", &R::id), field("probePolicy", &R::probePolicy),
                     field("status", &R::status), field("scene", &R::scene),
                     field("timeRangeStartMs", &R::timeRangeStartMs),
                     field("timeRangeEndMs", &R::timeRangeEndMs), field("summaryJson", &R::summaryJson),
                     field("planJson", &R::planJson), field("reportJson", &R::reportJson),
                     field("errorMessage", &R::errorMessage), field("totalTokensUsed", &R::totalTokensUsed),
                     field("createdAt", &R::createdAt), field("completedAt", &R::completedAt));
}

// One row of ai_messages.
struct AiMessage {
    std::int64_t id = 0;
    std::string sessionId;
    std::string role;
    // One struct serves messages with and without tool data, so the content and each tool field
    // must be checked for presence before use.
    std::optional<std::string> content;
    std::optional<std::string> toolCallsJson;
    std::optional<std::string> toolName;
    std::optional<std::string> toolCallId;
    std::optional<std::string> toolResponseSummary;
    std::optional<std::int64_t> tokensUsed;  // NULL for the analysis's messages
    std::int64_t createdAt = 0;
    bool operator==(const AiMessage&) const = default;
};

constexpr auto json_record(std::type_identity<AiMessage>) {
    using namespace pathlyra::json;
    using R = AiMessage;
    return record<R>("AiMessage", field("id", &R::id), field("sessionId", &R::sessionId),
                     field("role", &R::role), field("content", &R::content),
                     field("toolCallsJson", &R::toolCallsJson), field("toolName", &R::toolName),
                     field("toolCallId", &R::toolCallId),
                     field("toolResponseSummary", &R::toolResponseSummary),
                     field("tokensUsed", &R::tokensUsed), field("createdAt", &R::createdAt));
}

// A session with its messages, oldest first.
struct AiSessionDetail {
    // Nothing here sorts the messages or checks that their sessionId equals session.id; whoever
    // fills the record keeps both rules.
    std::vector<AiMessage> messages;
    AiSession session;
    bool operator==(const AiSessionDetail&) const = default;
};

constexpr auto json_record(std::type_identity<AiSessionDetail>) {
    using namespace pathlyra::json;
    using R = AiSessionDetail;
    return record<R>("AiSessionDetail", field("messages", &R::messages), field("session", &R::session));
}

// A session as the history lists it, with its report's summary and score when the stored report has them.
struct AiSessionDigest {
    // Leaves out the time range, the stored JSON texts, the error message and the token total, so
    // a long list does not carry whole plans and reports.
    std::string id;
    ProbePolicy probePolicy = ProbePolicy::smart;
    SessionStatus status = SessionStatus::summarizing;
    std::string scene;
    std::int64_t createdAt = 0;
    std::optional<std::int64_t> completedAt;
    // Each is optional on its own: a summary may come without a score, and an absent score is not
    // a score of 0.
    std::optional<std::string> reportSummary;
    std::optional<double> reportScore;
    bool operator==(const AiSessionDigest&) const = default;
};

constexpr auto json_record(std::type_identity<AiSessionDigest>) {
    using namespace pathlyra::json;
    using R = AiSessionDigest;
    return record<R>("AiSessionDigest", field("id", &R::id), field("probePolicy", &R::probePolicy),
                     field("status", &R::status), field("scene", &R::scene),
                     field("createdAt", &R::createdAt), field("completedAt", &R::completedAt),
                     field("reportSummary", &R::reportSummary), field("reportScore", &R::reportScore));
}

}  // namespace pathlyra::records
