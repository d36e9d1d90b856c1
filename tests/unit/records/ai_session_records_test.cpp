/*
 * Checks how session requests and replies are written as JSON and how a request is read from an
 * already parsed value, with the exact error for each kind of bad input.
 */
#include <gtest/gtest.h>

#include "core/json/json.hpp"
#include "core/records/session_records.hpp"
#include "record_round_trip.hpp"

namespace {

using namespace pathlyra::records;
namespace json = pathlyra::json;

// Member names are in camel case while the enum values are lower-case words such as force_all. An
// absent time bound is written as null, and a negative one is kept as it is.
TEST(AiSessionRecords, RoundTrip) {
    pathlyra::testing::RoundTripTable<CreateSessionRequest, CreateSessionResponse> table = {
        {CreateSessionRequest{ProbePolicy::force_all, "live", -5, std::nullopt},
         R"({"probePolicy":"force_all","scene":"live","timeRangeStartMs":-5,"timeRangeEndMs":null})"},
        {CreateSessionResponse{"id-1", SessionStatus::summarizing},
         R"({"sessionId":"id-1","status":"summarizing"})"},
        {CreateSessionResponse{"id-2", SessionStatus::failed}, R"({"sessionId":"id-2","status":"failed"})"},
    };
    pathlyra::testing::expect_round_trips(table);
}

// An empty scene, an unknown member and a null time bound are accepted, whereas probePolicy and
// scene must be present. Policy names are matched with case. 9223372036854775808 is 2^63, one more
// than a signed 64-bit time can hold.
TEST(AiSessionRecords, RequestReading) {
    struct Case {
        std::string value;
        std::string error;  // empty: accepted
    };
    const std::vector<Case> cases = {
        {R"({"probePolicy":"none","scene":"","mode":"x","timeRangeStartMs":null})", ""},
        {R"({"probePolicy":"Smart","scene":"normal"})",
         "unknown variant `Smart`, expected one of `none`, `smart`, `force_all`"},
        {R"({"scene":"normal"})", "missing field `probePolicy`"},
        {R"({"probePolicy":"none"})", "missing field `scene`"},
        {R"({"probePolicy":"none","scene":null})", "invalid type: null, expected a string"},
        {R"({"probePolicy":"none","scene":"normal","timeRangeEndMs":1.5})",
         "invalid type: floating point `1.5`, expected i64"},
        {R"({"probePolicy":"none","scene":"normal","timeRangeStartMs":9223372036854775808})",
         "invalid value: integer `9223372036854775808`, expected i64"},
        {R"({"probePolicy":"none","scene":"normal","timeRangeStartMs":"5"})",
         R"(invalid type: string "5", expected i64)"},
    };
    for (const auto& c : cases) {
        // The text is parsed first and the record read from the resulting value, so the errors
        // carry no line or column.
        auto read = json::from_value<CreateSessionRequest>(json::Json::parse(c.value));
        if (c.error.empty()) {
            // The streamed part is evaluated only on failure, so error() is not called on a
            // successful read.
            EXPECT_TRUE(read) << c.value << ": " << read.error();
        } else {
            // Stops the test if a bad request was accepted, since the next line needs an error to
            // compare.
            ASSERT_FALSE(read) << c.value;
            EXPECT_EQ(read.error(), c.error) << c.value;
        }
    }
}

}  // namespace
