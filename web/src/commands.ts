// Written by pathlyra-contract from the core's command declarations; do not edit by hand.
// Regenerate: build/<folder>/tools/contract/pathlyra-contract web/src/commands.ts
import { callCommand, listenEvent, type EventHandler, type Unlisten } from './bridge';

export interface ActiveNetworkInfo {
  activeInterfaceName: string;
  activeInterfaceType: string;
  defaultRouteInterfaceName: string;
  defaultRouteInterfaceType: string;
  dualConnected: boolean;
  accessLabel: string;
  interfaces: NetworkInterfaceInfo[];
}

export interface AiMessage {
  id: number;
  sessionId: string;
  role: string;
  content?: string | null;
  toolCallsJson?: string | null;
  toolName?: string | null;
  toolCallId?: string | null;
  toolResponseSummary?: string | null;
  tokensUsed?: number | null;
  createdAt: number;
}

export interface AiSession {
  id: string;
  probePolicy: "none" | "smart" | "force_all";
  status: "summarizing" | "planning" | "executing" | "analyzing" | "completed" | "failed";
  scene: string;
  timeRangeStartMs?: number | null;
  timeRangeEndMs?: number | null;
  summaryJson?: string | null;
  planJson?: string | null;
  reportJson?: string | null;
  errorMessage?: string | null;
  totalTokensUsed: number;
  createdAt: number;
  completedAt?: number | null;
}

export interface AiSessionDetail {
  messages: AiMessage[];
  session: AiSession;
}

export interface AiSessionDigest {
  id: string;
  probePolicy: "none" | "smart" | "force_all";
  status: "summarizing" | "planning" | "executing" | "analyzing" | "completed" | "failed";
  scene: string;
  createdAt: number;
  completedAt?: number | null;
  reportSummary?: string | null;
  reportScore?: number | null;
}

export interface AiSettings {
  apiUrl: string;
  apiKey: string;
  model: string;
  temperature: number;
  maxTokens: number;
  maxToolRounds: number;
  maxChatMessages: number;
}

export interface Anomaly {
  id: string;
  type: string;
  startMs: number;
  endMs: number;
  durationHuman: string;
  severity: string;
  description: string;
  detailedSamples: unknown[];
  correlatedWith: string[];
  correlatedProcesses?: string[] | null;
}

export interface AutoCaptureDevice {
  name: string;
  desc?: string | null;
  displayLabel: string;
  ipv4?: string | null;
  matchedDefaultRoute: boolean;
}

export interface ChatStreamEvent {
  sessionId: string;
  content?: string | null;
  toolCall?: ToolCallInfo | null;
  toolResult?: ToolResultSummary | null;
  done: boolean;
  error?: string | null;
}

export interface CreateSessionRequest {
  probePolicy: "none" | "smart" | "force_all";
  scene: string;
  timeRangeStartMs?: number | null;
  timeRangeEndMs?: number | null;
}

export interface CreateSessionResponse {
  sessionId: string;
  status: "summarizing" | "planning" | "executing" | "analyzing" | "completed" | "failed";
}

export interface DataDensity {
  latency: DensityVerdict;
  resource: DensityVerdict;
  speed: DensityVerdict;
  routeTrace: DensityVerdict;
  optical: DensityVerdict;
  live: DensityVerdict;
}

export interface DataPersistenceSettings {
  liveWriteIntervalSec: number;
  resourceWriteIntervalSec: number;
}

export interface DataQuality {
  source: string;
  aggregatedOnly: boolean;
  gaps: unknown[];
  note?: string | null;
}

export interface DataSummary {
  timeRange: TimeRange;
  scene: string;
  environment: EnvironmentInfo;
  metricsSummary: MetricsSummary;
  dataDensity: DataDensity;
  anomalies: Anomaly[];
  dataQuality: DataQuality;
  sceneSignals: SceneSignals;
}

export interface DefaultLatencySite {
  name: string;
  url: string;
  category: string;
}

export interface DefaultLatencySites {
  normal: DefaultLatencySite[];
  live: DefaultLatencySite[];
}

export interface DefaultRouteTargets {
  fastTarget: string;
  probeTarget: string;
}

export interface DensityVerdict {
  samples: number;
  durationMin: number;
  verdict: string;
  minRequired: number;
}

export interface DiagnosisPlan {
  tasks: PlanTask[];
  totalEstimatedSeconds: number;
  explanation: string;
}

export interface DiagnosisProgress {
  sessionId: string;
  taskType: string;
  status: string;
  progressPct?: number | null;
  resultPreview?: string | null;
  error?: string | null;
}

export interface DiagnosisReport {
  overallScore: number;
  summary: string;
  findings?: Finding[];
  recommendations?: Recommendation[];
  highlights?: string[];
}

export interface EndpointDebugReport {
  matchedProcesses: ([number, string])[];
  totalSocketsScanned: number;
  socketsWithPid: number;
  socketsOwnedByMatched: number;
  ownedBreakdown: SocketBreakdown;
  endpoints: ProcessEndpoint[];
}

export interface EnvironmentInfo {
  os: string;
  cpu: string;
  memoryTotalGb: number;
  networkInterface: string;
  publicIp: string;
  dnsServers: string[];
}

export interface Finding {
  title: string;
  severity: string;
  description: string;
  evidence?: string[];
  impact?: string;
  relatedMetrics?: string[];
}

export interface FixAction {
  action_id: string;
  title: string;
  description: string;
  risk_level: string;
  requires_admin: boolean;
  requires_confirmation: boolean;
  category: string;
  prechecks: string[];
  postchecks: string[];
  rollback_hint: string;
}

export interface FixActionResult {
  action_id: string;
  success: boolean;
  message: string;
  stdout: string;
  stderr: string;
  exit_code: number;
  requires_retest: boolean;
  requires_reboot: boolean;
}

export interface GpuUsage {
  utilization_pct: number;
}

export interface HealthCheckResult {
  totalScore: number;
  networkScore: number;
  qualityScore: number;
  resourceScore: number;
  networkDetail: string;
  latencyMs?: number | null;
  latencyDetail: string;
  cpuPct: number;
  memoryPct: number;
  resourceDetail: string;
}

export interface InterfaceCounters {
  name: string;
  received_bytes: number;
  transmitted_bytes: number;
}

export interface InterfaceSignals {
  interfaceName: string;
  accessType?: string | null;
  signalQualityPct?: number | null;
  signalDbm?: number | null;
}

export interface LatencyPingEvent {
  site_name: string;
  rtt_ms: number;
  avg_ms: number;
  min_ms: number;
  max_ms: number;
  jitter_ms: number;
  packet_loss_pct: number;
  site_index: number;
  phase: string;
  error?: string | null;
}

export interface LatencySite {
  name: string;
  url: string;
}

export interface LatencySiteResult {
  name: string;
  url: string;
  avg_ms: number;
  min_ms: number;
  max_ms: number;
  jitter_ms: number;
  packet_loss_pct: number;
  dns_ms?: number | null;
  error?: string | null;
  not_saved?: string | null;
}

export interface LatencySummary {
  avgMs: number;
  p95Ms: number;
  minMs: number;
  maxMs: number;
  packetLossPct: number;
  jitterAvgMs: number;
  sampleCount: number;
  sitesTested: string[];
  dnsAvgMs?: number | null;
  dnsMaxMs?: number | null;
  perSite: SiteLatency[];
  unmeasuredSites?: UnmeasuredSite[] | null;
}

export interface LivePresetOverrides {
  customProcessNames: Record<string, string[]>;
}

export interface LiveSceneSignals {
  stutterEvents: StutterEvent[];
  protocolDistribution: ProtocolCount[];
  topStreams: StreamSummary[];
  encoderProcesses: ProcessLoad[];
  cdnTraceSummary?: TraceTargetSummary | null;
}

export interface LiveSnapshot {
  timestampMs: number;
  totalBitrateKbps: number;
  activeTargetCount: number;
  captureStatus: string;
  streams: LiveStreamRow[];
  droppedPackets: number;
  notSaved?: string | null;
}

export interface LiveStreamRow {
  domain?: string | null;
  ip: string;
  port: number;
  protocol: string;
  bitrateKbps: number;
  downloadKbps: number;
  tcpRetransPct?: number | null;
  udpLossPct?: number | null;
  stabilityPct: number;
  rttMs?: number | null;
  jitterMs?: number | null;
  durationSecs: number;
  totalPackets: number;
  totalBytes: number;
  uploadBytes: number;
  downloadBytes: number;
  isUpload: boolean;
  processName?: string | null;
  region?: string | null;
}

export interface LiveSummary {
  snapshotsCount: number;
  runIds: string[];
  avgTotalBitrateKbps: number;
  maxTotalBitrateKbps: number;
  activeTargetMax: number;
  streamCountMax: number;
  tcpRetransMaxPct?: number | null;
  udpLossMaxPct?: number | null;
  stabilityMinPct?: number | null;
  rttAvgMs?: number | null;
  jitterAvgMs?: number | null;
  topStreams: StreamSummary[];
  stutterEvents: StutterEvent[];
  protocolDistribution: ProtocolCount[];
}

export interface LiveTargetResult {
  input: string;
  ips: string[];
}

export interface LoginStatus {
  loggedIn: boolean;
  operatorId?: string | null;
  loginAtMs?: number | null;
  expiresAtMs?: number | null;
  remember?: boolean | null;
}

export interface MetricsSummary {
  latency?: LatencySummary | null;
  speed?: SpeedSummary | null;
  resource?: ResourceSummary | null;
  routeTrace?: TraceSummary | null;
  optical?: OpticalSummary | null;
  live?: LiveSummary | null;
}

export interface MinMaxAvg {
  min: number;
  max: number;
  avg: number;
}

export interface NetworkInterfaceInfo {
  name: string;
  interfaceType: string;
  ipv4: string;
  gateway: string;
  isDefaultRoute: boolean;
  signalQualityPct?: number | null;
  signalDbm?: number | null;
  signalRestricted: boolean;
  linkSpeedMbps?: number | null;
}

export interface NormalSceneSignals {
  latencyPerSite: SiteLatency[];
  tracePerTarget: TraceTargetSummary[];
  interfaceInfo: InterfaceSignals;
  topProcesses: TopProcesses;
  failedRunsCount: number;
}

export interface OpticalSample {
  tsMs: number;
  status: string;
  powerRx?: number | null;
  powerTx?: number | null;
  attenUp?: number | null;
  attenDown?: number | null;
  rateDownMbps?: number | null;
  rateUpMbps?: number | null;
}

export interface OpticalSummary {
  samples: number;
  powerRxRange?: MinMaxAvg | null;
  powerTxRange?: MinMaxAvg | null;
  attenuationUpMax?: number | null;
  attenuationDownMax?: number | null;
  rateDownAvgMbps?: number | null;
  rateUpAvgMbps?: number | null;
  errorCount: number;
  latestStatus?: string | null;
  recentSamples: OpticalSample[];
}

export interface OsCpuMemoryInfo {
  os_name: string;
  os_version: string;
  cpu_count: number;
  total_memory_mb: number;
  used_memory_mb: number;
  cpu_usage: number[];
}

export interface PlanTask {
  type: string;
  reason: string;
  params: unknown;
  estimatedSeconds: number;
}

export interface PlatformPreset {
  id: string;
  displayName: string;
  kind: string;
  processNames: string[];
  bpfClause: string;
}

export interface PresetStatus {
  id: string;
  enabled: boolean;
  kind: string;
  matchedProcessCount: number;
  discoveredIpCount: number;
  discoveredUdpPortCount: number;
}

export interface ProbeAnomaly {
  pathId: string;
  hop: number;
  ip: string;
  reason: string;
}

export interface ProbeHop {
  hop: number;
  ip: string;
  lossPct: number;
  avgRttMs: number;
  isAnomaly: boolean;
  anomalyReason: string;
}

export interface ProbePathSummary {
  pathId: string;
  srcPort: number;
  hops: ProbeHop[];
  destLatencyMs: number;
  destLossPct: number;
  destReached: boolean;
  qualityScore: number;
  status: string;
}

export interface ProcessEndpoint {
  pid: number;
  processName: string;
  remoteIp: string;
  remotePort: number;
  protocol: string;
  state?: string | null;
}

export interface ProcessLoad {
  name: string;
  pid: number;
  cpuPct: number;
  memoryMb: number;
}

export interface ProcessUsage {
  name: string;
  pid: number;
  cpu_usage: number;
  memory_mb: number;
}

export interface ProtocolCount {
  protocol: string;
  count: number;
}

export interface Recommendation {
  title: string;
  description: string;
  priority: string;
  difficulty?: string;
  actionId?: string | null;
}

export interface ResourceChartPoint {
  ts_ms: number;
  cpu_pct: number;
  memory_pct: number;
  disk_active_pct?: number | null;
  gpu_pct?: number | null;
  net_rx_bps: number;
  net_tx_bps: number;
  is_anomaly: boolean;
}

export interface ResourceSnapshot {
  cpu_overall_pct: number;
  cpu_per_core_pct: number[];
  memory_total_mb: number;
  memory_used_mb: number;
  memory_available_mb: number;
  swap_total_mb: number;
  swap_used_mb: number;
  disk_total_gb: number;
  disk_used_gb: number;
  disk_active_pct?: number | null;
  net_rx_bytes_per_sec: number;
  net_tx_bytes_per_sec: number;
  cpu_top: ProcessUsage[];
  memory_top: ProcessUsage[];
  gpu?: GpuUsage | null;
  timestamp_ms: number;
  not_saved?: string | null;
}

export interface ResourceSummary {
  cpuAvgPct: number;
  cpuP95Pct: number;
  cpuMaxPct: number;
  memoryAvgPct: number;
  memoryMaxPct: number;
  diskAvgPct: number;
  networkRxAvgMbps: number;
  networkTxAvgMbps: number;
  topCpuProcesses: ProcessLoad[];
  topMemoryProcesses: ProcessLoad[];
}

export interface RouteProbeDoneEvent {
  phase: "done";
  reached: boolean;
  totalPaths: number;
  uniquePaths: number;
  notSaved?: string | null;
}

export interface RouteProbeErrorEvent {
  message: string;
  phase: "error";
}

export interface RouteProbeEvaluationEvent {
  anomalyNodes: ProbeAnomaly[];
  paths: ProbePathSummary[];
  phase: "evaluation";
  uniquePathCount: number;
}

export interface RouteProbeSettings {
  target: string;
  destPort: number;
  srcPortStart: number;
  srcPortCount: number;
  maxHops: number;
  probesPerHop: number;
  fastTimeoutMs: number;
  lossThresholdPct: number;
  perHopLatencyThresholdMs: number;
  latencyRefMs: number;
  alpha: number;
  beta: number;
}

export interface RouteProbeTopologyEvent {
  error?: string | null;
  hop: number;
  ip: string;
  lossPct: number;
  pathId: string;
  phase: "topology";
  rttMs: number;
  srcPort: number;
  status: string;
}

export interface RouteTraceEvent {
  phase: string;
  hop: number;
  address: string;
  rtt_samples_ms: number[];
  avg_ms: number;
  timeout_count: number;
  status: string;
  reached: boolean;
  total_hops: number;
  target: string;
  raw_line: string;
  not_saved?: string | null;
}

export interface SceneSignals {
  live?: LiveSceneSignals | null;
  normal?: NormalSceneSignals | null;
}

export interface SiteLatency {
  site: string;
  avgMs: number;
  p95Ms: number;
  maxMs: number;
  lossPct: number;
  jitterMs: number;
  sampleCount: number;
  dnsAvgMs?: number | null;
}

export interface SocketBreakdown {
  tcpTotal: number;
  udpTotal: number;
  sampleUdpLocalPorts: number[];
  tcpByState: Record<string, number>;
  tcpEstablishedNonRoutable: number;
  sampleNonRoutableRemotes: string[];
  sampleRoutableRemotes: string[];
}

export interface SpeedProgress {
  phase: string;
  download_mbps: number;
  upload_mbps: number;
  latency_ms: number;
  jitter_ms: number;
  timestamp: number;
  progress: number;
}

export interface SpeedSummary {
  downloadMbps: MinMaxAvg;
  uploadMbps: MinMaxAvg;
  testCount: number;
}

export interface SpeedTestResult {
  download_mbps: number;
  upload_mbps: number;
  latency_ms: number;
  jitter_ms: number;
  not_saved?: string | null;
}

export interface StreamSummary {
  domain?: string | null;
  ip: string;
  port: number;
  protocol: string;
  avgBitrateKbps: number;
  totalBytes: number;
  tcpRetransMaxPct?: number | null;
  udpLossMaxPct?: number | null;
  stabilityMinPct: number;
  rttAvgMs?: number | null;
  jitterAvgMs?: number | null;
  sampleCount: number;
}

export interface StutterEvent {
  tsMs: number;
  streamKey: string;
  baselineKbps: number;
  droppedToKbps: number;
  dropPct: number;
  durationMs: number;
}

export interface TimeRange {
  startMs: number;
  endMs: number;
  durationHuman: string;
}

export interface TokenResponse {
  name: string;
  key: string;
  id: number;
  expires_at: number;
}

export interface ToolCallInfo {
  name: string;
  arguments: string;
}

export interface ToolResultSummary {
  name: string;
  summary: string;
}

export interface TopProcesses {
  cpuTop: ProcessLoad[];
  memoryTop: ProcessLoad[];
}

export interface TraceHop {
  hop: number;
  address: string;
  rtt_samples_ms: number[];
  avg_ms: number;
  timeout_count: number;
  status: string;
}

export interface TraceRun {
  mode: string;
  target: string;
  tsMs: number;
  totalHops?: number | null;
  reached: boolean;
  qualityScore?: number | null;
}

export interface TraceSummary {
  fastRunsCount: number;
  probeRunsCount: number;
  recentTargets: string[];
  avgQualityScore?: number | null;
  minQualityScore?: number | null;
  unstableRuns: number;
  latestRun?: TraceRun | null;
  perTarget: TraceTargetSummary[];
  recentRuns: TraceRun[];
}

export interface TraceTargetSummary {
  target: string;
  runCount: number;
  fastCount: number;
  preciseCount: number;
  avgQualityScore?: number | null;
  minQualityScore?: number | null;
  lastTotalHops?: number | null;
  lastReached: boolean;
  lastTsMs: number;
  lastMode: string;
}

export interface UnmeasuredSite {
  site: string;
  sampleCount: number;
}

export type DiagnosticResults = { [taskType: string]: JsonValue };

export type JsonValue = string | number | boolean | null | JsonValue[] | { [key: string]: JsonValue };

export type NpcapInstallResult = 'installed' | 'alreadyInstalled' | 'userCancelled' | { failed: string };

export type OpticalQualityData = { [member: string]: JsonValue } | JsonValue[] | string | number | boolean;

export type CommandErrorKind = 'badArguments' | 'busy' | 'captureMissing' | 'keyExpired' | 'loginExpired' | 'serviceFailed' | 'targetExists';

export interface Commands {
  add_live_target: { args: { input: string; }; answer: LiveTargetResult };
  ai_analyze: { args: { sessionId: string; diagnosticResultsJson?: string | null; }; answer: DiagnosisReport };
  ai_build_summary: { args: { sessionId: string; startMs: number; endMs: number; }; answer: DataSummary };
  ai_chat: { args: { sessionId: string; userMessage: string; }; answer: null };
  ai_create_session: { args: { request: CreateSessionRequest; }; answer: CreateSessionResponse };
  ai_execute_diagnostics: { args: { sessionId: string; }; answer: DiagnosticResults };
  ai_fetch_temp_token: { args: { username: string; }; answer: TokenResponse };
  ai_generate_plan: { args: { sessionId: string; }; answer: DiagnosisPlan };
  ai_get_api_base_url: { args: {}; answer: string };
  ai_get_session: { args: { sessionId: string; }; answer: AiSessionDetail };
  ai_is_configured: { args: {}; answer: boolean };
  ai_list_sessions: { args: { limit: number; offset: number; }; answer: AiSessionDigest[] };
  ai_load_settings: { args: {}; answer: AiSettings };
  ai_save_settings: { args: { settings: string; }; answer: null };
  ai_stop_diagnosis: { args: {}; answer: null };
  ai_test_connection: { args: {}; answer: string };
  ai_update_plan: { args: { sessionId: string; planJson: string; }; answer: null };
  apply_fix_action: { args: { actionId: string; dryRun?: boolean | null; }; answer: FixActionResult };
  check_npcap_installed: { args: {}; answer: boolean };
  clear_live_history: { args: {}; answer: null };
  db_clear_all: { args: {}; answer: null };
  db_clear_module: { args: { module: string; }; answer: null };
  debug_list_process_endpoints: { args: { processNames: string[]; }; answer: EndpointDebugReport };
  export_history_csv: { args: { filenamePrefix?: string | null; savePath?: string | null; csvContent: string; }; answer: string };
  export_report_html: { args: { savePath: string; htmlContent: string; }; answer: string };
  export_report_json: { args: { filenamePrefix?: string | null; savePath?: string | null; payload: unknown; }; answer: string };
  export_report_pdf: { args: { savePath: string; htmlContent: string; }; answer: string };
  finish_resource_run: { args: {}; answer: null };
  get_active_network_info: { args: {}; answer: ActiveNetworkInfo };
  get_auto_pcap_device: { args: {}; answer: AutoCaptureDevice | null };
  get_capture_problem: { args: {}; answer: string | null };
  get_data_persistence_settings: { args: {}; answer: DataPersistenceSettings };
  get_default_latency_sites: { args: {}; answer: DefaultLatencySites };
  get_default_route_targets: { args: {}; answer: DefaultRouteTargets };
  get_ip_region: { args: { ip: string; }; answer: string | null };
  get_live_history: { args: { limit?: number | null; }; answer: LiveSnapshot[] };
  get_live_preset_overrides: { args: {}; answer: LivePresetOverrides };
  get_live_snapshot: { args: {}; answer: LiveSnapshot };
  get_login_status: { args: {}; answer: LoginStatus };
  get_network_interfaces: { args: {}; answer: InterfaceCounters[] };
  get_optical_quality_result: { args: { publicIp: string; port?: string | null; }; answer: OpticalQualityData };
  get_pc_cpu_memory: { args: {}; answer: [string, string] };
  get_pc_dns: { args: {}; answer: string };
  get_pc_interface: { args: {}; answer: string };
  get_pc_os: { args: {}; answer: string };
  get_pc_public_ip: { args: {}; answer: string };
  get_preset_status: { args: {}; answer: PresetStatus[] };
  get_resource_chart_data: { args: { sinceMs: number; }; answer: ResourceChartPoint[] };
  get_resource_snapshot: { args: { cpuTopCount: number; memoryTopCount: number; }; answer: ResourceSnapshot };
  get_route_probe_settings: { args: {}; answer: RouteProbeSettings };
  get_system_info: { args: {}; answer: OsCpuMemoryInfo };
  install_npcap: { args: {}; answer: NpcapInstallResult };
  list_fix_actions: { args: { findingIds?: string[] | null; }; answer: FixAction[] };
  list_pcap_devices: { args: {}; answer: ([string, string | null])[] };
  list_platform_presets: { args: {}; answer: PlatformPreset[] };
  log_out: { args: {}; answer: null };
  protect_secret: { args: { value: string; }; answer: string };
  remove_live_target: { args: { input: string; }; answer: null };
  run_data_retention_cleanup: { args: {}; answer: null };
  run_health_check: { args: { sites: string[]; }; answer: HealthCheckResult };
  set_data_persistence_settings: { args: { settings: DataPersistenceSettings; }; answer: DataPersistenceSettings };
  set_enabled_presets: { args: { presetIds: string[]; }; answer: null };
  set_live_preset_overrides: { args: { overrides: LivePresetOverrides; }; answer: LivePresetOverrides };
  set_route_probe_settings: { args: { settings: RouteProbeSettings; }; answer: RouteProbeSettings };
  start_latency_test: { args: { sites: LatencySite[]; requestCount: number; timeoutSecs: number; scene?: string | null; }; answer: LatencySiteResult[] };
  start_live_capture: { args: { interface?: string | null; }; answer: null };
  start_resource_run: { args: { scene?: string | null; }; answer: null };
  start_route_probe: { args: { target?: string | null; destPort?: number | null; }; answer: null };
  start_route_trace: { args: { target: string; maxHops: number; timeoutMs: number; scene?: string | null; }; answer: TraceHop[] };
  start_speed_test: { args: { downloadUrl?: string | null; uploadUrl?: string | null; scene?: string | null; }; answer: SpeedTestResult };
  stop_latency_test: { args: {}; answer: null };
  stop_live_capture: { args: {}; answer: null };
  stop_route_probe: { args: {}; answer: null };
  stop_route_trace: { args: {}; answer: null };
  stop_speed_test: { args: {}; answer: null };
  unprotect_secret: { args: { protectedValue: string; }; answer: string };
  verify_login: { args: { username: string; password: string; remember?: boolean | null; }; answer: boolean };
  withdraw_login: { args: {}; answer: null };
}

export interface Events {
  'ai-chat-chunk': ChatStreamEvent;
  'ai-diagnosis-progress': DiagnosisProgress;
  latency_ping: LatencyPingEvent;
  route_probe: RouteProbeTopologyEvent | RouteProbeEvaluationEvent | RouteProbeDoneEvent | RouteProbeErrorEvent;
  route_trace: RouteTraceEvent;
  speed_progress: SpeedProgress;
}

export type CommandName = keyof Commands;
export type EventName = keyof Events;

// A command of the core by its declared name, with its declared arguments and answer.
export function invoke<N extends CommandName>(name: N, args: Commands[N]['args']): Promise<Commands[N]['answer']> {
  return callCommand<Commands[N]['answer']>(name, args as Record<string, unknown>);
}

// The declared kind of a command's failure, or undefined for any other.
export function errorKind(error: unknown): CommandErrorKind | undefined {
  const kind = error instanceof Error ? (error as { kind?: unknown }).kind : undefined;
  return typeof kind === 'string' ? (kind as CommandErrorKind) : undefined;
}

export function onEvent<N extends EventName>(name: N, handler: EventHandler<Events[N]>): Promise<Unlisten> {
  return listenEvent<Events[N]>(name, handler);
}
