import { Fragment, h } from 'preact';
import { useEffect, useRef, useState } from 'preact/hooks';
import { invoke, type DefaultRouteTargets, type RouteProbeSettings, type TraceHop } from '../../commands';
import { NotSavedNote } from '../../components/NotSavedNote';
import { PageFrame } from '../../components/PageFrame';
import { useCaptureInstall } from '../../lib/captureInstall';
import { useMountedTimers } from '../../lib/useMountedTimers';
import { RouteIcon } from '../../look/icons';
import { isBackgroundTaskRunning, onBackgroundTaskUpdate } from '../../stores/backgroundTasks';
import { loadCachedResult } from '../../stores/resultCache';
import {
  averageCell, averageText, DEFAULT_FAST_TIMEOUT_MS, DEFAULT_MAX_HOPS, NO_DEFAULT_TARGET_PLACEHOLDER,
  NO_FAST_TARGET_TEXT, progressPercent, resultText, routeSettingsFailureText, sampleText, timeoutCount, type TraceRun,
} from './traceFigures';
import { IDLE_RUN, leaveFastTrace, restoreTraceRun, startFastTrace, stopFastTrace, TRACE_CACHE_KEY } from './traceRun';
import { ProbeView } from './ProbeView';
import {
  DEFAULT_PATH_COUNT, DEFAULT_PROBE_PORT, IDLE_PROBE, leaveProbe, parseProbePort, portDigits,
  PORT_RANGE_TEXT, PROBE_CACHE_KEY, type ProbeRun, restoreProbeRun, startProbe, stopProbe,
} from './probeRun';
import { useIpRegions } from './useIpRegions';
import './trace.css';

type Mode = 'fast' | 'precision';

function StopGlyph() {
  return (
    <svg width="14" height="14" viewBox="0 0 24 24" aria-hidden="true">
      <rect x="6" y="6" width="12" height="12" rx="2" fill="currentColor" />
    </svg>
  );
}

function SummaryCard({ label, value, unit, colour }: { label: string; value: string; unit?: string; colour: string }) {
  return (
    <div class="trace-card">
      <div class="trace-card-label">{label}</div>
      <div class="trace-card-value" style={{ color: colour }}>
        {value}
        {unit && <span class="trace-card-unit">{unit}</span>}
      </div>
    </div>
  );
}

function HopTable({ hops }: { hops: TraceHop[] }) {
  const regions = useIpRegions(hops.map((h) => h.address));
  if (!hops.length) {
    return (
      <div class="trace-empty">
        <RouteIcon size={40} />
        <p>点击"开始追踪"查看逐跳路由路径。</p>
      </div>
    );
  }
  return (
    <table class="trace-table">
      <thead>
        <tr>
          {['Hop', '节点 IP', 'IP归属区域', 'RTT#1', 'RTT#2', 'RTT#3', '平均', '状态'].map((c) => (
            <th key={c}>{c}</th>
          ))}
        </tr>
      </thead>
      <tbody>
        {hops.map((hop) => {
          const region = regions.get(hop.address);
          const regionText = region ?? (hop.address === '*' ? '--' : '查询中…');
          return (
            <tr key={hop.hop}>
              <td class="trace-hop">{hop.hop}</td>
              <td class="trace-mono">{hop.address}</td>
              <td class="trace-region" title={region}>{regionText}</td>
              {[0, 1, 2].map((k) => (
                <td key={k}>{sampleText(hop, k)}</td>
              ))}
              <td>{averageCell(hop)}</td>
              <td>
                <span class={hop.status === 'ok' ? 'trace-badge ok' : 'trace-badge timeout'}>
                  {hop.status === 'ok' ? '正常' : '超时'}
                </span>
              </td>
            </tr>
          );
        })}
      </tbody>
    </table>
  );
}

export default function TracePage() {
  const [run, setRun] = useState<TraceRun>(restoreTraceRun);
  const [target, setTarget] = useState(() => run.target);
  const [probe, setProbe] = useState<ProbeRun>(() => restoreProbeRun() ?? IDLE_PROBE);
  const [probeTarget, setProbeTarget] = useState(() => probe.target);
  // The deployment's targets; the probe field takes its default once known, unless something was typed.
  const [defaults, setDefaults] = useState<DefaultRouteTargets>({ fastTarget: '', probeTarget: '' });
  const probeTyped = useRef(probe.target !== '');
  const [targetError, setTargetError] = useState('');
  const [portText, setPortText] = useState(() => String(probe.destPort || DEFAULT_PROBE_PORT));
  const [portError, setPortError] = useState('');
  const [mode, setMode] = useState<Mode>(() => (isBackgroundTaskRunning('probe') ? 'precision' : 'fast'));
  const [background, setBackground] = useState(true);
  const [settings, setSettings] = useState<RouteProbeSettings | undefined>();
  const [settingsFailure, setSettingsFailure] = useState('');
  const capture = useCaptureInstall();
  const backgroundRef = useRef(background);
  backgroundRef.current = background;
  const timers = useMountedTimers();

  useEffect(() => {
    invoke('get_route_probe_settings', {}).then((s) => timers.mounted() && setSettings(s),
      (error) => timers.mounted() && setSettingsFailure(routeSettingsFailureText(error)));
    invoke('get_default_route_targets', {}).then((targets) => {
      if (!timers.mounted()) return;
      setDefaults(targets);
      if (!probeTyped.current) setProbeTarget(targets.probeTarget);
    }, () => undefined);
    const unfollowTrace = onBackgroundTaskUpdate('trace', () => {
      const record = loadCachedResult<TraceRun>(TRACE_CACHE_KEY) ?? IDLE_RUN;
      setRun(record);
      // A run that ends while the page shows idle (it was left unfollowed) brings its target back.
      if (record.traceState !== 'idle' && record.target) setTarget(record.target);
    });
    const unfollowProbe = onBackgroundTaskUpdate('probe', () => {
      const record = loadCachedResult<ProbeRun>(PROBE_CACHE_KEY);
      setProbe(record ?? IDLE_PROBE);
      if (record) {
        probeTyped.current = true;
        setProbeTarget(record.target);
        setPortText(String(record.destPort));
      }
    });
    return () => {
      unfollowTrace();
      unfollowProbe();
      leaveFastTrace(backgroundRef.current);
      leaveProbe(backgroundRef.current);
    };
  }, []);

  const maxHops = settings?.maxHops ?? DEFAULT_MAX_HOPS;
  const pathCount = settings?.srcPortCount ?? DEFAULT_PATH_COUNT;
  const testing = run.traceState === 'testing';
  const probing = probe.precisionRunState === 'running';
  const hops = run.hops;
  const progress = progressPercent(hops.length, maxHops);

  const start = () => {
    const chosen = target.trim() || defaults.fastTarget;
    if (!chosen) {
      setTargetError(NO_FAST_TARGET_TEXT);
      return;
    }
    setTargetError('');
    void startFastTrace(chosen, maxHops, settings?.fastTimeoutMs ?? DEFAULT_FAST_TIMEOUT_MS);
  };

  const startPrecise = () => {
    const chosen = probeTarget.trim() || defaults.probeTarget;
    const port = parseProbePort(portText);
    if (port === undefined) {
      setPortError(PORT_RANGE_TEXT);
      return;
    }
    setPortError('');
    void startProbe(chosen, port);
  };

  const npcapMissing = capture.missing;
  const probeError = portError || probe.probeError;

  return (
    <PageFrame title="路由追踪">
      <section class="trace-page">
        <header class="trace-header">
          <div class="trace-tile">
            <RouteIcon size={22} />
          </div>
          <div class="trace-heading">
            <h1>路由追踪</h1>
            <p>逐跳探测网络路径</p>
          </div>
          <div class="trace-controls">
            <div class="trace-modes" role="group">
              {(['fast', 'precision'] as const).map((m) => (
                <button type="button" key={m} class={mode === m ? 'active' : ''} disabled={testing || probing}
                  onClick={() => setMode(m)}>
                  {m === 'fast' ? '快速' : '精准'}
                </button>
              ))}
            </div>
            {(testing || probing) && (
              <div class="trace-pill">
                {mode === 'fast' && testing ? (
                  <>
                    <span class="trace-pill-bar"><span style={{ width: `${progress}%` }} /></span>
                    <span>{progress.toFixed(0)}%</span>
                  </>
                ) : (
                  <>
                    <span class="trace-pill-dot" />
                    <span>探测中</span>
                  </>
                )}
              </div>
            )}
            <label class="trace-background">
              <input type="checkbox" checked={background} onChange={(e) => setBackground(e.currentTarget.checked)} />
              后台运行
            </label>
            {mode === 'fast' ? (
              testing ? (
                <button type="button" class="trace-main stop" onClick={stopFastTrace}>
                  <StopGlyph />
                  停止追踪
                </button>
              ) : (
                <button type="button" class="trace-main" onClick={start}>
                  开始追踪
                </button>
              )
            ) : probing ? (
              <button type="button" class="trace-main stop" onClick={stopProbe}>
                <StopGlyph />
                停止探测
              </button>
            ) : (
              <button type="button" class="trace-main" disabled={npcapMissing}
                title={npcapMissing ? '请先安装 Npcap 才能使用精准模式' : undefined} onClick={startPrecise}>
                开始探测
              </button>
            )}
          </div>
        </header>

        {settingsFailure && <div class="trace-error trace-settings-failed">{settingsFailure}</div>}
        {mode === 'fast' ? (
          <>
            <div class="trace-bar">
              <label for="trace-target">目标地址</label>
              <input id="trace-target" value={target}
                placeholder={defaults.fastTarget ? `留空使用 ${defaults.fastTarget}` : NO_DEFAULT_TARGET_PLACEHOLDER}
                disabled={testing} onInput={(e) => setTarget(e.currentTarget.value)} />
              <span class="trace-limit">最大 {maxHops} 跳</span>
            </div>
            {(targetError || run.errorMsg) && <div class="trace-error">{targetError || run.errorMsg}</div>}
            <NotSavedNote text={run.notSaved} />
            <div class="trace-cards">
              <SummaryCard label="已探测跳数" value={String(hops.length)} unit="hop" colour="#06B6D4" />
              <SummaryCard label="平均时延" value={averageText(hops)} unit="ms" colour="#2563EB" />
              <SummaryCard label="超时跳数" value={String(timeoutCount(hops))} unit="hop" colour="#DC2626" />
              <SummaryCard label="追踪结果" value={resultText(run)} colour="#0F766E" />
            </div>
            <div class="trace-table-card">
              <HopTable hops={hops} />
            </div>
          </>
        ) : (
          <>
            <div class="trace-bar">
              <label for="probe-target">探测目标</label>
              <input id="probe-target" value={probeTarget} disabled={probing}
                onInput={(e) => {
                  probeTyped.current = true;
                  setProbeTarget(e.currentTarget.value);
                }} />
              <label for="probe-port">目标端口</label>
              <input id="probe-port" class="probe-port-field" value={portText} inputMode="numeric" disabled={probing}
                onInput={(e) => {
                  const digits = portDigits(e.currentTarget.value);
                  e.currentTarget.value = digits;
                  setPortText(digits);
                }} />
              <span class="trace-limit">最大 {maxHops} 跳 · {pathCount} 条路径</span>
            </div>
            {npcapMissing && (
              <div class="trace-notice npcap">
                <div class="trace-notice-text">
                  <strong>未检测到 Npcap</strong>
                  <p>精准模式依赖 pcap 抓包来嗅探 ICMP，需要先安装 Npcap 驱动。</p>
                  {capture.cause && <p class="capture-cause">{capture.cause}</p>}
                  {capture.message && <p class="install-message">{capture.message}</p>}
                </div>
                <button type="button" class="trace-main" disabled={capture.installing}
                  onClick={() => void capture.install()}>
                  {capture.installing ? '安装中…' : '一键安装'}
                </button>
              </div>
            )}
            <NotSavedNote text={probe.notSaved} />
            <ProbeView runState={probe.precisionRunState} topoHops={probe.topoHops} evaluation={probe.evaluation}
              probeError={probeError} targetPathCount={settings?.srcPortCount} />
          </>
        )}
      </section>
    </PageFrame>
  );
}
