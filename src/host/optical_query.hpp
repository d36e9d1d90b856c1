#pragma once
// The optical-line quality of a customer's fibre from the provider's service, by the customer's outside
// address and an optional port; every answered query leaves one row in the store. The diagnosis pipeline's
// optical check runs the same steps through these operations.
#include <optional>
#include <string>
#include <string_view>

#include "core/json/value.hpp"
#include "core/result.hpp"
#include "host/host_settings.hpp"
#include "host/service_records.hpp"
#include "net/http_client.hpp"
#include "store/data_store_state.hpp"
#include "store/sample_writers.hpp"

namespace pathlyra::host {

inline constexpr std::string_view kOpticalPath = "/business/qualityResult/getDovuQualityResultByAccNbr";
inline constexpr int kOpticalPort = 8899;

inline constexpr std::string_view kOpticalMissingAddress = "缺少私网 IP，无法查询光口质态数据";
inline constexpr std::string_view kOpticalClientFailed = "创建光口质态接口客户端失败：";
inline constexpr std::string_view kOpticalServerNotSetCause =
    "未配置光口质态服务器，请在 pathlyra.json 中设置 opticalServer";
inline constexpr std::string_view kOpticalRequestFailed = "光口质态接口请求失败：";
inline constexpr std::string_view kOpticalReadFailed = "读取光口质态接口响应失败：";
inline constexpr std::string_view kOpticalHttpStatus = "光口质态接口返回 HTTP ";
// The cause staff read after kOpticalParseFailed; the JSON reader's own words go to the log only.
inline constexpr std::string_view kOpticalParseFailed = "解析光口质态接口响应失败：";
inline constexpr std::string_view kOpticalUnreadableBodyCause = "响应内容不是可识别的质态数据";
inline constexpr std::string_view kOpticalApiFailed = "光口质态接口返回失败：";
inline constexpr std::string_view kOpticalApiFailedDefault = "接口返回失败";
inline constexpr std::string_view kOpticalNoData = "未能查询到此IP的光口质态信息";
// Added to the service's data when the history could not keep it: why, in the staff's words.
inline constexpr std::string_view kOpticalNotSavedMember = "notSaved";
// The quality data of one access, its fault records included, with ample room.
inline constexpr std::size_t kOpticalReplyBytes = 2 * 1024 * 1024;

struct OpticalAnswer {
    long status = 0;
    std::string body;  // UTF-8, malformed sequences replaced
};

// 30 s per request, no proxy, redirects only to https on the same host and port (at most 10), the server
// checked against the system's roots and the configured trust anchor.
Result<net::HttpClient> build_optical_client(const OpticalSettings& settings);

// One POST of {"publicIp", "port"}; the authorisation goes along when `authorize` is set and one is
// configured. Any status is an answer; only a failed exchange is an error text.
Result<OpticalAnswer> query_optical_quality(const net::HttpClient& client, const OpticalSettings& settings,
                                            std::string_view public_ip, std::string_view port,
                                            bool authorize);

// The service's answer, or the JSON reader's description of the fault.
Result<records::QualityResultResponse> parse_quality_result_response(std::string_view body);

// The message itself (an empty one stays empty), or "接口返回失败" without one.
std::string optical_api_failure_text(const std::optional<std::string>& msg);

// A number, or a text that begins with one ("-18.52dBm"); none for anything else.
std::optional<double> parse_optical_metric(const json::Json* member);

// rxpower, txpower, upattn, dnattn, downrate and uprate of `data`.
store::OpticalMetrics extract_optical_metrics(const json::Json& data);

// A failed row, holding the error text and the answer's body; a store failure is logged, never reported.
void insert_failed_optical_result(store::DataStoreState& store, const std::string& public_ip,
                                  const std::optional<std::string>& port, const std::string& message,
                                  const std::string& raw);

// Whose query it is: the page writes a refused status with its reason phrase ("HTTP 502 Bad Gateway：" and
// the body) and stores the whole failure text; the diagnosis skill writes the number alone ("HTTP 502："
// and the body) and stores the service's own message for an answer whose `code` is not 200.
enum class OpticalQueryFor { page, diagnosis_skill };

// The command: the `data` of a successful answer, or one of the texts above.
Result<json::Json> get_optical_quality_result(store::DataStoreState& store, const OpticalSettings& settings,
                                              std::string_view public_ip,
                                              const std::optional<std::string>& port,
                                              OpticalQueryFor caller = OpticalQueryFor::page);

}  // namespace pathlyra::host
