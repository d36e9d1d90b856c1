#pragma once
// One table per record family: each case is a record and the exact text it is written as. The record must
// come back unchanged from that text, from its JSON value and from the JSON value written out as text.
#include <gtest/gtest.h>

#include <initializer_list>
#include <string_view>
#include <utility>
#include <variant>
#include <vector>

#include "core/json/json.hpp"

namespace pathlyra::testing {

template <class... Records>
using RoundTripTable = std::vector<std::pair<std::variant<Records...>, std::string_view>>;

template <class... Records>
void expect_round_trips(const RoundTripTable<Records...>& table) {
    for (const auto& [variant, text] : table) {
        std::visit(
            [&, text = text](const auto& record) {
                using T = std::remove_cvref_t<decltype(record)>;
                SCOPED_TRACE(text);
                EXPECT_EQ(json::to_text(record), text);
                auto from_text = json::from_text<T>(text);
                ASSERT_TRUE(from_text) << from_text.error();
                EXPECT_TRUE(*from_text == record);
                auto value = json::to_value(record);
                auto from_value = json::from_value<T>(value);
                ASSERT_TRUE(from_value) << from_value.error();
                EXPECT_TRUE(*from_value == record);
                auto reread = json::from_text<T>(json::dump(value));
                ASSERT_TRUE(reread) << reread.error();
                EXPECT_TRUE(*reread == record);
            },
            variant);
    }
}

// Each text must fail to read as T with exactly the given error.
template <class T>
void expect_read_errors(std::initializer_list<std::pair<std::string_view, std::string_view>> cases) {
    for (const auto& [text, error] : cases) {
        auto read = json::from_text<T>(text);
        ASSERT_FALSE(read) << text;
        EXPECT_EQ(read.error(), error) << text;
    }
}

}  // namespace pathlyra::testing
