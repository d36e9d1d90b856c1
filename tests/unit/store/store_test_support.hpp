#pragma once
// Real database files in a fresh temporary folder, a clock the test sets, and small SQL helpers.
#include <gtest/gtest.h>

#include <atomic>
#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include "core/clock.hpp"
#include "store/data_store_state.hpp"
#include "store/history_db.hpp"
#include "store/store_startup.hpp"
#include "support/manual_clock.hpp"
#include "support/temp_dir.hpp"

namespace pathlyra::store::testing {

using test_support::ManualClock;

// A day in 2026, far from the retention horizons.
inline constexpr std::int64_t kStartMs = 1'780'000'000'000;

class StoreTest : public ::testing::Test {
  protected:
    void SetUp() override {
        dir_ = temp_.path();
        auto opened = init_data_store(dir_ / "data", clock_);
        // A fatal failure in SetUp keeps gtest from running the test body, so no test meets an
        // empty state_.
        ASSERT_TRUE(opened.has_value()) << opened.error();
        state_ = *opened;
    }

  public:
    Connection connect() {
        auto connection = open_history_db(state_->db_path);
        if (!connection) throw std::runtime_error(connection.error());
        return std::move(*connection);
    }
    void exec(const std::string& sql) {
        auto connection = connect();
        auto done = connection.exec(sql);
        // ASSERT returns from exec only; the calling test goes on with the failure recorded.
        ASSERT_TRUE(done.has_value()) << done.error();
    }
    std::int64_t count(const std::string& table, const std::string& where = "1") {
        return integer("SELECT COUNT(*) FROM " + table + " WHERE " + where);
    }
    std::int64_t integer(const std::string& sql) {
        auto connection = connect();
        auto statement = connection.prepare(sql);
        if (!statement || !statement->step()) throw std::runtime_error("query failed: " + sql);
        return *statement->integer(0);
    }
    // First column of every row, as text (NULL as "NULL").
    std::vector<std::string> column(const std::string& sql) {
        auto connection = connect();
        auto statement = connection.prepare(sql);
        if (!statement) throw std::runtime_error(statement.error());
        std::vector<std::string> values;
        while (*statement->step() == StepResult::Row) {
            if (statement->is_null(0)) {
                values.emplace_back("NULL");
                continue;
            }
            // Text is tried first, then integer, then real. A real goes through std::to_string,
            // which prints six decimals, so 2.5 reads as "2.500000".
            auto text = statement->text(0);
            if (text)
                values.push_back(*text);
            else if (auto number = statement->integer(0))
                values.push_back(std::to_string(*number));
            else
                values.push_back(std::to_string(*statement->real(0)));
        }
        return values;
    }
    // Makes every insert into `table` fail with the given message.
    void fail_inserts(const std::string& table, const std::string& message, const std::string& when = "1") {
        // `when` is raw SQL and may test NEW's columns; the default 1 fires for each row. The
        // trigger's name comes from the table, so a table takes one such trigger at a time.
        exec("CREATE TRIGGER fail_" + table + " BEFORE INSERT ON " + table + " WHEN " + when +
             " BEGIN SELECT RAISE(ABORT, '" + message + "'); END");
    }

    // Declared first so that it is destroyed last, after state_ has let go of the store inside the
    // folder.
    test_support::TempDir temp_;
    std::filesystem::path dir_;
    ManualClock clock_{kStartMs};
    std::shared_ptr<DataStoreState> state_;
};

}  // namespace pathlyra::store::testing
