// Reading the optical-quality service's answer: the record, its failure text and the six metrics.
#include <gtest/gtest.h>

#include "core/json/json.hpp"
#include "host/optical_query.hpp"

namespace {

using namespace pathlyra;
using namespace pathlyra::host;

TEST(OpticalParts, MetricFromANumberOrATextThatBeginsWithOne) {
    // Each text is JSON source, so the escaped quotes make a JSON string and the others a number,
    // a literal or a container. From a string the longest leading run of sign, digits and one dot
    // is taken: "1.2.3" gives 1.2, and "1e3" gives 1 because exponents are not read. At least one
    // digit is needed, so "-" and "+." give nothing, not 0.
    const std::pair<const char*, std::optional<double>> cases[] = {
        {"-18.52", -18.52},
        {"\"-18.52\"", -18.52},
        {"\" -18.52dBm \"", -18.52},
        {"\"1000M\"", 1000},
        {"\"+3\"", 3},
        {"\".5\"", 0.5},
        {"\"-.5\"", -0.5},
        {"\"5.\"", 5},
        {"\"1.2.3\"", 1.2},
        {"\"1e3\"", 1},
        {"\"--5\"", std::nullopt},
        {"\"N/A\"", std::nullopt},
        {"\"NULL\"", std::nullopt},
        {"\"nUlL\"", std::nullopt},
        {"\"\"", std::nullopt},
        {"\"-\"", std::nullopt},
        {"\"+.\"", std::nullopt},
        {"\"-.\"", std::nullopt},
        {"7", 7},
        {"true", std::nullopt},
        {"[1]", std::nullopt},
        {"{}", std::nullopt},
        {"null", std::nullopt},
    };
    for (const auto& [text, expected] : cases) {
        auto member = json::parse(text);
        ASSERT_TRUE(member) << text;
        EXPECT_EQ(parse_optical_metric(&*member), expected) << text;
    }
    // A null pointer stands for a member that is absent from the object.
    EXPECT_EQ(parse_optical_metric(nullptr), std::nullopt);
}

TEST(OpticalParts, MetricsOfAnObjectOnly) {
    // An unreadable text and a null leave their own metric empty without affecting the others, and
    // the unknown member is ignored.
    auto data = json::parse(R"({"rxpower":-18.5,"txpower":"2.31dBm","upattn":"x","dnattn":null,)"
                            R"("downrate":"1000M","uprate":100,"other":1})");
    auto metrics = extract_optical_metrics(*data);
    EXPECT_EQ(metrics.optical_power_rx, -18.5);
    EXPECT_EQ(metrics.optical_power_tx, 2.31);
    EXPECT_EQ(metrics.attenuation_up_db, std::nullopt);
    EXPECT_EQ(metrics.attenuation_down_db, std::nullopt);
    EXPECT_EQ(metrics.rate_down_mbps, 1000);
    EXPECT_EQ(metrics.rate_up_mbps, 100);
    EXPECT_EQ(metrics.error_code, std::nullopt);
    // A JSON string that happens to equal a member name is not an object and gives no metrics.
    EXPECT_EQ(extract_optical_metrics(json::Json("rxpower")).optical_power_rx, std::nullopt);
}

TEST(OpticalParts, AnswerRecordAndFailureText) {
    // Blanks around the object, a null message and an unknown member are all accepted.
    auto answer =
        parse_quality_result_response(" {\"msg\":null,\"code\":200,\"data\":{\"a\":1},\"x\":[]}\r\n");
    ASSERT_TRUE(answer) << answer.error();
    EXPECT_EQ(answer->code, 200);
    EXPECT_FALSE(answer->msg);
    // The code must be an integer: a quoted 200 and 200.0 are both refused. The last text is 2^63,
    // one more than a signed 64-bit number can hold, and must fail rather than wrap. Text after
    // the object is refused as well.
    for (const char* unreadable : {"", "{\"code\":\"200\"}", "{\"code\":200.0}", "{\"msg\":5}", "{} x",
                                   "{\"code\":9223372036854775808}"})
        EXPECT_FALSE(parse_quality_result_response(unreadable)) << unreadable;
    // The default stands in for a missing message, while an empty one is passed on unchanged.
    EXPECT_EQ(optical_api_failure_text(std::nullopt), "接口返回失败");
    EXPECT_EQ(optical_api_failure_text(""), "");
    EXPECT_EQ(optical_api_failure_text("账号不存在"), "账号不存在");
}

}  // namespace
