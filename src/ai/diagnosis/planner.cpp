/*
 * Produces the plan that the executing step later reads from the session. generate_plan builds a
 * prompt from the session's summary, scene, probe policy and the skills on offer, sends it to the
 * model and parses the reply. The plan, its token count and the new status are then stored in that
 * order. A failure returns at once, before any of the writes that would have followed.
 */
#include "ai/diagnosis/planner.hpp"

#include "ai/chat/message_builders.hpp"
#include "ai/diagnosis/documents.hpp"
#include "ai/tools/call_args.hpp"
#include "store/ai_sessions.hpp"

namespace pathlyra::ai::diagnosis {

Result<records::AiSession> load_session(store::DataStoreState& store, const std::string& session_id) {
    auto loaded = store::load_ai_session(store, session_id);
    if (!loaded) return fail(loaded.error());
    return std::move(loaded->session);
}

Kinded<records::DiagnosisPlan> generate_plan(store::DataStoreState& store, const AiSettings& settings,
                                             const std::string& session_id,
                                             const SkillRegistryFactory& make_skills,
                                             const ClientLimits& limits, std::stop_token stop,
                                             RequestAdmission admission) {
    // The client first: an unconfigured service fails the step even when no request would be sent.
    auto client = create_api_client(settings, limits, std::move(stop), admission);
    if (!client) return fail(client.error());
    auto session = load_session(store, session_id);
    if (!session) return fail(session.error());
    // A session without a summary still gets a prompt, with an empty object in its place.
    std::string summary = session->summaryJson.value_or("{}");
    const std::string& scene = session->scene;
    std::string policy(json::enum_descriptor_of<records::ProbePolicy>.name_of(session->probePolicy));
    SkillRegistry skills = make_skills();

    records::DiagnosisPlan plan;
    std::uint32_t tokens = 0;
    // This policy sends no request: the plan carries just the explanation and costs 0 tokens, yet
    // it is stored and moves the session on like any other.
    if (session->probePolicy == records::ProbePolicy::none) {
        plan.explanation = std::string(kObservationOnlyText);
    } else {
        std::string prompt =
            build_planner_prompt(summary, describe_skills_for_planner(skills), scene, policy);
        auto reply = client->chat_completion(
            {chat_message("system", std::move(prompt)), chat_message("user", std::string(kPlanRequestText))});
        if (!reply) return fail(reply.error());
        // A reply can arrive after the login has ended; asking again keeps it from being stored.
        if (admission)
            if (auto admitted = admission(); !admitted) return fail(admitted.error());
        // Both an empty choice list and a message without content count as no plan, and the test
        // must precede the dereference below.
        if (reply->choices.empty() || !reply->choices.front().message.content)
            return fail(std::string(kNoPlanText));
        auto read = parse_diagnosis_plan(extract_json_block(*reply->choices.front().message.content));
        if (!read) return fail(std::string(kBadPlanPrefix) + read.error());
        plan = std::move(*read);
        // Usage is optional in a reply; without it the count stays 0.
        if (reply->usage) tokens = reply->usage->total_tokens;
    }

    if (auto stored =
            store::update_ai_session_field(store, session_id, "plan_json", write_diagnosis_plan_json(plan));
        !stored)
        return fail(stored.error());
    if (auto stored =
            store::update_ai_session_field(store, session_id, "total_tokens_used", std::to_string(tokens));
        !stored)
        return fail(stored.error());
    // The status comes last, so this function never marks a session as executing before its plan
    // is stored.
    if (auto stored = store::set_ai_session_status(store, session_id, "executing"); !stored)
        return fail(stored.error());
    return plan;
}

// The text is stored as given and not parsed here; execute_diagnostics parses it and returns the
// reader's error if it is no plan.
Status update_plan(store::DataStoreState& store, const std::string& session_id,
                   const std::string& plan_json) {
    return store::update_ai_session_field(store, session_id, "plan_json", plan_json);
}

}  // namespace pathlyra::ai::diagnosis
