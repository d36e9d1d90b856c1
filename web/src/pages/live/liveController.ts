// The live page's state and its calls to the core, in the groups its sections show: what to watch, on which
// device, the run and what the polled snapshots give. The sections only show what these hold.
import { useEffect, useRef, useState } from 'preact/hooks';
import {
  errorKind,
  invoke,
  type AutoCaptureDevice,
  type LiveSnapshot,
  type LiveTargetResult,
  type PlatformPreset,
  type PresetStatus,
} from '../../commands';
import { useCaptureInstall, type CaptureInstall } from '../../lib/captureInstall';
import { useMountedTimers } from '../../lib/useMountedTimers';
import { onBackgroundTaskUpdate } from '../../stores/backgroundTasks';
import {
  CALL_ADD_TARGET,
  CALL_AUTO_DEVICE,
  CALL_DEVICES,
  CALL_PRESET_STATUS,
  CALL_REMOVE_TARGET,
  CALL_SNAPSHOT,
  CALL_STOP,
  PRESET_STATUS_AFTER_TOGGLE_MS,
  PRESET_STATUS_INTERVAL_MS,
  callFailureLine,
  captureErrorOf,
  knownPresetIds,
  readCustomEnabled,
  readEnabledPresets,
  readTargets,
  startHint,
  storeCustomEnabled,
  storeEnabledPresets,
  storeTargets,
  toggledPreset,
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

const errorText = (error: unknown) => String(error);

// A refusal of a host the core holds already counts as handing it over; every other refusal stands.
function heldAlready(error: unknown): undefined {
  if (errorKind(error) === 'targetExists') return undefined;
  throw error;
}

export interface LiveTargets {
  presets: PlatformPreset[];
  statuses: PresetStatus[];
  presetMessage: string;
  enabledPresets: string[];
  togglePreset(id: string): void;
  customEnabled: boolean;
  toggleCustom(): void;
  targets: LiveTargetResult[];
  hostText: string;
  setHostText(text: string): void;
  adding: boolean;
  addError: string;
  addHost(): Promise<void>;
  removeHost(input: string): void;
}

export interface LiveDevices {
  devices: [string, string | null][];
  auto: AutoCaptureDevice | undefined;
  chosen: string;
  setChosen(name: string): void;
}

export interface LiveRun {
  capturing: boolean;
  background: boolean;
  setBackground(on: boolean): void;
  interval: number;
  setInterval(seconds: number): void;
  hint: string | undefined;
  captureError: string;
  // The last call to the core that failed on its own, as one line; none once that call succeeds again.
  callError: string;
  start(): Promise<void>;
  stop(): void;
}

export interface LiveView {
  snapshot: LiveSnapshot | undefined;
  history: HistoryMap;
  metric: Metric;
  setMetric(metric: Metric): void;
  showAll: boolean;
  setShowAll(on: boolean): void;
}

export interface LiveController {
  capture: CaptureInstall;
  targets: LiveTargets;
  devices: LiveDevices;
  run: LiveRun;
  view: LiveView;
}

export function useLiveController(): LiveController {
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
  const timers = useMountedTimers();
  const [capturing, setCapturing] = useState(isPolling);
  const [background, setBackground] = useState(true);
  const [interval, setIntervalSeconds] = useState(2);
  const [snapshot, setSnapshot] = useState<LiveSnapshot | undefined>(undefined);
  const [captureError, setCaptureError] = useState('');
  const [callError, setCallError] = useState<{ action: string; line: string } | undefined>(undefined);
  const [showAll, setShowAll] = useState(false);
  const [metric, setMetric] = useState<Metric>('bitrate');
  const [history, setHistory] = useState<HistoryMap>({});
  const [hostText, setHostText] = useState('');
  const [adding, setAdding] = useState(false);
  const [addError, setAddError] = useState('');
  const starting = useRef(false);
  const backgroundRef = useRef(background);
  backgroundRef.current = background;
  const intervalRef = useRef(interval);
  intervalRef.current = interval;

  // A call whose failure has no place of its own on the page: its error becomes the page's call line, which
  // its next success clears. Capture missing is the banner's to say, with what to do.
  function reported<T>(action: string, call: Promise<T>): Promise<T | undefined> {
    return call.then(
      (value) => {
        if (timers.mounted()) setCallError((shown) => (shown?.action === action ? undefined : shown));
        return value;
      },
      (error) => {
        if (timers.mounted() && errorKind(error) !== 'captureMissing')
          setCallError({ action, line: callFailureLine(action, errorText(error)) });
        return undefined;
      },
    );
  }

  const loadStatuses = () =>
    reported(CALL_PRESET_STATUS, invoke('get_preset_status', {})).then(
      (list) => list && timers.mounted() && setStatuses(list),
    );

  // Shows what the cache holds; its status stays "running" only while a capture of this window is polled.
  const showCache = () => {
    const cached = loadLiveCache();
    if (!cached.snapshot || !timers.mounted()) return;
    const polling = isPolling();
    setHistory(cached.history);
    setSnapshot(polling ? cached.snapshot : { ...cached.snapshot, captureStatus: 'stopped' });
    if (polling) setCaptureError(captureErrorOf(cached.snapshot.captureStatus));
  };

  // Hands the core each custom host in turn, or takes each back. The core keeps the hosts it was handed
  // until the program ends and refuses one it holds with a kind of its own: that host is handed over already.
  const syncTargets = async (list: LiveTargetResult[], on: boolean) => {
    for (const target of list) {
      if (on) await reported(CALL_ADD_TARGET, invoke('add_live_target', { input: target.input }).catch(heldAlready));
      else await reported(CALL_REMOVE_TARGET, invoke('remove_live_target', { input: target.input }));
    }
  };

  useEffect(() => {
    setPollErrorSink((text) => timers.mounted() && setCaptureError(text));
    reported(CALL_DEVICES, invoke('list_pcap_devices', {}))
      .then((list) => timers.mounted() && setDevices(list ?? []))
      .then(() => reported(CALL_AUTO_DEVICE, invoke('get_auto_pcap_device', {})))
      .then((device) => timers.mounted() && setAuto(device ?? undefined));

    const stored = readEnabledPresets();
    invoke('list_platform_presets', {})
      .then(
        (list) => {
          if (timers.mounted()) setPresets(list);
          // Ids the core does not know are dropped first: it refuses the whole list for one of them.
          const ids = knownPresetIds(stored, list);
          if (ids.length !== stored.length) {
            storeEnabledPresets(ids);
            if (timers.mounted()) setEnabledPresets(ids);
          }
          return ids;
        },
        (error) => {
          if (timers.mounted()) setPresetMessage(`加载预设失败：${errorText(error)}`);
          return stored;
        },
      )
      .then((ids) => invoke('set_enabled_presets', { presetIds: ids }))
      .catch((error) => timers.mounted() && setPresetMessage(`同步预设失败：${errorText(error)}`));

    if (customEnabled) void syncTargets(targets, true);

    showCache();
    const stopListening = onBackgroundTaskUpdate('live', showCache);

    // A capture already running in the core that no task of this window polls (the window was reloaded):
    // the page takes it over instead of leaving it unobserved and refusing every start.
    if (!isPolling()) {
      const run = currentRun();
      void reported(CALL_SNAPSHOT, invoke('get_live_snapshot', {})).then((first) => {
        if (!first || first.captureStatus !== 'running' || run !== currentRun() || isPolling() || !timers.mounted()) return;
        setCapturing(true);
        beginPolling(nextRun(), intervalRef.current, loadLiveCache().history, first);
      });
    }

    void loadStatuses();
    const statusTimer = setInterval(loadStatuses, PRESET_STATUS_INTERVAL_MS);
    return () => {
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
      () => timers.later(PRESET_STATUS_AFTER_TOGGLE_MS, () => void loadStatuses()),
      (error) => {
        storeEnabledPresets(previous);
        if (!timers.mounted()) return;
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
    void syncTargets(targets, on);
  };

  const addHost = async () => {
    const input = hostText.trim();
    if (!input || adding) return;
    setAddError('');
    // A host given twice is the core's to refuse; its refusal shows under the field like any other.
    setAdding(true);
    try {
      const added = await invoke('add_live_target', { input });
      if (!timers.mounted()) return;
      setTargets((list) => {
        const next = withTarget(list, added);
        storeTargets(next);
        return next;
      });
      setHostText('');
    } catch (error) {
      if (timers.mounted()) setAddError(errorText(error));
    } finally {
      if (timers.mounted()) setAdding(false);
    }
  };

  const removeHost = (input: string) => {
    if (capturing) return;
    void reported(CALL_REMOVE_TARGET, invoke('remove_live_target', { input }));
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
      if (run !== currentRun() || !timers.mounted()) return;
      // Capture became impossible since the page checked: the banner says why instead of the code.
      if (errorKind(error) === 'captureMissing') void capture.recheck();
      else setCaptureError(errorText(error));
      return;
    }
    starting.current = false;
    // Stopped or left while the core was starting: the capture it just started is ended at once.
    if (run !== currentRun()) {
      void reported(CALL_STOP, invoke('stop_live_capture', {}));
      return;
    }
    if (timers.mounted()) {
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

  const hint = startHint({
    capturing,
    npcapMissing: capture.missing,
    hasDevice: Boolean(chosen || auto),
    enabledPresetCount: enabledPresets.length,
    customInUse: customEnabled && targets.length > 0,
  });

  return {
    capture,
    targets: {
      presets, statuses, presetMessage, enabledPresets, togglePreset, customEnabled, toggleCustom, targets, hostText,
      setHostText, adding, addError, addHost, removeHost,
    },
    devices: { devices, auto, chosen, setChosen },
    run: {
      capturing, background, setBackground, interval, setInterval: setIntervalSeconds, hint, captureError,
      callError: callError?.line ?? '', start, stop,
    },
    view: { snapshot, history, metric, setMetric, showAll, setShowAll },
  };
}
