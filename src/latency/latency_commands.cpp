/*
 * Binds the start and stop commands to a command table. A start gathers states and arguments from
 * the call, runs the test to its end within the handler and answers with the results as JSON.
 */
#include "latency/latency_commands.hpp"

#include "latency/latency_test.hpp"
#include "store/data_store_state.hpp"

namespace pathlyra::latency {

void bind_latency_commands(app::CommandTable& table) {
    using Sites = std::vector<records::LatencySite>;
    table.bind("start_latency_test",
               [](app::CommandCall& call) -> Result<app::JsonText> {
                   // The members not listed keep their defaults: the tool "ping", a 200 ms pause,
                   // the system clock and a stop token that never fires.
                   LatencyTestContext context{call.handle().events(), call.state<store::DataStoreState>(),
                                              call.state<app::LatencyTestState>()};
                   LatencyTestRequest request{
                       call.arg<Sites>("sites"), call.arg<std::uint32_t>("requestCount"),
                       call.arg<std::uint64_t>("timeoutSecs"), call.arg<std::optional<std::string>>("scene")};
                   // A cancelled test comes back from here as an error, not as a partial list.
                   auto results = perform_latency_test(context, request);
                   if (!results) return fail(results.error());
                   return app::answer(*results);
               },
               {{"sites", app::check_record<Sites>()}});
    table.bind("stop_latency_test", [](app::CommandCall& call) -> Result<app::JsonText> {
        call.state<app::LatencyTestState>().runs.cancel_runs();
        return app::null_answer();
    });
}

}  // namespace pathlyra::latency
