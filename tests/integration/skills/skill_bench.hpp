#pragma once
// The diagnosis skills as the executor runs them: the measurement subsystems installed over a store of the
// test's own with the deployment settings it gives, the helpers found beside the built program, and every
// event recorded. Made on the thread that runs the skills, so that the pool's threads share its namespace.
#include <gtest/gtest.h>

#include <algorithm>
#include <condition_variable>
#include <mutex>
#include <string>
#include <utility>
#include <vector>

#include "ai/diagnosis/skill.hpp"
#include "ai/diagnosis/skills/skills.hpp"
#include "core/json/json.hpp"
#include "host/install.hpp"
#include "latency/install.hpp"
#include "route/install.hpp"
#include "speed/install.hpp"
#include "store/store_startup.hpp"
#include "support/command_harness.hpp"
#include "support/sqlite_rows.hpp"
#include "support/temp_dir.hpp"

namespace pathlyra::test_support {

struct RecordedEvent {
    std::string name;
    json::Json payload;
};

class SkillBench {
  public:
    explicit SkillBench(json::Json deployment = json::Json::object()) : deployment_(std::move(deployment)) {
        auto opened = store::init_data_store(dir_.path() / "data");
        if (!opened) throw std::runtime_error(opened.error());
        store = *opened;
        harness.states.add(store);
        command::Setup setup;
        setup.deployment = &deployment_;
        setup.tool_folder = PATHLYRA_PROGRAM_DIR;
        route::install(harness.registry, setup);
        latency::install(harness.registry, setup);
        speed::install(harness.registry, setup);
        host::install(harness.registry, setup);
        harness.events.attach_window([this](std::string_view name, const std::string& payload) {
            {
                std::lock_guard lock(mutex_);
                auto parsed = json::parse(payload);
                events_.push_back({std::string(name), parsed ? std::move(*parsed) : json::Json(payload)});
            }
            changed_.notify_all();
        });
    }
    ~SkillBench() {
        // The runs end before their states and their namespace go.
        for (const auto& slot : harness.registry.run_slots()) slot->stop_and_wait(std::chrono::seconds(30));
    }

    // Runs the registered skill `name` as a plan task of session "s1" would.
    Result<json::Json> run(std::string_view name, std::string_view params, std::string scene = "normal") {
        auto registry = ai::diagnosis::build_skill_registry(harness.states);
        const ai::diagnosis::Skill* skill = ai::find_by_name(registry, name);
        if (!skill) return fail("no skill " + std::string(name));
        auto parsed = json::parse(params);
        if (!parsed) return fail("test parameters are not JSON: " + parsed.error());
        ai::diagnosis::SkillContext context{command::Handle(harness.events, harness.states, harness.pool),
                                            "s1", std::move(scene)};
        return skill->run(context, std::move(*parsed));
    }

    std::vector<RecordedEvent> events(std::string_view name) {
        std::lock_guard lock(mutex_);
        std::vector<RecordedEvent> named;
        for (const auto& event : events_)
            if (event.name == name) named.push_back(event);
        return named;
    }
    // Waits until more than `seen` events `name` have come, at most `limit`.
    bool wait_event(std::string_view name, std::size_t seen = 0,
                    std::chrono::milliseconds limit = std::chrono::seconds(30)) {
        std::unique_lock lock(mutex_);
        return changed_.wait_for(lock, limit, [&] {
            return static_cast<std::size_t>(std::ranges::count_if(
                       events_, [&](const RecordedEvent& event) { return event.name == name; })) > seen;
        });
    }
    std::vector<std::vector<std::string>> rows(const std::string& sql) {
        return sqlite_rows(store->db_path, sql);
    }

  private:
    // Declared first, gone last: the pool ends before the recorder and the folder go.
    TempDir dir_;
    json::Json deployment_;
    std::mutex mutex_;
    std::condition_variable changed_;
    std::vector<RecordedEvent> events_;

  public:
    std::shared_ptr<store::DataStoreState> store;
    CommandHarness harness;
};

}  // namespace pathlyra::test_support
