/*
 * Takes a series of CPU and memory snapshots, with pauses between them, inside one stored resource
 * run. The run is opened first, each sample is taken and reported as progress, and the run is
 * closed before the answer is built. A stop during a pause closes the run too, but gives an error
 * in place of the snapshots gathered so far.
 */
#include <cmath>

#include "ai/diagnosis/skills/skill_kit.hpp"
#include "ai/diagnosis/skills/skills.hpp"
#include "host/host_contexts.hpp"
#include "host/resource_runs.hpp"
#include "host/resource_sampler.hpp"

namespace pathlyra::ai::diagnosis {

namespace {

constexpr std::string_view kDescription =
    "系统资源采集(CPU、内存、磁盘、网络吞吐、TOP 进程)。多次快照观察趋势。可选参数:sample_count(采样次数,"
    "默认15)、interval_secs(间隔秒,默认5)、cpu_top_count(默认10)、memory_top_count(默认10)。默认配置覆盖约 "
    "75 秒,足够 LLM 看出资源使用趋势";
constexpr std::string_view kTaskType = "resource_monitor";
constexpr std::string_view kStoppedText = "资源采集已中止：程序正在退出";

// At most an hour of pauses in all; an empty run (0 samples) is allowed and closes at once.
constexpr args::CountBounds kSampleCount{0, 60};
constexpr args::CountBounds kIntervalSecs{0, 30};
constexpr args::CountBounds kTopCount{0, 50};

Result<json::Json> perform_resource_skill(const SkillContext& context, const ResourceSkillParams& params) {
    auto sampling = host::resource_sampling(context.app);
    if (!sampling) return fail(sampling.error());
    // Both names are references into sampling, which therefore has to stay alive and unmoved until
    // the function ends.
    auto& [monitor, store] = *sampling;
    if (auto opened = host::start_resource_run(monitor, store, context.scene); !opened)
        return fail(opened.error());

    json::Json snapshots = json::Json::array();
    // These keep the latest sample's figures for the preview, not an average or a peak. With 0
    // samples they stay 0 and the preview reads "CPU 0%, 内存 0MB".
    float last_cpu = 0;
    std::uint64_t last_memory = 0;
    for (std::uint64_t i = 0; i < params.sample_count; ++i) {
        // A failed sample leaves the run open, current for the next start to close.
        auto snapshot =
            host::sample_resource_snapshot(monitor, store, params.cpu_top_count, params.memory_top_count);
        if (!snapshot) return fail(snapshot.error());
        last_cpu = snapshot->cpu_overall_pct;
        last_memory = snapshot->memory_used_mb;
        snapshots.push_back(host::serialize_resource_snapshot(*snapshot));
        // Four samples report 22, 45, 67 and 90 percent; the event goes out before the pause, so
        // progress shows as soon as a sample is done.
        emit_skill_progress(context, kTaskType, skill_progress_pct(i, params.sample_count));
        // There is no pause after the last sample, so 15 samples at 5 seconds wait 14 × 5 = 70
        // seconds. wait_for answers false when the stop cut the pause short.
        if (i + 1 < params.sample_count && !context.wait_for(std::chrono::seconds(params.interval_secs))) {
            (void)host::finish_resource_run(monitor, store);
            return fail(std::string(kStoppedText));
        }
    }
    (void)host::finish_resource_run(monitor, store);  // a run left open is closed by the next start

    json::Json data = json::Json::object();
    data["snapshots"] = std::move(snapshots);
    data["sample_count"] = params.sample_count;
    data["interval_secs"] = params.interval_secs;
    // The CPU figure is rounded half away from zero before it is formatted, so 12.5 shows as 13%.
    std::string preview = "采集 " + std::to_string(params.sample_count) + " 次快照 · CPU " +
                          text::fixed_decimals(std::round(static_cast<double>(last_cpu)), 0) + "%, 内存 " +
                          std::to_string(last_memory) + "MB";
    return skill_result(std::move(data), std::move(preview));
}

Result<json::Json> run_resource_skill(const SkillContext& context, const json::Json& params) {
    return perform_resource_skill(context, read_resource_skill_params(params));
}

}  // namespace

// These defaults are what a run really uses; make_resource_monitor_skill and the description
// repeat them for the model, so all three places must change together.
ResourceSkillParams read_resource_skill_params(const json::Json& params) {
    return {args::bounded_count(params, "sample_count", 15, kSampleCount),
            args::bounded_count(params, "interval_secs", 5, kIntervalSecs),
            args::bounded_count(params, "cpu_top_count", 10, kTopCount),
            args::bounded_count(params, "memory_top_count", 10, kTopCount)};
}

std::unique_ptr<Skill> make_resource_monitor_skill() {
    return make_skill(
        {std::string(kTaskType),
         std::string(kDescription),
         {{"sample_count", 15}, {"interval_secs", 5}, {"cpu_top_count", 10}, {"memory_top_count", 10}},
         80,
         &run_resource_skill});
}

}  // namespace pathlyra::ai::diagnosis
