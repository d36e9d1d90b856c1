#pragma once
// Reads the columns a JSON row needs, keeping the first failed read as the row's error.
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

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
    // A column holding a declared enumeration's name; another text is the row's error.
    template <json::DeclaredEnum E>
    E name_of(int column) {
        std::string text = this->text(column);
        if (auto value = json::enum_descriptor_of<E>.value_of(text)) return *value;
        if (error.empty())
            error = "unknown " + std::string(json::enum_descriptor_of<E>.name) + " '" + text +
                    "' in column " + std::to_string(column);
        return E{};
    }
    Result<json::Json> done(json::Json object) { return done<json::Json>(std::move(object)); }
    template <class T>
    Result<T> done(T row) {
        if (!error.empty()) return fail(error);
        return row;
    }
};

// A JSON value for an optional column: null when absent.
template <class T>
json::Json or_null(const std::optional<T>& value) {
    return value ? json::Json(*value) : json::Json(nullptr);
}

// Runs a query bound to the values and reads every row into a T with `make`; the first error (preparing,
// stepping or reading a column) ends it.
template <class T, class Make, class... Values>
Result<std::vector<T>> rows_as(Connection& connection, std::string_view sql, Make make,
                               const Values&... values) {
    auto statement = connection.prepare(sql);
    if (!statement) return fail(statement.error());
    if (auto bound = statement->bind_all(values...); !bound) return fail(bound.error());
    std::vector<T> rows;
    for (;;) {
        auto stepped = statement->step();
        if (!stepped) return fail(stepped.error());
        if (*stepped == StepResult::Done) return rows;
        auto row = make(*statement);
        if (!row) return fail(row.error());
        rows.push_back(std::move(*row));
    }
}

// The same, every row turned into a JSON object.
template <class Make, class... Values>
Result<json::Json> rows_as_json(Connection& connection, std::string_view sql, Make make,
                                const Values&... values) {
    auto rows = rows_as<json::Json>(connection, sql, make, values...);
    if (!rows) return fail(rows.error());
    return json::Json(std::move(*rows));
}

}  // namespace pathlyra::store
