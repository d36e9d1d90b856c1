#pragma once
// Reads rows of a database file as texts (NULL as "NULL"), to check what was stored.
#include <sqlite3.h>

#include <string>
#include <utility>
#include <vector>

namespace pathlyra::test_support {

inline std::vector<std::vector<std::string>> sqlite_rows(const std::string& path, const std::string& sql) {
    std::vector<std::vector<std::string>> rows;
    sqlite3* db = nullptr;
    if (sqlite3_open_v2(path.c_str(), &db, SQLITE_OPEN_READONLY, nullptr) != SQLITE_OK) {
        sqlite3_close(db);
        return rows;
    }
    sqlite3_stmt* statement = nullptr;
    if (sqlite3_prepare_v2(db, sql.c_str(), -1, &statement, nullptr) == SQLITE_OK) {
        while (sqlite3_step(statement) == SQLITE_ROW) {
            std::vector<std::string> row;
            for (int i = 0; i < sqlite3_column_count(statement); ++i) {
                const unsigned char* text = sqlite3_column_text(statement, i);
                row.push_back(text ? reinterpret_cast<const char*>(text) : "NULL");
            }
            rows.push_back(std::move(row));
        }
    }
    sqlite3_finalize(statement);
    sqlite3_close(db);
    return rows;
}

// One stored row as (column, value) in the table's column order, each value as SQL's quote() writes it, so
// that the stored type shows: 12 is an integer, 12.0 a real, '12' a text, NULL no value.
using StoredRow = std::vector<std::pair<std::string, std::string>>;

// Every row of `table` that matches `where`, in insertion order.
inline std::vector<StoredRow> stored_rows(const std::string& path, const std::string& table,
                                          const std::string& where = "1") {
    std::vector<std::string> names;
    std::string select;
    for (const auto& column :
         sqlite_rows(path, "SELECT name FROM pragma_table_info('" + table + "') ORDER BY cid")) {
        names.push_back(column.at(0));
        select += (select.empty() ? "quote(\"" : ", quote(\"") + column.at(0) + "\")";
    }
    std::vector<StoredRow> rows;
    for (const auto& values : sqlite_rows(
             path, "SELECT " + select + " FROM \"" + table + "\" WHERE " + where + " ORDER BY rowid")) {
        StoredRow row;
        for (std::size_t i = 0; i < names.size(); ++i) row.emplace_back(names[i], values.at(i));
        rows.push_back(std::move(row));
    }
    return rows;
}

}  // namespace pathlyra::test_support
