/*
 * Asks the optical-line service about one address and turns its reply into data or an error text,
 * plus a row for the store. get_optical_quality_result drives the rest: it trims the inputs,
 * builds one client, sends up to three requests, then checks the HTTP status, the JSON, the
 * service's own code and the presence of data, in that order. A failed exchange returns without a
 * row; once the last answer is in hand, its outcome is passed to the store once, as "failed" or
 * "ok". A failed write to the store leaves the query's outcome standing.
 */
#include "host/optical_query.hpp"

#include <charconv>

#include "core/json/json.hpp"
#include "core/log.hpp"
#include "core/text/ascii.hpp"
#include "core/text/excerpt.hpp"
#include "core/text/white_space.hpp"
#include "store/history_fault.hpp"

namespace pathlyra::host {

namespace {

// Decides both the retries and the final verdict: 204 counts as success, 304 does not.
bool is_success(long status) {
    return status >= 200 && status <= 299;
}

// Both members are written even when empty, so a retry without the port sends "port": "" instead
// of leaving the member out.
std::string request_body(std::string_view public_ip, std::string_view port) {
    json::TextWriter writer;
    writer.begin_object();
    writer.key("publicIp");
    writer.string(public_ip);
    writer.key("port");
    writer.string(port);
    writer.end_object();
    return std::move(writer).text();
}

}  // namespace

Result<net::HttpClient> build_optical_client(const OpticalSettings& settings) {
    // Checked first, because an empty server would give a URL without a host.
    if (settings.server.empty())
        return fail(std::string(kOpticalClientFailed) + std::string(kOpticalServerNotSetCause));
    auto client = net::HttpClient::create({.total_timeout = std::chrono::seconds(30),
                                           .max_redirects = 10,
                                           .https_redirects_only = true,
                                           .same_host_redirects_only = true,
                                           .proxy = net::ProxyMode::none,
                                           .extra_trust_anchor_pem = settings.trust_anchor});
    if (!client) {
        log::warn("optical client: {}", client.error().cause);
        return fail(std::string(kOpticalClientFailed) + std::string(net::failure_in_chinese(client.error())));
    }
    return std::move(*client);
}

Result<OpticalAnswer> query_optical_quality(const net::HttpClient& client, const OpticalSettings& settings,
                                            std::string_view public_ip, std::string_view port,
                                            bool authorize) {
    // Used in both the URL and the Host header, so the two agree on name and port.
    const std::string authority = settings.server + ":" + std::to_string(kOpticalPort);
    net::Request request{.reply_limit = net::ReplyLimit::at_most(kOpticalReplyBytes)};
    request.method = "POST";
    request.url = "https://" + authority + std::string(kOpticalPath);
    request.headers = {{"Content-Type", "application/json"},
                       {"Accept", "*/*"},
                       {"Host", authority},
                       {"Connection", "keep-alive"}};
    // With `authorize` false a configured value stays out of the request; with `authorize` true
    // and none configured, the request goes without the header.
    if (authorize && settings.authorization)
        request.headers.emplace_back("Authorization", *settings.authorization);
    request.body = request_body(public_ip, port);
    auto response = client.send(request);
    // Staff read what went wrong in their words; libcurl's, and the service's address, go to the log only.
    if (!response) {
        const auto& failure = response.error();
        log::warn("optical request failed: {}", failure.cause);
        // In these two stages the fault lay in taking in the reply, so the text says that reading
        // failed; every other stage is reported as a failed request.
        bool unread = failure.stage == net::HttpFailure::Stage::body ||
                      failure.stage == net::HttpFailure::Stage::too_large;
        return fail(std::string(unread ? kOpticalReadFailed : kOpticalRequestFailed) +
                    std::string(net::failure_in_chinese(failure)));
    }
    return OpticalAnswer{response->status, response->text()};
}

Result<records::QualityResultResponse> parse_quality_result_response(std::string_view body) {
    return json::from_text<records::QualityResultResponse>(body);
}

std::string optical_api_failure_text(const std::optional<std::string>& msg) {
    return msg ? *msg : std::string(kOpticalApiFailedDefault);
}

// Takes as much of a text as forms a plain decimal number and ignores the rest: "1.2.3" gives 1.2,
// as the scan stops at the second point. Exponents are not read, so "1e3" gives 1.
std::optional<double> parse_optical_metric(const json::Json* member) {
    if (!member) return std::nullopt;
    if (member->is_number()) return member->get<double>();
    if (!member->is_string()) return std::nullopt;
    std::string_view text = text::trim(member->get_ref<const std::string&>());
    if (text.empty() || text::equals_ignoring_ascii_case(text, "null")) return std::nullopt;
    std::size_t end = 0;
    if (end < text.size() && (text[end] == '+' || text[end] == '-')) ++end;
    bool digits = false;
    bool point = false;
    for (; end < text.size(); ++end) {
        if (text[end] >= '0' && text[end] <= '9')
            digits = true;
        else if (text[end] == '.' && !point)
            point = true;
        else
            break;
    }
    // A sign or a point alone, or a text such as "dBm", has no value.
    if (!digits) return std::nullopt;
    std::string number(text.substr(0, end));
    // std::from_chars takes a minus sign but no plus sign.
    if (number.front() == '+') number.erase(0, 1);
    double value = 0;
    auto [stop, error] = std::from_chars(number.data(), number.data() + number.size(), value);
    if (error != std::errc() || stop != number.data() + number.size()) {
        // from_chars refuses ".5" and "-.5" written without a leading digit; add one.
        std::string padded = number;
        // The zero goes behind a minus sign, so "-.5" becomes "-0.5". A number beyond the range of
        // a double fails here again and ends as none.
        padded.insert(padded.front() == '-' ? 1 : 0, "0");
        auto [again, error2] = std::from_chars(padded.data(), padded.data() + padded.size(), value);
        if (error2 != std::errc() || again != padded.data() + padded.size()) return std::nullopt;
    }
    return value;
}

// Absent members, JSON nulls and texts without a number all end as an empty metric, so one bad
// reading does not cost the others. Data that is not an object gives empty metrics, not an error.
store::OpticalMetrics extract_optical_metrics(const json::Json& data) {
    store::OpticalMetrics metrics;
    if (!data.is_object()) return metrics;
    auto member = [&](const char* key) -> const json::Json* {
        auto found = data.find(key);
        return found == data.end() ? nullptr : &*found;
    };
    metrics.optical_power_rx = parse_optical_metric(member("rxpower"));
    metrics.optical_power_tx = parse_optical_metric(member("txpower"));
    metrics.attenuation_up_db = parse_optical_metric(member("upattn"));
    metrics.attenuation_down_db = parse_optical_metric(member("dnattn"));
    metrics.rate_down_mbps = parse_optical_metric(member("downrate"));
    metrics.rate_up_mbps = parse_optical_metric(member("uprate"));
    return metrics;
}

// Only the error text is set, so the row holds no readings that could pass for measured ones.
void insert_failed_optical_result(store::DataStoreState& store, const std::string& public_ip,
                                  const std::optional<std::string>& port, const std::string& message,
                                  const std::string& raw) {
    store::OpticalMetrics metrics;
    metrics.error_message = message;
    if (auto written = store::insert_optical_result(store, public_ip, port, "failed", metrics, raw); !written)
        log::warn("optical result not stored: {}", written.error());
}

Result<json::Json> get_optical_quality_result(store::DataStoreState& store, const OpticalSettings& settings,
                                              std::string_view public_ip_text,
                                              const std::optional<std::string>& port_text,
                                              OpticalQueryFor caller) {
    std::string public_ip(text::trim(public_ip_text));
    if (public_ip.empty()) return fail(std::string(kOpticalMissingAddress));
    // A missing and a blank port are treated alike: "" in the request, none in the row.
    std::string port(port_text ? text::trim(*port_text) : std::string_view());
    std::optional<std::string> stored_port = port.empty() ? std::nullopt : std::optional<std::string>(port);

    auto client = build_optical_client(settings);
    if (!client) return fail(client.error());
    auto answer = query_optical_quality(*client, settings, public_ip, port, true);
    if (!answer) return fail(answer.error());
    // A refused query is repeated without its port; had none been given, the repeat would equal
    // the first request, so it is skipped. A failed exchange ends the command at once, without a
    // further try.
    if (!is_success(answer->status) && !port.empty()) {
        answer = query_optical_quality(*client, settings, public_ip, "", true);
        if (!answer) return fail(answer.error());
    }
    // The last try drops the authorisation as well, which makes at most three requests with a port
    // and two without. Each answer replaces the one before, so only the last is judged and stored.
    if (!is_success(answer->status)) {
        answer = query_optical_quality(*client, settings, public_ip, "", false);
        if (!answer) return fail(answer.error());
    }

    // The body goes into the failure's text and row as it was read (the reply limit bounds it), never with
    // our authorisation in it; the log keeps its beginning.
    const std::string authorization = settings.authorization.value_or("");
    const std::string body = text::mask_secret(answer->body, authorization);
    // The shared end of every failure after an answer. The row takes the message unless a text of
    // its own is given, and must be written before `message` is moved into the result.
    auto failed = [&](std::string message,
                      std::optional<std::string> row_message = {}) -> Result<json::Json> {
        message = text::mask_secret(std::move(message), authorization);
        log::warn("optical query failed: {}", text::cut_to_characters(message, text::kExcerptCharacters));
        insert_failed_optical_result(store, public_ip, stored_port, row_message.value_or(message), body);
        return fail(std::move(message));
    };
    if (!is_success(answer->status)) {
        // The skill writes the status as its number alone, the page with its reason phrase.
        std::string status = caller == OpticalQueryFor::diagnosis_skill
                                 ? std::to_string(answer->status)
                                 : net::status_with_reason(answer->status);
        return failed(std::string(kOpticalHttpStatus) + status + "：" + body);
    }
    auto response = parse_quality_result_response(answer->body);
    if (!response) {
        log::warn("optical reply unreadable: {}", text::mask_secret(response.error(), authorization));
        return failed(std::string(kOpticalParseFailed) + std::string(kOpticalUnreadableBodyCause));
    }
    // A successful HTTP status can still carry a refusal, so the service's own `code` must be 200
    // too.
    if (response->code != 200) {
        // The skill's row keeps the service's message alone, the page's the whole text.
        std::string said = text::mask_secret(optical_api_failure_text(response->msg), authorization);
        std::optional<std::string> row_message;
        if (caller == OpticalQueryFor::diagnosis_skill) row_message = said;
        return failed(std::string(kOpticalApiFailed) + said, std::move(row_message));
    }
    // A missing member and an explicit null are treated alike, and both leave a failed row.
    if (!response->data || response->data->is_null()) return failed(std::string(kOpticalNoData));

    json::Json data = std::move(*response->data);
    // The row keeps the port that was asked for, even when the answer came from a retry without
    // it.
    if (auto written = store::insert_optical_result(store, public_ip, stored_port, "ok",
                                                    extract_optical_metrics(data), answer->body);
        !written) {
        // The data is still returned when its row is lost. Data that is not an object cannot take
        // the extra member, so then only the log tells.
        log::warn("optical result not stored: {}", written.error());
        // The service's own members are left as they are; the page reads this one beside them.
        if (data.is_object())
            data[std::string(kOpticalNotSavedMember)] = store::unsaved_notice(store, written.error());
    }
    return data;
}

}  // namespace pathlyra::host
