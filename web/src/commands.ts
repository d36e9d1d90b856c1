// Written by pathlyra-contract from the core's command declarations; do not edit by hand.
// Regenerate: build/<folder>/tools/contract/pathlyra-contract web/src/commands.ts
import { callCommand, listenEvent, type EventHandler, type Unlisten } from './bridge';

export interface AiSettings {
  apiUrl: string;
  apiKey: string;
  model: string;
  temperature: number;
  maxTokens: number;
  maxToolRounds: number;
  maxChatMessages: number;
}

export interface DataPersistenceSettings {
  liveWriteIntervalSec: number;
  resourceWriteIntervalSec: number;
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
}

export interface LoginStatus {
  loggedIn: boolean;
  operatorId?: string | null;
  loginAtMs?: number | null;
  expiresAtMs?: number | null;
  remember?: boolean | null;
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

export interface SpeedProgress {
  phase: string;
  download_mbps: number;
  upload_mbps: number;
  latency_ms: number;
  jitter_ms: number;
  timestamp: number;
  progress: number;
}

export interface SpeedTestResult {
  download_mbps: number;
  upload_mbps: number;
  latency_ms: number;
  jitter_ms: number;
}

export interface TokenResponse {
  name: string;
  key: string;
  id: number;
  expires_at: number;
}

export interface Commands {
  ai_fetch_temp_token: { args: { username: string; }; answer: TokenResponse };
  ai_get_api_base_url: { args: {}; answer: string };
  ai_is_configured: { args: {}; answer: boolean };
  ai_load_settings: { args: {}; answer: AiSettings };
  ai_save_settings: { args: { settings: string; }; answer: null };
  db_clear_all: { args: {}; answer: null };
  db_clear_module: { args: { module: string; }; answer: null };
  get_data_persistence_settings: { args: {}; answer: DataPersistenceSettings };
  get_login_status: { args: {}; answer: LoginStatus };
  get_route_probe_settings: { args: {}; answer: RouteProbeSettings };
  log_out: { args: {}; answer: null };
  protect_secret: { args: { value: string; }; answer: string };
  run_data_retention_cleanup: { args: {}; answer: null };
  set_data_persistence_settings: { args: { settings: DataPersistenceSettings; }; answer: DataPersistenceSettings };
  set_route_probe_settings: { args: { settings: RouteProbeSettings; }; answer: RouteProbeSettings };
  start_latency_test: { args: { sites: LatencySite[]; requestCount: number; timeoutSecs: number; scene?: string | null; }; answer: LatencySiteResult[] };
  start_speed_test: { args: { downloadUrl?: string | null; uploadUrl?: string | null; scene?: string | null; }; answer: SpeedTestResult };
  stop_latency_test: { args: {}; answer: null };
  stop_speed_test: { args: {}; answer: null };
  unprotect_secret: { args: { protectedValue: string; }; answer: string };
  verify_login: { args: { username: string; password: string; remember?: boolean | null; }; answer: boolean };
}

export interface Events {
  latency_ping: LatencyPingEvent;
  speed_progress: SpeedProgress;
}

export type CommandName = keyof Commands;
export type EventName = keyof Events;

// A command of the core by its declared name, with its declared arguments and answer.
export function invoke<N extends CommandName>(name: N, args: Commands[N]['args']): Promise<Commands[N]['answer']> {
  return callCommand<Commands[N]['answer']>(name, args as Record<string, unknown>);
}

export function onEvent<N extends EventName>(name: N, handler: EventHandler<Events[N]>): Promise<Unlisten> {
  return listenEvent<Events[N]>(name, handler);
}
