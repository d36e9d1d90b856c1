#pragma once
// Reads the columns a JSON row needs, keeping the first failed read as the row's error.
#include <cstdint>
#include <optional>
#include <string>

#include "core/json/json.hpp"
#include "core/result.hpp"
#include "store/sqlite.hpp"

namespace pathlyra::store {

// Reads the values a row maker needs; the first failed read becomes the row's error.
struct RowReader {
    const Statement& row;
    std::string error;

    std::int64_t integer(int column) { return take(row.integer(column), std::int64_t{}); }
    double real(int column) { return take(row.real(column), 0.0); }
    std::optional<double> optional_real(int column) {
        return take(row.optional_real(column), std::optional<double>());
    }
    std::optional<std::int64_t> optional_integer(int column) {
        return take(row.optional_integer(column), std::optional<std::int64_t>());
    }
    std::string text(int column) { return take(row.text(column), std::string()); }
    std::optional<std::string> optional_text(int column) {
        return take(row.optional_text(column), std::optional<std::string>());
    }

    template <class T>
    T take(Result<T> value, T fallback) {
        if (value) return std::move(*value);
        if (error.empty()) error = value.error();
        return fallback;
    }
    Result<json::Json> done(json::Json object) {
        if (!error.empty()) return fail(error);
        return object;
    }
};

// A JSON value for an optional column: null when absent.
template <class T>
json::Json or_null(const std::optional<T>& value) {
    return value ? json::Json(*value) : json::Json(nullptr);
}

// Runs a query bound to the values and turns every row into a JSON object with `make`; the first error
// (preparing, stepping or reading a column) ends it.
template <class Make, class... Values>
Result<json::Json> rows_as_json(Connection& connection, std::string_view sql, Make make,
                                const Values&... values) {
    auto statement = connection.prepare(sql);
    if (!statement) return fail(statement.error());
    if (auto bound = statement->bind_all(values...); !bound) return fail(bound.error());
    json::Json rows = json::Json::array();
    for (;;) {
        auto stepped = statement->step();
        if (!stepped) return fail(stepped.error());
        if (*stepped == StepResult::Done) return rows;
        auto row = make(*statement);
        if (!row) return fail(row.error());
        rows.push_back(std::move(*row));
    }
}

}  // namespace pathlyra::store
