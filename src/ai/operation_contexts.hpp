#pragma once
// The measurements as the AI layer runs them: each takes the very states and surroundings the page's
// command takes, looked up by type through the command handle, so a run from a tool or a skill supersedes
// a page's run (and the other way round), sends the same events and is stored alike.
//
//   route trace    auto c = route_trace_context(handle);   perform_route_trace(*c, {target, 30, 1000, scene})
//   probe run      auto c = route_probe_context(handle);   launch_route_probe(*c, target, port)
//   latency test   auto c = latency_test_context(handle);  perform_latency_test(*c, {sites, 4, 2, scene})
//   speed test     auto c = speed_test_context(handle);    perform_speed_test(*c, {std::nullopt,
//   std::nullopt, scene}) resources      auto c = resource_sampling(handle);
//   sample_resource_snapshot(c->monitor, c->store, 5, 5) optical query  auto c =
//   optical_query_context(handle); get_optical_quality_result(c->store, c->settings, ip, port) host probes
//   auto h = handle.states().require<host::HostEnvironment>();
//                  probe_active_network((*h)->network), probe_dns_servers((*h)->dns_probe()),
//                  lookup_public_ip((*h)->settings.public_ip_services)
//   AI services    auto s = handle.states().require<AiServiceSettings>();  fetch_temp_token(**s, operator)
//
// Each fails with "state Name is not registered" when a state is missing (the store before it opened).
// A context holds references: the registry keeps every state until the core has stopped the runs and
// drained its pool, so a context may live as long as the task that made it.
#include "command/registry.hpp"
#include "core/result.hpp"
#include "host/host_environment.hpp"
#include "host/resource_monitor_state.hpp"
#include "latency/latency_test.hpp"
#include "route/route_probe.hpp"
#include "route/route_trace.hpp"
#include "speed/speed_test.hpp"
#include "store/data_store_state.hpp"

namespace pathlyra::ai {

Result<route::RouteTraceContext> route_trace_context(const command::Handle& handle);
Result<route::RouteProbeContext> route_probe_context(const command::Handle& handle);
Result<latency::LatencyTestContext> latency_test_context(const command::Handle& handle);
Result<speed::SpeedTestContext> speed_test_context(const command::Handle& handle);

struct ResourceSampling {
    host::ResourceMonitorState& monitor;
    store::DataStoreState& store;
};
Result<ResourceSampling> resource_sampling(const command::Handle& handle);

struct OpticalQueryContext {
    store::DataStoreState& store;
    const host::OpticalSettings& settings;
};
Result<OpticalQueryContext> optical_query_context(const command::Handle& handle);

}  // namespace pathlyra::ai
