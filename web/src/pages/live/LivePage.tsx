// Watching a live-stream uplink: what to watch (platform presets, a port preset, custom hosts), on which
// capture device, then the polled snapshot of the streams with totals, trend lines and a table. With
// "后台运行" the polling goes on while other pages are shown; without it, leaving the page ends the capture.
import { h } from 'preact';
import { useEffect, useRef, useState } from 'preact/hooks';
import {
  errorKind,
  invoke,
  type AutoCaptureDevice,
  type LiveSnapshot,
  type LiveStreamRow,
  type LiveTargetResult,
  type PlatformPreset,
  type PresetStatus,
} from '../../commands';
import { NotSavedNote } from '../../components/NotSavedNote';
import { PageFrame } from '../../components/PageFrame';
import { PageHead } from '../../components/PageHead';
import { RunControls } from '../../components/RunControls';
import { useCaptureInstall } from '../../lib/captureInstall';
import { formatBitrateKbps, formatBytes, formatDurationShort, formatMs1, formatPercent2 } from '../../lib/format';
import { CrossIcon, RadioIcon } from '../../look/icons';
import { onBackgroundTaskUpdate } from '../../stores/backgroundTasks';
import { LiveTrendChart } from './LiveTrendChart';
import {
  METRICS,
  METRIC_AXIS,
  METRIC_BUTTONS,
  PRESET_STATUS_AFTER_TOGGLE_MS,
  PRESET_STATUS_INTERVAL_MS,
  REFRESH_INTERVALS,
  autoDeviceLabel,
  captureDropLine,
  captureErrorOf,
  captureStatusView,
  chartSeries,
  customStatusLine,
  historyPointCount,
  knownPresetIds,
  presetStatusLine,
  readCustomEnabled,
  readEnabledPresets,
  readTargets,
  shownStreams,
  startHint,
  storeCustomEnabled,
  storeEnabledPresets,
  storeTargets,
  streamKey,
  targetChipAddresses,
  toggledPreset,
  totalBitrate,
  withTarget,
  withoutTargetHistory,
  type HistoryMap,
  type Metric,
} from './liveModel';
import {
  beginPolling,
  currentRun,
  endCapture,
  isPolling,
  loadLiveCache,
  nextRun,
  setPollErrorSink,
} from './liveSession';
import './live.css';

const errorText = (error: unknown) => String(error);

function StreamTable({ rows }: { rows: LiveStreamRow[] }) {
  return (
    <div class="live-table-wrap">
      <table class="live-table">
        <thead>
          <tr>
            {['域名', 'IP:端口', 'IP归属区域', '进程名', '协议', '码率', '下行速率', '重传/丢包', '稳定性', 'RTT', '抖动', '时长', '包数',
              '累计上行', '累计下行'].map((head) => <th key={head}>{head}</th>)}
          </tr>
        </thead>
        <tbody>
          {rows.map((row) => {
            const loss = row.tcpRetransPct ?? row.udpLossPct;
            return (
              <tr key={streamKey(row)}>
                <td class="live-domain" title={row.domain ?? undefined}>{row.domain || '--'}</td>
                <td class="live-mono">{`${row.ip}:${row.port}`}</td>
                <td>{row.region ?? '查询中…'}</td>
                <td title={row.processName ?? undefined}>{row.processName || '--'}</td>
                <td><span class="live-protocol">{row.protocol}</span></td>
                <td class="live-num live-strong">{formatBitrateKbps(row.bitrateKbps)}</td>
                <td class="live-num">{formatBitrateKbps(row.downloadKbps)}</td>
                <td class={loss != null && loss > 1 ? 'live-num live-red' : 'live-num'}>{formatPercent2(loss)}</td>
                <td class={row.stabilityPct < 90 ? 'live-num live-orange' : 'live-num live-green'}>
                  {`${row.stabilityPct.toFixed(1)}%`}
                </td>
                <td class="live-num">{formatMs1(row.rttMs)}</td>
                <td class="live-num">{formatMs1(row.jitterMs)}</td>
                <td class="live-num">{formatDurationShort(row.durationSecs)}</td>
                <td class="live-num">{row.totalPackets.toLocaleString()}</td>
                <td class="live-num">{formatBytes(row.uploadBytes ?? row.totalBytes)}</td>
                <td class="live-num">{formatBytes(row.downloadBytes ?? 0)}</td>
              </tr>
            );
          })}
        </tbody>
      </table>
    </div>
  );
}

export default function LivePage() {
  const [targets, setTargets] = useState<LiveTargetResult[]>(readTargets);
  const [customEnabled, setCustomEnabled] = useState(() => readCustomEnabled(readTargets()));
  const [enabledPresets, setEnabledPresets] = useState<string[]>(readEnabledPresets);
  const [presets, setPresets] = useState<PlatformPreset[]>([]);
  const [statuses, setStatuses] = useState<PresetStatus[]>([]);
  const [presetMessage, setPresetMessage] = useState('');
  const [devices, setDevices] = useState<[string, string | null][]>([]);
  const [auto, setAuto] = useState<AutoCaptureDevice | undefined>(undefined);
  const [chosen, setChosen] = useState('');
  const capture = useCaptureInstall();
  const [capturing, setCapturing] = useState(isPolling);
  const [background, setBackground] = useState(true);
  const [interval, setIntervalSeconds] = useState(2);
  const [snapshot, setSnapshot] = useState<LiveSnapshot | undefined>(undefined);
  const [captureError, setCaptureError] = useState('');
  const [showAll, setShowAll] = useState(false);
  const [metric, setMetric] = useState<Metric>('bitrate');
  const [history, setHistory] = useState<HistoryMap>({});
  const [hostText, setHostText] = useState('');
  const [adding, setAdding] = useState(false);
  const [addError, setAddError] = useState('');
  const live = useRef(true);
  const starting = useRef(false);
  const backgroundRef = useRef(background);
  backgroundRef.current = background;
  const intervalRef = useRef(interval);
  intervalRef.current = interval;

  const loadStatuses = () =>
    invoke('get_preset_status', {}).then((list) => live.current && setStatuses(list), () => {});

  // Shows what the cache holds; its status stays "running" only while a capture of this window is polled.
  const showCache = () => {
    const cached = loadLiveCache();
    if (!cached.snapshot || !live.current) return;
    const polling = isPolling();
    setHistory(cached.history);
    setSnapshot(polling ? cached.snapshot : { ...cached.snapshot, captureStatus: 'stopped' });
    if (polling) setCaptureError(captureErrorOf(cached.snapshot.captureStatus));
  };

  useEffect(() => {
    live.current = true;
    setPollErrorSink((text) => live.current && setCaptureError(text));
    invoke('list_pcap_devices', {})
      .then((list) => live.current && setDevices(list), () => live.current && setDevices([]))
      .then(() => invoke('get_auto_pcap_device', {}))
      .then((device) => live.current && setAuto(device ?? undefined), () => live.current && setAuto(undefined));

    const stored = readEnabledPresets();
    invoke('list_platform_presets', {})
      .then(
        (list) => {
          if (live.current) setPresets(list);
          // Ids the core does not know are dropped first: it refuses the whole list for one of them.
          const ids = knownPresetIds(stored, list);
          if (ids.length !== stored.length) {
            storeEnabledPresets(ids);
            if (live.current) setEnabledPresets(ids);
          }
          return ids;
        },
        (error) => {
          if (live.current) setPresetMessage(`加载预设失败：${errorText(error)}`);
          return stored;
        },
      )
      .then((ids) => invoke('set_enabled_presets', { presetIds: ids }))
      .catch((error) => live.current && setPresetMessage(`同步预设失败：${errorText(error)}`));

    if (customEnabled) {
      void (async () => {
        for (const target of targets) await invoke('add_live_target', { input: target.input }).catch(() => {});
      })();
    }

    showCache();
    const stopListening = onBackgroundTaskUpdate('live', showCache);

    // A capture already running in the core that no task of this window polls (the window was reloaded):
    // the page takes it over instead of leaving it unobserved and refusing every start.
    if (!isPolling()) {
      const run = currentRun();
      invoke('get_live_snapshot', {}).then(
        (first) => {
          if (first.captureStatus !== 'running' || run !== currentRun() || isPolling() || !live.current) return;
          setCapturing(true);
          beginPolling(nextRun(), intervalRef.current, loadLiveCache().history, first);
        },
        () => {},
      );
    }

    void loadStatuses();
    const statusTimer = setInterval(loadStatuses, PRESET_STATUS_INTERVAL_MS);
    return () => {
      live.current = false;
      stopListening();
      clearInterval(statusTimer);
      setPollErrorSink(undefined);
      if (backgroundRef.current) return;
      if (isPolling()) endCapture();
      // A start still waiting for the core sees the raised run and ends its capture itself.
      else if (starting.current) nextRun();
    };
  }, []);

  const togglePreset = (id: string) => {
    if (capturing) return;
    const previous = enabledPresets;
    const next = toggledPreset(previous, id);
    setEnabledPresets(next);
    storeEnabledPresets(next);
    setPresetMessage('');
    invoke('set_enabled_presets', { presetIds: next }).then(
      () => setTimeout(() => live.current && void loadStatuses(), PRESET_STATUS_AFTER_TOGGLE_MS),
      (error) => {
        storeEnabledPresets(previous);
        if (!live.current) return;
        setEnabledPresets(previous);
        setPresetMessage(`切换预设失败：${errorText(error)}`);
      },
    );
  };

  const toggleCustom = () => {
    if (capturing) return;
    const on = !customEnabled;
    setCustomEnabled(on);
    storeCustomEnabled(on);
    void (async () => {
      for (const target of targets) {
        if (on) await invoke('add_live_target', { input: target.input }).catch(() => {});
        else await invoke('remove_live_target', { input: target.input }).catch(() => {});
      }
    })();
  };

  const addHost = async () => {
    const input = hostText.trim();
    if (!input || adding) return;
    setAddError('');
    // A host already listed keeps its one chip, silently: the core would refuse it a second time.
    if (targets.some((t) => t.input === input)) {
      setHostText('');
      return;
    }
    setAdding(true);
    try {
      const added = await invoke('add_live_target', { input });
      if (!live.current) return;
      setTargets((list) => {
        const next = withTarget(list, added);
        storeTargets(next);
        return next;
      });
      setHostText('');
    } catch (error) {
      if (live.current) setAddError(errorText(error));
    } finally {
      if (live.current) setAdding(false);
    }
  };

  const removeHost = (input: string) => {
    if (capturing) return;
    invoke('remove_live_target', { input }).catch(() => {});
    const next = targets.filter((t) => t.input !== input);
    setTargets(next);
    storeTargets(next);
    setHistory((h) => withoutTargetHistory(h, input));
  };

  const start = async () => {
    if (capturing || starting.current) return;
    setCaptureError('');
    const device = chosen || auto?.name || null;
    const run = nextRun();
    starting.current = true;
    try {
      await invoke('start_live_capture', { interface: device });
    } catch (error) {
      starting.current = false;
      if (run !== currentRun() || !live.current) return;
      // Capture became impossible since the page checked: the banner says why instead of the code.
      if (errorKind(error) === 'captureMissing') void capture.recheck();
      else setCaptureError(errorText(error));
      return;
    }
    starting.current = false;
    // Stopped or left while the core was starting: the capture it just started is ended at once.
    if (run !== currentRun()) {
      invoke('stop_live_capture', {}).catch(() => {});
      return;
    }
    if (live.current) {
      setCapturing(true);
      setHistory({});
    }
    beginPolling(run, intervalRef.current, {});
  };

  const stop = () => {
    const stopped = endCapture();
    setCapturing(false);
    if (stopped) setSnapshot(stopped.snapshot);
    else setSnapshot((s) => s && { ...s, captureStatus: 'stopped' });
  };

  const { shown, hidden } = shownStreams(snapshot, showAll);
  const hint = startHint({
    capturing,
    npcapMissing: capture.missing,
    hasDevice: Boolean(chosen || auto),
    enabledPresetCount: enabledPresets.length,
    customInUse: customEnabled && targets.length > 0,
  });
  const status = snapshot && captureStatusView(snapshot.captureStatus);
  const drops = captureDropLine(snapshot);
  const custom = customStatusLine(customEnabled, targets.length);
  const autoMismatch = auto !== undefined && !auto.matchedDefaultRoute;

  return (
    <PageFrame title="直播诊断">
      <PageHead icon={RadioIcon} accent="live-head" title="直播流量监控" subtitle="实时抓包，分析码率、丢包、RTT 与抖动">
        <label class="live-interval">
          刷新间隔:
          <select value={String(interval)} disabled={capturing}
            onChange={(e) => setIntervalSeconds(Number(e.currentTarget.value))}>
            {REFRESH_INTERVALS.map((s) => <option key={s} value={String(s)}>{`${s}s`}</option>)}
          </select>
        </label>
        <RunControls running={capturing} background={background} onBackgroundChange={setBackground}
          onStart={() => void start()} onStop={stop} startLabel="开始监控" stopLabel="停止监控" blocked={hint}
          buttonClass="live-start" />
      </PageHead>

      {capture.missing && (
        <section class="live-banner live-npcap">
          <div>
            <strong>未检测到 Npcap</strong>
            <p>pcap 抓包需要 Npcap 驱动支持，请先安装。</p>
            {capture.cause && <p class="capture-cause">{capture.cause}</p>}
            {capture.message && <p class="live-red">{capture.message}</p>}
          </div>
          <button type="button" class="page-action" disabled={capture.installing} onClick={() => void capture.install()}>
            {capture.installing ? '安装中…' : '一键安装'}
          </button>
        </section>
      )}

      {captureError && <section class="live-banner live-error">{`捕获异常：${captureError}`}</section>}
      {drops && <section class="live-banner live-drops">{drops}</section>}
      {capturing && <NotSavedNote text={snapshot?.notSaved} />}

      <section class="card live-setup">
        <div class="live-card-head">
          <h3>监控目标 &amp; 网卡</h3>
          {presetMessage && <span class="live-red live-preset-message">{presetMessage}</span>}
        </div>
        <div class="live-label">
          监控目标
          <span>可多选 · 平台预设自动识别推流进程,自定义需填入域名/IP</span>
        </div>
        <div class="grid-adapt live-presets">
          {presets.length === 0 && <div class="live-loading">加载预设中…</div>}
          {presets.map((preset) => {
            const on = enabledPresets.includes(preset.id);
            const line = presetStatusLine(preset, on, statuses.find((s) => s.id === preset.id));
            return (
              <button key={preset.id} type="button" class={on ? 'live-preset on' : 'live-preset'} disabled={capturing}
                data-preset={preset.id} aria-pressed={on} onClick={() => togglePreset(preset.id)}>
                <span class="live-preset-name">
                  {preset.displayName}
                  {on && <b>✓</b>}
                </span>
                <span class={`live-preset-status ${line.tone}`}>{line.text}</span>
              </button>
            );
          })}
          <button type="button" class={customEnabled ? 'live-preset on' : 'live-preset'} disabled={capturing}
            data-preset="custom" aria-pressed={customEnabled} onClick={toggleCustom}>
            <span class="live-preset-name">
              自定义域名/IP
              {customEnabled && <b>✓</b>}
            </span>
            <span class={`live-preset-status ${custom.tone}`}>{custom.text}</span>
          </button>
        </div>

        {customEnabled && (
          <div class="live-custom">
            <div class="live-custom-head">
              自定义域名/IP
              <span>仅监控这些主机的全部端口流量</span>
            </div>
            <div class="live-custom-add">
              <input type="text" value={hostText} placeholder="输入域名或 IP，例如 live.example.com 或 203.0.113.10"
                onInput={(e) => setHostText(e.currentTarget.value)}
                onKeyDown={(e) => e.key === 'Enter' && void addHost()} />
              <button type="button" class="page-action" disabled={adding} onClick={() => void addHost()}>
                {adding ? '解析中…' : '添加'}
              </button>
            </div>
            {addError && <div class="live-red live-add-error">{addError}</div>}
            <div class="live-chips">
              {targets.map((t) => (
                <span key={t.input} class="live-chip">
                  {t.input}
                  <small>{targetChipAddresses(t.ips)}</small>
                  <button type="button" title="移除" disabled={capturing} onClick={() => removeHost(t.input)}>
                    <CrossIcon size={12} />
                  </button>
                </span>
              ))}
            </div>
          </div>
        )}

        <div class="live-label">抓包网卡</div>
        <select class="live-device" value={chosen} disabled={capturing}
          title={autoMismatch ? '未能匹配到默认路由网卡，已退化为 pcap 列表里的第一个设备，可能不是当前活跃网卡' : undefined}
          onChange={(e) => setChosen(e.currentTarget.value)}>
          <option value="">{autoDeviceLabel(auto)}</option>
          {devices.map(([name, desc]) => <option key={name} value={name}>{desc || name}</option>)}
        </select>
      </section>

      <div class="live-figures">
        <div class="live-figure">
          <span>总码率</span>
          <strong>{snapshot ? formatBitrateKbps(totalBitrate(shown)) : '--'}</strong>
        </div>
        <div class="live-figure">
          <span>活跃流数</span>
          <strong>{snapshot ? String(shown.length) : '--'}</strong>
        </div>
        <div class="live-figure">
          <span>采集状态</span>
          <strong class={status ? `live-status ${status.tone}` : 'live-status'}>{status ? status.text : '--'}</strong>
        </div>
        <div class="live-figure">
          <span>历史点数</span>
          <strong>{historyPointCount(history)}</strong>
        </div>
      </div>

      <section class="card live-trend">
        <div class="live-card-head">
          <h3>实时走势</h3>
          <div class="live-metrics">
            {METRICS.map((m) => (
              <button key={m} type="button" class={m === metric ? 'active' : ''} aria-pressed={m === metric}
                onClick={() => setMetric(m)}>
                {METRIC_BUTTONS[m]}
              </button>
            ))}
          </div>
        </div>
        <LiveTrendChart series={chartSeries(shown, history, metric)} axisLabel={METRIC_AXIS[metric]} />
      </section>

      <section class="card live-streams">
        <div class="live-card-head">
          <h3>流详情</h3>
          <label class="live-show-all">
            <input type="checkbox" checked={showAll} onChange={(e) => setShowAll(e.currentTarget.checked)} />
            {hidden > 0 ? `显示所有流量 (${hidden})` : '显示所有流量'}
          </label>
        </div>
        {shown.length === 0 ? (
          <div class="live-empty">{capturing ? '暂无流量数据，等待抓取…' : '点击「开始监控」即可抓取 RTMP 流量。'}</div>
        ) : (
          <StreamTable rows={shown} />
        )}
      </section>
    </PageFrame>
  );
}
