/*
 * Runs live speed, latency and route measurements for the model and shapes their results into
 * JSON. Each execute function follows the same path: read and check the arguments, build the
 * measurement's context from the app, run it, then copy the results out. The argument checks come
 * first, so a refused call starts no measurement. A failure at any step ends the call with its
 * error, and no partial result is returned.
 */
#include "ai/tools/measurement_tools.hpp"

#include <algorithm>

#include "core/text/decimals.hpp"
#include "core/text/white_space.hpp"
#include "latency/latency_context.hpp"
#include "latency/latency_run.hpp"
#include "route/route_contexts.hpp"
#include "route/route_trace.hpp"
#include "speed/speed_context.hpp"
#include "speed/speed_run.hpp"

namespace pathlyra::ai::tools {

namespace {

// Example targets the model reads in the schemas; nothing is ever sent to them by the schema itself.
constexpr std::string_view kExampleSiteHost = "www.baidu.com";
constexpr std::string_view kExampleResolver = "223.5.5.5";

// The three texts about missing or empty arguments tell the model to ask the user, so a call
// without a target ends in a question and not in a guessed address.
constexpr std::string_view kMissingTargetText = "缺少 target 参数，请先询问用户要追踪哪个地址";
constexpr std::string_view kMissingSitesText = "缺少 sites 参数，请先询问用户要测哪些网站";
constexpr std::string_view kEmptySitesText = "sites 不能为空，请先询问用户要测哪些网站";
constexpr std::string_view kUnsupportedUrlText = "只支持 http:// 或 https:// 开头的测试地址";

// The units differ: the hop timeout is in milliseconds, the latency timeout in seconds. Neither
// appears in a schema, so the model cannot change them.
constexpr std::uint64_t kTraceHopTimeoutMs = 3000;
constexpr std::uint64_t kLatencyTimeoutSecs = 5;

// A URL with a scheme other than http or https ("file:", "ftp:") is refused; one without a scheme gets
// https:// in front later, as on the page.
bool unsupported_scheme(std::string_view url) {
    std::string_view trimmed = text::trim(url);
    auto colon = trimmed.find("://");
    if (colon == std::string_view::npos) return false;
    std::string scheme(trimmed.substr(0, colon));
    // The parameter is unsigned char because std::tolower is undefined for negative values other
    // than EOF, which a plain char can hold for non-ASCII bytes.
    std::ranges::transform(scheme, scheme.begin(), [](unsigned char c) { return std::tolower(c); });
    return scheme != "http" && scheme != "https";
}

// ---- run_speed_test ----

constexpr std::string_view kRunSpeedTestDescription =
    "执行一次完整的网速测试，测量下行速率、上行速率、延迟和抖动。测试需要约 15-30 "
    "秒，请在用户明确要求测速后再调用。";

json::Json run_speed_test_schema() {
    json::Json properties = json::Json::object();
    properties["download_url"] = typed_property("string", "可选的下载测试 URL，留空使用默认节点");
    properties["upload_url"] = typed_property("string", "可选的上传测试 URL，留空使用默认节点");
    return object_schema(std::move(properties), {});
}

// Both URLs are optional: an absent one passes the scheme check and is handed on as an empty
// optional.
Result<json::Json> execute_run_speed_test(const json::Json& args, const ToolContext& context) {
    auto download = args::text(args, "download_url");
    auto upload = args::text(args, "upload_url");
    // Both addresses are checked before the context is built, so a bad upload URL also stops the
    // download from running.
    for (const auto& url : {download, upload})
        if (url && unsupported_scheme(*url)) return fail(std::string(kUnsupportedUrlText));
    auto speed = speed::speed_test_context(context.app);
    if (!speed) return fail(speed.error());
    auto result = speed::perform_speed_test(*speed, {download, upload, context.scene});
    if (!result) return fail(result.error());
    json::Json object = json::Json::object();
    object["download_mbps"] = finite_or_null(result->download_mbps);
    object["upload_mbps"] = finite_or_null(result->upload_mbps);
    object["latency_ms"] = finite_or_null(result->latency_ms);
    object["jitter_ms"] = finite_or_null(result->jitter_ms);
    object["summary"] =
        speed_summary(result->download_mbps, result->upload_mbps, result->latency_ms, result->jitter_ms);
    return object;
}

// ---- run_latency_test ----

constexpr std::string_view kRunLatencyTestDescription =
    "对指定网站列表执行时延和抖动测试。【重要】调用前必须先询问用户想测试哪些网站，不能自行假设目标。用户给出"
    "网站后再调用此工具，不要使用默认站点。";

// The site objects are described in items, with both name and url required, and read_sites
// enforces the same. The default of 10 requests is also written in execute_run_latency_test;
// change the two together.
json::Json run_latency_test_schema() {
    json::Json site_properties = json::Json::object();
    site_properties["name"] = typed_property("string", "站点名称，如 百度");
    site_properties["url"] = typed_property("string", "站点域名，如 " + std::string(kExampleSiteHost));
    json::Json items = object_schema(std::move(site_properties), {"name", "url"});
    json::Json sites = typed_property("array", "要测试的网站列表（必须由用户指定）");
    sites["items"] = std::move(items);
    sites["minItems"] = 1;
    json::Json count = typed_property("integer", "每个站点的请求次数，默认 10");
    count["default"] = 10;
    json::Json properties = json::Json::object();
    properties["sites"] = std::move(sites);
    properties["request_count"] = std::move(count);
    return object_schema(std::move(properties), {"sites"});
}

// One bad element refuses the whole list, so the model is not left with results for only some of
// the sites it named. An element that is not an object has no members and fails the same way.
Result<std::vector<records::LatencySite>> read_sites(const json::Json& args) {
    const json::Json* sites = args::member(args, "sites");
    if (!sites || !sites->is_array()) return fail(std::string(kMissingSitesText));
    std::vector<records::LatencySite> list;
    for (const auto& element : *sites) {
        auto name = args::text(element, "name");
        auto url = args::text(element, "url");
        if (!name || !url) return fail(std::string(kMissingSitesText));
        list.push_back({*name, *url});
    }
    if (list.empty()) return fail(std::string(kEmptySitesText));
    // Cut only after every element was checked: of 12 valid sites the first 10 remain, but a
    // twelfth without a url would already have failed the call.
    if (list.size() > args::kMaxLatencySites) list.resize(args::kMaxLatencySites);
    return list;
}

Result<json::Json> execute_run_latency_test(const json::Json& args, const ToolContext& context) {
    auto sites = read_sites(args);
    if (!sites) return fail(sites.error());
    for (const auto& site : *sites)
        if (unsupported_scheme(site.url)) return fail(std::string(kUnsupportedUrlText));
    // The model's count is bounded: one request at least, a hundred at most per site.
    auto count = static_cast<std::uint32_t>(args::bounded_count(args, "request_count", 10, {1, 100}));
    auto latency = latency::latency_test_context(context.app);
    if (!latency) return fail(latency.error());
    // Must be set before the run starts, since the run gets its stop from this context.
    latency->stop = context.stop;
    // The list is passed without a move because the names and URLs are read from it again below.
    auto results =
        latency::perform_latency_test(*latency, {*sites, count, kLatencyTimeoutSecs, context.scene});
    if (!results) return fail(results.error());
    json::Json list = json::Json::array();
    // Results are matched to sites by position, so this relies on one result per site in the order
    // requested. A reordered or longer result list would label rows wrongly or read past the end
    // of sites.
    for (std::size_t i = 0; i < results->size(); ++i) {
        const auto& result = (*results)[i];
        json::Json object = json::Json::object();
        object["avg_ms"] = finite_or_null(result.avg_ms);
        object["jitter_ms"] = finite_or_null(result.jitter_ms);
        object["max_ms"] = finite_or_null(result.max_ms);
        object["min_ms"] = finite_or_null(result.min_ms);
        object["packet_loss_pct"] = finite_or_null(result.packet_loss_pct);
        object["site"] = (*sites)[i].name;
        object["url"] = (*sites)[i].url;
        list.push_back(std::move(object));
    }
    json::Json object = json::Json::object();
    // Taken before the list is moved into results on the next line.
    object["site_count"] = list.size();
    object["results"] = std::move(list);
    return object;
}

// ---- run_route_trace ----

constexpr std::string_view kRunRouteTraceDescription =
    "对指定地址执行路由追踪，展示完整网络路径和各跳延迟。【重要】调用前必须先询问用户要追踪哪个地址（域名或 "
    "IP），不能自行假设目标。";

// The default of 30 hops is repeated as the fallback in execute_run_route_trace, and the two
// should stay equal.
json::Json run_route_trace_schema() {
    json::Json hops = typed_property("integer", "最大跳数，默认 30");
    hops["default"] = 30;
    json::Json properties = json::Json::object();
    properties["target"] =
        typed_property("string", "要追踪的目标地址（必须由用户指定），如 " + std::string(kExampleSiteHost) +
                                     " 或 " + std::string(kExampleResolver));
    properties["max_hops"] = std::move(hops);
    return object_schema(std::move(properties), {"target"});
}

Result<json::Json> execute_run_route_trace(const json::Json& args, const ToolContext& context) {
    auto target = args::text(args, "target");
    if (!target) return fail(std::string(kMissingTargetText));
    // Held within 1 to 255, so the narrowing cast loses nothing: 0 becomes 1, 1000 becomes 255,
    // and -1 counts as absent and gives 30.
    auto max_hops = static_cast<std::uint32_t>(args::bounded_count(args, "max_hops", 30, {1, 255}));
    auto trace = route::route_trace_context(context.app);
    if (!trace) return fail(trace.error());
    trace->stop = context.stop;
    auto hops = route::perform_route_trace(*trace, {*target, max_hops, kTraceHopTimeoutMs, context.scene});
    if (!hops) return fail(hops.error());
    json::Json list = json::Json::array();
    for (const auto& hop : *hops) {
        json::Json object = json::Json::object();
        object["hop"] = hop.hop;
        object["address"] = hop.address;
        object["avg_ms"] = finite_or_null(hop.avg_ms);
        object["status"] = hop.status;
        list.push_back(std::move(object));
    }
    json::Json object = json::Json::object();
    object["target"] = *target;
    // Counts the rows listed, which can be fewer than max_hops; it is not the limit that was asked
    // for.
    object["total_hops"] = list.size();
    object["hops"] = std::move(list);
    return object;
}

}  // namespace

// Rates and jitter get one decimal, latency none: 100, 20, 12 and 1.5 read as "100.0", "20.0",
// "12" and "1.5". The four doubles are easy to mix up, so keep the order download, upload,
// latency, jitter.
std::string speed_summary(double download_mbps, double upload_mbps, double latency_ms, double jitter_ms) {
    using text::fixed_decimals;
    return "下行 " + fixed_decimals(download_mbps, 1) + " Mbps，上行 " + fixed_decimals(upload_mbps, 1) +
           " Mbps，延迟 " + fixed_decimals(latency_ms, 0) + " ms，抖动 " + fixed_decimals(jitter_ms, 1) +
           " ms";
}

// The schema and execute functions are local to this source, so these factories are how other code
// gets the tools.
std::unique_ptr<Tool> make_run_speed_test_tool() {
    return make_tool(
        {"run_speed_test", kRunSpeedTestDescription, &run_speed_test_schema, &execute_run_speed_test});
}

std::unique_ptr<Tool> make_run_latency_test_tool() {
    return make_tool({"run_latency_test", kRunLatencyTestDescription, &run_latency_test_schema,
                      &execute_run_latency_test});
}

std::unique_ptr<Tool> make_run_route_trace_tool() {
    return make_tool(
        {"run_route_trace", kRunRouteTraceDescription, &run_route_trace_schema, &execute_run_route_trace});
}

}  // namespace pathlyra::ai::tools
