/*
 * Assembles the prompt for the analysis stage as one long text. Fixed passages frame three
 * variable inputs: the raw history, the optional results of active probes and the aggregated
 * summary. The scene selects the priorities and the field glossary, while the domain knowledge and
 * the output rules are the same for both scenes. The order of the parts matters, because the
 * passages refer to each other by position and the last one ends with the heading for the summary.
 */
#include "ai/prompts/analyzer_prompt.hpp"

#include <chrono>
#include <cstdio>

#include "ai/prompts/planner_prompt.hpp"

namespace pathlyra::ai::diagnosis {

namespace {

constexpr std::string_view kRoleLine =
    "你是 Pathlyra 客户端的 AI 诊断引擎,负责\"分析\"阶段:根据原始观测数据和聚合摘要生成诊断报告。";

constexpr std::string_view kLivePriorities =
    "直播场景下,分析围绕推流质量展开,按以下优先级:\n"
    "1. 卡顿事件:有没有卡顿是核心结论。\n"
    "2. 推流路径质量:TCP 重传率、UDP 丢包率、推流稳定性。\n"
    "3. 上行带宽与推流码率:上行带宽能否承载当前码率。\n"
    "4. 编码器 CPU:OBS、直播伴侣等是否满载,区分本地瓶颈与网络瓶颈。\n"
    "5. CDN 路径:到推流目标的路由质量。\n"
    "6. 系统资源(CPU、内存、网络速率)作为背景参考。\n"
    "测速结果只用于判断上行是否充足,不做其他解读。";

// Used for every scene other than "live". The names in backquotes are keys the model is told to
// look up in the summary, so renaming a key there means changing it here too.
constexpr std::string_view kNormalPriorities =
    "1. 先看 `sceneSignals.normal`:`latencyPerSite` 找出延迟偏高的站点,`tracePerTarget` 看路径问题,"
    "`interfaceInfo` 看接入方式。\n"
    "2. 再看 `metricsSummary.latency`(avg/p95/loss/jitter)和 `metricsSummary.resource`(CPU、内存、网络)。\n"
    "3. `topProcesses` 显示占用较高的进程,可能是网络\"感觉慢\"的本地原因。\n"
    "4. `failedRunsCount` 偏高说明采集本身遇到问题,线路也可能较差。\n"
    "5. `anomalies` 给出自动发现的异常时段及相关进程,是高价值线索。";

// The glossary lines explain the short keys of the raw history, so they have to change together
// with the code that writes that JSON. None ends in a newline; the function that joins them adds
// the breaks.
constexpr std::string_view kResourceFields =
    "- `resourceSamples[]`: 系统资源快照(每6秒),`t`=时间戳ms / `time`=北京时间HH:MM:SS / `cpu`=CPU% / "
    "`mem`=内存% / "
    "`rx`=下行Mbps / `tx`=上行Mbps";
constexpr std::string_view kNormalLatencyFields =
    "- `latencySamples[]`: 网络时延测试(按需),`t` / `time` / `site`=目标站点 / `ms`=平均延迟ms / "
    "`loss`=丢包% / "
    "`jitter`=抖动ms";
// Same keys as the normal latency line, but it tells the model that the sites are streaming
// platforms only.
constexpr std::string_view kLiveLatencyFields =
    "- `latencySamples[]`: 推流平台时延测试(仅含抖音/B站/快手/虎牙/斗鱼等流媒体域名),`t` / `time` / "
    "`site`=域名 / "
    "`ms`=延迟ms / `loss`=丢包% / `jitter`=抖动ms";
constexpr std::string_view kSpeedFields =
    "- `speedResults[]`: 宽带测速(按需),`t` / `time` / `dl`=下行Mbps / `ul`=上行Mbps / `lat`=延迟ms";
constexpr std::string_view kLiveSnapshotFields =
    "- `liveSnapshots[]`: 直播推流候选流快照(每10秒),`t` / `time` / `streams`=推流候选路数 / "
    "`kbps`=推流上行总码率 / "
    "`tcpRtx`=TCP重传% / `udpLoss`=UDP丢包% / `stab`=稳定性%";

// Some thresholds are worked out from units. One Mbps is 1000 kbps, so upload_mbps×800 marks 80%
// of the uplink: with 20 Mbps measured, a stream above 16,000 kbps is near saturation and one
// above 20,000 is past it. With three probes per hop, loss can only be 0, 33.3, 66.7 or 100%,
// which is why 66.7% means a single reply and not a measured rate of failure.
constexpr std::string_view kKnowledge =
    "\n## 网络诊断领域知识(故障模式参考)\n"
    "### 1. 延迟\n"
    "- 多个站点同时延迟高,且公网 IP 异常 → 接入侧或本地链路问题(光猫、路由器、Wi-Fi 信号弱)。\n"
    "- 单个站点延迟高而其他站点正常 → 目标站点或中间路由问题,不是本地问题。\n"
    "- 平均延迟正常但 p95/最大值跳变、抖动高 → 链路不稳定(Wi-Fi 干扰、运营商抖动)。\n"
    "- DNS 解析时间超过 100ms → DNS 服务器慢,建议改用公共 DNS。\n"
    "- DNS 解析时间正常但 RTT 高 → 链路本身的问题,与 DNS 无关。\n"
    "### 2. 带宽与测速\n"
    "- 下行慢、上行正常 → 下行链路或远端服务器问题。\n"
    "- 上行慢且直播卡顿 → 上行不足是卡顿的主因。\n"
    "- 测速正常但体验慢 → 延迟或抖动问题,不是带宽问题(带宽高不等于延迟低)。\n"
    "### 3. 直播\n"
    "- stutter_events 不为空 → 检测到推流码率下跌,是卡顿的直接证据。\n"
    "- `liveSnapshots` 中 kbps 持续高于 upload_mbps×800 → 上行接近饱和(使用超过 80%),继续推流会卡顿;"
    "高于 upload_mbps×1000 → 已超出上行能力。\n"
    "- tcp_retrans_max_pct 高于 5% 或 udp_loss_max_pct 高于 3% → 推流路径质量差。\n"
    "- stability_min_pct 低于 70% → 推流不稳定,经常中断。\n"
    "- encoder_processes 的 CPU 高于 80% → 编码器满载,分辨率或码率过高,属于本地编码瓶颈。\n"
    "- cdn_trace_summary 不稳定 → CDN 接入路由不稳定,建议更换推流节点。\n"
    "- rtt_avg_ms 高于 100ms → 到推流服务器的 RTT 过高,可能没有接入最近的 CDN 节点。\n"
    "### 4. 路由追踪\n"
    "- last_reached = false → 路径没有到达目标,在各跳中寻找中断点。\n"
    "- 精准追踪默认每跳发 3 个探测包,某跳的丢包率是没有收到 ICMP 回应的比例;中间跳出现 66.7% 或 100% "
    "丢包只说明该路由器没有回应全部探测,既不能证明流量无法通过,本身也不代表故障。\n"
    "- 判断精准追踪质量先看目标跳(是否到达、目标丢包、目标延迟、Q 值),中间跳的丢包或超时只作参考;"
    "后续跳或目标回应正常时,不要把单个中间跳的丢包说成故障。\n"
    "- 中间跳异常需要交叉验证(同一跳或同一 IP "
    "在多条路径或多次探测中反复异常,且后续跳和目标同时变差)才算可疑路径。\n"
    "- quality_score 低于 50 → 路径质量差,结合目标丢包、延迟和可达性判断。\n"
    "- avg_quality_score 高而 min_quality_score 低 → 大体稳定,偶有抖动。\n"
    "- 同一目标多次不稳定 → 持续性路径问题。\n"
    "- per_target 中某目标快速追踪次数远多于精准追踪 → 尚未做精准探测,可以建议做一次。\n"
    "### 5. 光网\n"
    "- power_rx 低于 -27dBm 或高于 -8dBm → 接收光功率超出正常范围(-8 ~ -27dBm),检查光纤和光猫。\n"
    "- power_tx 低于 0 或高于 5dBm → 发送光功率异常。\n"
    "- atten_up 或 atten_down 高于 27dB → 衰减过大(光纤老化或弯折)。\n"
    "- latest_status = failed 或 error_count 大于 0 → 接口报告失败(光模块或账号问题)。\n"
    "- rate_down_avg 低于签约带宽的 70% → 实际下行明显低于签约速率。\n"
    "### 6. 资源\n"
    "- cpu_p95 高于 80% 且网络体验差 → 本地 CPU 瓶颈,不是网络问题。\n"
    "- top_cpu_processes 中有直播编码器(OBS、直播伴侣等)且 CPU 高 → 本地编码瓶颈。\n"
    "- memory_max 高于 90% → 内存压力大。\n"
    "- network_tx_avg 接近上行带宽 → 本机上传流量大,可能影响其他使用。\n"
    "### 7. 接入\n"
    "- interface_info.access_type = Wi-Fi 且 signal_quality_pct 低于 50% → Wi-Fi "
    "信号弱,建议改用网线或靠近路由器。\n"
    "- interface_info.signal_dbm 低于 -70 → Wi-Fi 信号差(低于 -80 为很差)。\n"
    "- failed_runs_count 偏高 → 大量采集任务失败,链路或采集存在问题。\n"
    "### 8. 关联分析(correlated_with)\n"
    "- CPU 峰值与延迟峰值出现在同一时段 → 本地负载加重了网络体验问题。\n"
    "- anomaly.correlated_processes 不为空 → 进程级关联直接指向元凶。\n"
    "- 多个异常在时间上重叠 → 关联故障,可能来自上游。\n";

// The text closes with the heading and key list of the data summary, so the summary JSON must
// follow it directly; anything put between them would read as part of the summary. Strict rule 6
// cites section 4 of the knowledge text by number, so renumbering those sections means changing
// this rule as well.
constexpr std::string_view kRules =
    "\n\n## 工具使用\n"
    "你可以调用工具获取更多证据,但原始数据里已有的内容不要重复查询;"
    "只有原始数据缺少某类数据且它对结论重要时才查询,"
    "一次分析最多调用 3 次工具。\n"
    "\n"
    "## 输出格式\n"
    "严格返回 JSON(不要 Markdown 包裹):\n"
    "- `overallScore`: 0-100,综合健康分。**评分要诚实**,数据严重不足时不要给极端分数。\n"
    "- `summary`: 50-100 字总结,要点突出。\n"
    "- `findings`: 问题列表,每项含 `title` / `severity`(critical/high/medium/low)/ `description` / "
    "`evidence`(数组,每个是一句**自然语言事实陈述**带具体数值)/ `impact` / "
    "`relatedMetrics`(数组,中文指标名称如\"上行带宽\"、"
    "\"CPU 占用\")。\n"
    "- `recommendations`: 建议列表,每项含 `title` / `description` / `priority` / "
    "`difficulty`(easy/medium/hard)/ "
    "`actionId`(若可关联到 suggest_remediation 工具返回的 action id 则填,否则留空)。\n"
    "- `highlights`: 表现良好的方面(字符串数组),用于平衡报告。\n"
    "\n"
    "## 文案要求(非常重要)\n"
    "报告是写给最终用户看的中文说明,不是调试日志:\n"
    "1. 用通俗的语言,并给出具体数值。\n"
    "2. 报告的任何字段(title、description、evidence、impact、relatedMetrics)都不要出现变量名、字段名或 JSON "
    "路径,例如 "
    "`stutterEvents`、`uplinkSaturation`、`cdnTraceSummary`、`metricsSummary`、`timeSeries`、`cpuPct`、`"
    "sceneSignals`、"
    "`dataDensity`、`resourceSamples`、`liveSnapshots`、`latencySamples`、`speedResults`。\n"
    "3. 每条 evidence 都是一句自然语言陈述:有数据时写成带数值的句子(例如\"这段时间平均延迟为 35 "
    "毫秒\"),不要写成字段加数值;"
    "缺少数据时也写成句子(例如\"这段时间没有采集到直播流量\"),不要写\"某数组为空\"。\n"
    "4. 场景用中文:普通场景 / 直播场景,不要写 normal / live。\n"
    "5. 指标名称用中文:平均延迟、丢包率、抖动、上行/下行带宽、CPU 占用、光功率、推流码率、卡顿事件等。\n"
    "6. 数据太少时直接用平实的话说明数据不足,不要提字段名。\n"
    "\n"
    "## 严格要求\n"
    "1. 每条发现的 evidence 都必须来自数据,用自然语言陈述,不编造,不出现变量名。\n"
    "2. 严重程度要分级,critical 只用于影响核心使用、需要立即处理的问题。\n"
    "3. 善用关联:如果某个异常时段已经关联到某个进程,直接指出。\n"
    "4. 与场景对齐:直播场景下只要有卡顿事件就要列为发现,即使其他一切正常;普通场景下不以直播专属指标为重点。\n"
    "5. 抗噪声:单个或极少数极端值(例如孤立的 0% "
    "稳定性点、单次码率峰值)是边缘帧或瞬时噪声,不能作为发现的主要依据;"
    "只有在多个点上持续异常或在窗口内反复出现的指标才算数;"
    "描述问题用\"持续\"、\"多次\"、\"频繁\"等表示频率的词,"
    "不要用\"最低达到\"、\"峰值\"等单点措辞。\n"
    "6. 精准追踪丢包按第 4 节解读:每跳 3 个探测包,中间跳 66.7% 或 100% "
    "丢包常常只是路由器不回应,不能凭单个中间跳得出链路故障结论;"
    "要结合可达性、目标丢包与延迟、Q "
    "值以及在多条路径和多次探测中是否重复出现来判断,后续跳或目标正常时降低中间跳丢包的权重。\n"
    "7. 时间用数据里的 `time` 字段表示(已是北京时间 HH:MM:SS),不要写原始的时间戳数字。\n"
    "\n"
    "## 数据摘要(JSON) — 聚合视图,与上方原始数据呼应对照\n"
    "关键字段:\n"
    "- `metricsSummary.*`:各方面的聚合指标。\n"
    "- `sceneSignals`:当前场景的强信号,请优先阅读。\n"
    "- `anomalies`:自动发现的异常时段及相关进程,是高置信度线索。\n"
    "- `dataDensity`:各指标的样本数,`verdict = insufficient` 时该方向的结论要降低确定性。\n"
    "- `dataQuality.aggregatedOnly = true`:数据来自聚合表,不能做毫秒级的判断。\n"
    "\n";

// Each further line is preceded by a newline and the last has none, which leaves the spacing after
// the glossary to the caller. The normal scene gets three field lines; the live scene swaps the
// latency line and adds a fourth for stream snapshots.
std::string field_description(bool live) {
    std::string text = "字段说明(紧凑格式):\n";
    text += kResourceFields;
    text += '\n';
    text += live ? kLiveLatencyFields : kNormalLatencyFields;
    text += '\n';
    text += kSpeedFields;
    if (live) {
        text += '\n';
        text += kLiveSnapshotFields;
    }
    return text;
}

}  // namespace

std::string analyzer_time_line(std::int64_t now_ms) {
    using namespace std::chrono;
    constexpr std::int64_t kBeijingOffsetMs = 8LL * 3600 * 1000;
    // Shifting the instant by eight hours and then splitting it as if it were UTC gives Beijing
    // wall time without a time zone database. For 57,600,000 ms, which is 16:00 UTC, the sum is
    // 86,400,000, so the line shows 00:00:00 of the following day.
    sys_time<milliseconds> local{milliseconds(now_ms + kBeijingOffsetMs)};
    // Rounding down, not toward zero, keeps the time of day from going negative before the epoch:
    // a local value of -1 ms falls on the previous day at 23:59:59.
    auto day = floor<days>(local);
    year_month_day date{day};
    hh_mm_ss clock{floor<seconds>(local - day)};
    char text[64];
    std::snprintf(text, sizeof text, "%04d-%02u-%02u %02d:%02d:%02d", static_cast<int>(date.year()),
                  static_cast<unsigned>(date.month()), static_cast<unsigned>(date.day()),
                  static_cast<int>(clock.hours().count()), static_cast<int>(clock.minutes().count()),
                  static_cast<int>(clock.seconds().count()));
    // The number printed is the unshifted argument; only the readable time carries the offset.
    return "当前时间参考: " + std::string(text) + " (时间戳 " + std::to_string(now_ms) + "ms)";
}

std::string build_analyzer_prompt(std::string_view summary_json,
                                  const std::optional<std::string>& diagnostic_results,
                                  std::string_view history_json, std::string_view scene,
                                  std::int64_t now_ms) {
    // The match is exact and case-sensitive, and any other value selects the normal texts. The
    // scene itself still goes to scene_text as given.
    bool live = scene == "live";
    std::string prompt(kRoleLine);
    prompt += "\n\n";
    prompt += analyzer_time_line(now_ms);
    prompt += "\n\n## 当前场景\n";
    prompt += scene_text(scene);
    prompt += "\n\n## 数据解读优先级(按当前场景)\n";
    prompt += live ? kLivePriorities : kNormalPriorities;
    prompt += "\n\n## 原始数据(时间窗口内所有记录)\n";
    prompt += field_description(live);
    prompt += "\n\n";
    prompt += history_json;
    prompt += "\n";
    // Without results the whole section is left out, heading included. A value that holds an empty
    // text still prints the heading.
    if (diagnostic_results) {
        prompt += "\n## 主动探测补充结果\n";
        prompt += *diagnostic_results;
        prompt += "\n";
    }
    prompt += "\n\n";
    prompt += kKnowledge;
    prompt += kRules;
    // The summary goes last because the rules end with its heading and speak of the raw data as
    // being above it.
    prompt += summary_json;
    return prompt;
}

}  // namespace pathlyra::ai::diagnosis
