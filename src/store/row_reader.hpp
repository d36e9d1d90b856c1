#pragma once
// Reads the columns a JSON row needs, keeping the first failed read as the row's error.
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "core/json/json.hpp"
#include "core/result.hpp"
#include "core/text/decode.hpp"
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
    // Text that must be well-formed UTF-8 before anything serialises it.
    std::string utf8_text(int column) {
        std::string value = text(column);
        if (error.empty() && !text::is_valid_utf8(value)) error = kInvalidUtf8;
        return value;
    }
    std::optional<std::string> optional_utf8_text(int column) {
        auto value = optional_text(column);
        if (value && error.empty() && !text::is_valid_utf8(*value)) error = kInvalidUtf8;
        return value;
    }

    // Text shown for what it names, where a stored byte that is not UTF-8 becomes U+FFFD.
    std::optional<std::string> optional_lossy_text(int column) {
        auto value = optional_text(column);
        if (value && !text::is_valid_utf8(*value)) value = text::utf8_lossy(*value);
        return value;
    }

    // A value that is NULL or does not read (not of the column's type, text not UTF-8) is absent; it never
    // makes the row unreadable.
    std::optional<double> lenient_real(int column) const {
        auto value = row.real(column);
        return value ? std::optional<double>(*value) : std::nullopt;
    }
    std::optional<std::int64_t> lenient_integer(int column) const {
        auto value = row.integer(column);
        return value ? std::optional<std::int64_t>(*value) : std::nullopt;
    }
    std::optional<std::string> lenient_utf8_text(int column) const {
        auto value = row.text(column);
        if (!value || !text::is_valid_utf8(*value)) return std::nullopt;
        return std::move(*value);
    }

    // A value read as optional that the reader needs: an absent one makes the row unreadable.
    template <class T>
    T needed(const std::optional<T>& value, std::string_view column) {
        if (!value && error.empty()) error = "no value in column " + std::string(column);
        return value.value_or(T{});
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
    static constexpr std::string_view kInvalidUtf8 = "invalid UTF-8";
};

// A JSON value for an optional column: null when absent.
template <class T>
json::Json or_null(const std::optional<T>& value) {
    return value ? json::Json(*value) : json::Json(nullptr);
}

// A statement prepared and bound to the values ?1, ?2, ...
template <class... Values>
Result<Statement> prepared(Connection& connection, std::string_view sql, const Values&... values) {
    auto statement = connection.prepare(sql);
    if (!statement) return fail(statement.error());
    if (auto bound = statement->bind_all(values...); !bound) return fail(bound.error());
    return statement;
}

// Hands every row `make` reads to `take`, in query order; the first error (stepping or reading a column)
// ends it.
template <class Make, class Take>
Status each_row(Statement& statement, Make make, Take take) {
    for (;;) {
        auto stepped = statement.step();
        if (!stepped) return fail(stepped.error());
        if (*stepped == StepResult::Done) return {};
        auto row = make(statement);
        if (!row) return fail(row.error());
        take(std::move(*row));
    }
}

// Hands each row `make` reads to `take`, in query order, for readers that show what they can: a row that
// does not read is left out, and a failing step ends the reading with the rows taken so far.
template <class Make, class Take>
void each_readable_row(Statement& statement, Make make, Take take) {
    for (;;) {
        auto stepped = statement.step();
        if (!stepped || *stepped == StepResult::Done) return;
        if (auto row = make(statement)) take(std::move(*row));
    }
}

// Every readable row of the statement (see each_readable_row).
template <class Row, class Make>
std::vector<Row> readable_rows(Statement& statement, Make make) {
    std::vector<Row> rows;
    each_readable_row(statement, make, [&](Row&& row) { rows.push_back(std::move(row)); });
    return rows;
}

// The rows of a query bound to the values, made by `make`; the first error (preparing, stepping or reading
// a column) ends it.
template <class Row, class Make, class... Values>
Result<std::vector<Row>> rows_of(Connection& connection, std::string_view sql, Make make,
                                 const Values&... values) {
    auto statement = prepared(connection, sql, values...);
    if (!statement) return fail(statement.error());
    std::vector<Row> rows;
    if (auto read = each_row(*statement, make, [&](Row&& row) { rows.push_back(std::move(row)); }); !read)
        return fail(read.error());
    return rows;
}

// The readable rows of a query bound to the values; only preparing or binding fails it.
template <class Row, class Make, class... Values>
Result<std::vector<Row>> readable_rows_of(Connection& connection, std::string_view sql, Make make,
                                          const Values&... values) {
    auto statement = prepared(connection, sql, values...);
    if (!statement) return fail(statement.error());
    return readable_rows<Row>(*statement, make);
}

// Runs a query bound to the values and turns every row into a JSON object with `make`; the first error
// (preparing, stepping or reading a column) ends it.
template <class Make, class... Values>
Result<json::Json> rows_as_json(Connection& connection, std::string_view sql, Make make,
                                const Values&... values) {
    auto rows = rows_of<json::Json>(connection, sql, make, values...);
    if (!rows) return fail(rows.error());
    return json::Json(std::move(*rows));
}

}  // namespace pathlyra::store
