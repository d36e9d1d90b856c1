/*
 * Checks the records that hold answers from outside services and the PowerShell network query. The
 * round-trip table pins how they are written; the other tests feed them partial, extended and
 * wrongly typed JSON. Missing members are mostly tolerated, but a present member of the wrong type
 * is refused.
 */
#include "host/service_records.hpp"

#include <gtest/gtest.h>

#include "core/json/json.hpp"
#include "record_round_trip.hpp"

namespace {

using namespace pathlyra::records;
namespace json = pathlyra::json;
using json::Json;

TEST(ServiceRecords, RoundTrip) {
    // Unset members show two conventions. The optional ones of QualityResultResponse and
    // PsInterfaceItem are written as null, while the plain strings of IpApiResponse, such as city,
    // become empty strings.
    pathlyra::testing::RoundTripTable<QualityResultResponse, IpApiResponse, PsInterfaceItem,
                                      PsActiveNetworkResult>
        table = {
            {QualityResultResponse{}, R"({"msg":null,"code":null,"data":null})"},
            {QualityResultResponse{.msg = "成功", .code = 0, .data = Json{{"rxPower", "-18.2"}}},
             R"({"msg":"成功","code":0,"data":{"rxPower":"-18.2"}})"},
            {IpApiResponse{
                 .status = "success", .country = "China", .regionName = "Guangdong", .as = "AS4134"},
             R"({"status":"success","country":"China","regionName":"Guangdong","city":"","isp":"","org":"",)"
             R"("as":"AS4134"})"},
            {PsInterfaceItem{.name = "Ethernet", .ifIndex = 12, .isHardware = true},
             R"({"name":"Ethernet","description":null,"interfaceGuid":null,"ifIndex":12,"interfaceType":null,)"
             R"("ipv4":null,"gateway":null,"linkSpeed":null,"isHardware":true})"},
            {PsActiveNetworkResult{.interfaces = {}, .defaultIfIndex = 3},
             R"({"interfaces":[],"defaultIfIndex":3,"defaultAlias":null})"},
        };
    pathlyra::testing::expect_round_trips(table);
}

TEST(ServiceRecords, ReadsOutsideAnswers) {
    auto empty = json::from_text<QualityResultResponse>("{}");
    ASSERT_TRUE(empty) << empty.error();
    // An empty object is a valid answer and equals a default record.
    EXPECT_EQ(*empty, QualityResultResponse{});

    auto ip = json::from_text<IpApiResponse>(R"({"status":"fail","query":"1.2.3.4"})");
    ASSERT_TRUE(ip) << ip.error();
    // The extra query key is skipped and the missing strings stay empty.
    EXPECT_EQ(*ip, IpApiResponse{.status = "fail"});

    auto item = json::from_text<PsInterfaceItem>(
        R"({"name":"Wi-Fi","ifIndex":7,"PSComputerName":"PC","CimClass":{"a":[1,{"b":null}]},"isHardware":false})");
    ASSERT_TRUE(item) << item.error();
    // Unknown keys are skipped whole, including the nested object and array under CimClass, and
    // ifIndex after them is unaffected.
    EXPECT_EQ(*item, (PsInterfaceItem{.name = "Wi-Fi", .ifIndex = 7, .isHardware = false}));
}

TEST(ServiceRecords, ReadErrors) {
    using pathlyra::testing::expect_read_errors;
    expect_read_errors<QualityResultResponse>(
        {{R"({"code":1.5})", "invalid type: floating point `1.5`, expected i64 at line 1 column 11"}});
    // A string may be left out but may not be null: absent city reads as empty, null city is an
    // error.
    expect_read_errors<IpApiResponse>(
        {{R"({"city":null})", "invalid type: null, expected a string at line 1 column 12"}});
    expect_read_errors<PsInterfaceItem>(
        {{R"({"ifIndex":"7"})", R"(invalid type: string "7", expected u32 at line 1 column 14)"}});
    // interfaces is required even when there is nothing to list. The first error names column 14,
    // the colon before the brace, because the map is refused before it is entered.
    expect_read_errors<PsActiveNetworkResult>({
        {R"({"interfaces":{"name":"Ethernet"},"defaultIfIndex":3})",
         "invalid type: map, expected a sequence at line 1 column 14"},
        {R"({"defaultIfIndex":3})", "missing field `interfaces` at line 1 column 20"},
    });
}

}  // namespace
