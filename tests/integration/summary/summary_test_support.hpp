#pragma once
// A real history file for the summary's areas: rows written with plain SQL (foreign keys off, so that a
// row needs no run of its own), read back through the areas on a connection of the test.
#include <gtest/gtest.h>

#include <string>

#include "ai/summary/area_summaries.hpp"
#include "unit/store/store_test_support.hpp"

namespace pathlyra::ai::summary::testing {

inline constexpr std::int64_t kT0 = store::testing::kStartMs;
inline constexpr std::int64_t kMinuteMs = 60'000;
inline constexpr std::int64_t kHourMs = 3'600'000;

class SummaryStoreTest : public store::testing::StoreTest {
  public:
    // Runs the statements on one connection with foreign keys off.
    void rows(const std::string& sql) { exec("PRAGMA foreign_keys = OFF; " + sql); }

    void latency(std::int64_t ts, const std::string& target, const std::string& latency,
                 const std::string& loss = "NULL", const std::string& jitter = "NULL",
                 const std::string& dns = "NULL") {
        rows(
            "INSERT INTO latency_samples(run_id, ts_ms, target, latency_ms, packet_loss_pct, jitter_ms, "
            "dns_ms) "
            "VALUES ('r', " +
            std::to_string(ts) + ", " + target + ", " + latency + ", " + loss + ", " + jitter + ", " + dns +
            ")");
    }
    void resource(std::int64_t ts, double cpu, const std::string& memory_used = "2048",
                  const std::string& memory_total = "8192", double disk_used = 100, double disk_total = 400,
                  std::int64_t rx = 1'250'000, std::int64_t tx = 250'000) {
        rows(
            "INSERT INTO resource_samples(run_id, ts_ms, cpu_overall_pct, memory_used_mb, memory_total_mb, "
            "disk_used_gb, disk_total_gb, net_rx_bps, net_tx_bps) VALUES ('r', " +
            std::to_string(ts) + ", " + std::to_string(cpu) + ", " + memory_used + ", " + memory_total +
            ", " + std::to_string(disk_used) + ", " + std::to_string(disk_total) + ", " + std::to_string(rx) +
            ", " + std::to_string(tx) + ")");
    }
    void speed(std::int64_t ts, const std::string& download, const std::string& upload) {
        rows("INSERT INTO speed_results(run_id, ts_ms, download_mbps, upload_mbps) VALUES ('r', " +
             std::to_string(ts) + ", " + download + ", " + upload + ")");
    }
    store::Connection connection() { return connect(); }
};

}  // namespace pathlyra::ai::summary::testing
