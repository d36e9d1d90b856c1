// The settings page's state and its calls to the core, one hook per section over the marks they share:
// the sections only show what these hold and call what they offer.
import { useEffect, useRef, useState } from 'preact/hooks';
import { errorText } from '../../bridge';
import { errorKind, invoke, type DataPersistenceSettings, type PlatformPreset, type RouteProbeSettings } from '../../commands';
import { ask } from '../../lib/dialogs';
import { useMountedTimers, type MountedTimers } from '../../lib/useMountedTimers';
import { fetchNewAiKey, getValidAiToken, handOverAiCredentials, watchKeyRefusal } from '../../stores/aiCredentials';
import { AI_TOKEN_KEYS, getLoggedInUsername } from '../../stores/login';
import { clearResultCache } from '../../stores/resultCache';
import { useScene, type Scene } from '../../stores/scene';
import { readJson, readText, removeKey, writeJson } from '../../stores/storage';
import {
  LATENCY_SETTINGS_KEY,
  SPEED_SETTINGS_KEY,
  defaultLatencySettings,
  type LatencySettings,
  type LatencySettingsSite,
} from '../../stores/testSettings';
import { connectionFailureText } from '../ai/aiFailure';
import { BG_CACHE_KEY } from '../live/liveModel';
import {
  AI_RULES,
  CLEAR_ALL_QUESTION,
  DEFAULT_AI,
  DEFAULT_PERSISTENCE,
  DEFAULT_RESOURCE_FORM,
  DEFAULT_ROUTE_PROBE,
  DEFAULT_SPEED_FORM,
  LATENCY_PARAM_RULES,
  PERSISTENCE_RULES,
  RESOURCE_RULES,
  RESOURCE_SETTINGS_KEY,
  ROUTE_RULES,
  addSite,
  aiSettingsToSave,
  appendCustomProcessName,
  clearAiSessionStorage,
  clearModuleLocalData,
  clearModuleQuestion,
  loadFailureText,
  overDefaults,
  readDraft,
  readSettingsOverDefaults,
  routeProbeToSave,
  saveFailureText,
  toDraft,
  type AiDraft,
  type Draft,
  type NewSite,
  type ResourceForm,
  type SpeedForm,
} from './settingsModel';

export type Section = 'speed' | 'latency' | 'resource' | 'persistence' | 'ai' | 'route' | 'presets';
export type TestState = 'idle' | 'missing' | 'testing' | 'ok' | 'fail';
export type RefreshState = 'idle' | 'not_expired' | 'error' | 'refreshing' | 'success';

const SAVED_MARK_MS = 1500;
const AI_STATE_MS = 3000;
const CLEARED_MARK_MS = 1800;
const STORAGE_FAILED = '浏览器存储不可写';

// A state that falls back to `idle` a while after it was shown. Every new state ends the timer of the one
// before, so an old timer never cuts a newer state short.
function useTimedState<T>(timers: MountedTimers, idle: T) {
  const [state, setState] = useState<T>(idle);
  const shown = useRef<T>(idle);
  const cancel = useRef<() => void>(() => undefined);
  const show = (next: T, ms?: number) => {
    cancel.current();
    cancel.current = ms === undefined ? () => undefined : timers.later(ms, () => show(idle));
    shown.current = next;
    setState(next);
  };
  return { state, show, current: () => shown.current };
}

// What a section's footer and head show: its saved mark, why its last save failed, why its opening read failed.
export interface SectionStatus {
  saved: boolean;
  error?: string;
  loadError?: string;
}

interface Marks {
  timers: MountedTimers;
  status(section: Section): SectionStatus;
  markSaved(section: Section): void;
  showFailure(section: Section, text: string): void;
  markFailed(section: Section, error: unknown): void;
  markLoadFailed(section: Section, error: unknown): void;
  showLoadFailure(section: Section, line: string): void;
  saveStored(section: Section, key: string, value: unknown): void;
}

// One section at a time shows its saved mark.
function useMarks(): Marks {
  const timers = useMountedTimers();
  const saved = useTimedState<Section | undefined>(timers, undefined);
  const [errors, setErrors] = useState<Partial<Record<Section, string>>>({});
  const [loadErrors, setLoadErrors] = useState<Partial<Record<Section, string>>>({});

  const markSaved = (section: Section) => {
    setErrors((all) => ({ ...all, [section]: undefined }));
    saved.show(section, SAVED_MARK_MS);
  };
  const showFailure = (section: Section, text: string) => {
    if (!timers.mounted()) return;
    if (saved.current() === section) saved.show(undefined);
    setErrors((all) => ({ ...all, [section]: `保存失败：${text}` }));
  };
  const showLoadFailure = (section: Section, line: string) => {
    if (timers.mounted()) setLoadErrors((all) => ({ ...all, [section]: line }));
  };
  return {
    timers,
    status: (section) => ({ saved: saved.state === section, error: errors[section], loadError: loadErrors[section] }),
    markSaved,
    showFailure,
    markFailed(section, error) {
      const text = errorText(error);
      const shown = saveFailureText(text, errorKind(error) === 'badArguments');
      if (shown !== text) console.error('保存设置失败:', text);
      showFailure(section, shown);
    },
    markLoadFailed(section, error) {
      const text = errorText(error);
      console.error('读取设置失败:', text);
      showLoadFailure(section, loadFailureText(text));
    },
    showLoadFailure,
    saveStored(section, key, value) {
      if (writeJson(key, value)) markSaved(section);
      else showFailure(section, STORAGE_FAILED);
    },
  };
}

function useSpeedSettings({ saveStored }: Marks) {
  const [form, setForm] = useState<SpeedForm>(() => readSettingsOverDefaults(SPEED_SETTINGS_KEY, DEFAULT_SPEED_FORM));
  return {
    form,
    setForm,
    reset: () => setForm({ ...DEFAULT_SPEED_FORM }),
    save() {
      const trimmed = { download_url: form.download_url.trim(), upload_url: form.upload_url.trim() };
      setForm(trimmed);
      saveStored('speed', SPEED_SETTINGS_KEY, trimmed);
    },
  };
}

function useLatencySettings({ timers, showFailure, showLoadFailure, saveStored }: Marks, scene: Scene) {
  const [settings, setSettings] = useState<LatencySettings | undefined>();
  const defaults = useRef<LatencySettings | undefined>(undefined);
  const [newSite, setNewSite] = useState<NewSite>({ name: '', url: '', category: '' });
  const [params, setParams] = useState<Draft<LatencySettings['params'], 'requestCount' | 'timeout'>>(
    { requestCount: '', timeout: '' },
  );
  const show = (shown: LatencySettings) => {
    setSettings(shown);
    setParams(toDraft(shown.params, LATENCY_PARAM_RULES));
  };
  useEffect(() => {
    // A failed read is already the staff's line ("读取默认站点失败：…"); the list stays empty meanwhile.
    defaultLatencySettings().then(
      (read) => {
        defaults.current = read;
        if (timers.mounted()) show(overDefaults(read, readJson(LATENCY_SETTINGS_KEY)));
      },
      (error) => showLoadFailure('latency', errorText(error)),
    );
  }, []);

  const sites = settings?.sites[scene] ?? [];
  return {
    sites,
    editSite(index: number, change: Partial<LatencySettingsSite> | null) {
      if (!settings) return;
      const list = [...sites];
      if (change === null) list.splice(index, 1);
      else list[index] = { ...list[index], ...change };
      setSettings({ ...settings, sites: { ...settings.sites, [scene]: list } });
    },
    newSite,
    setNewSite,
    addTypedSite() {
      if (!settings) return;
      const next = addSite(settings, scene, newSite);
      if (!next) return;
      setSettings(next);
      setNewSite({ name: '', url: '', category: '' });
    },
    params,
    setParams,
    reset: () => defaults.current && show(structuredClone(defaults.current)),
    save() {
      if (!settings) return;
      const read = readDraft(params, LATENCY_PARAM_RULES);
      if ('error' in read) showFailure('latency', read.error);
      else saveStored('latency', LATENCY_SETTINGS_KEY, { ...settings, params: read.value });
    },
  };
}

function useResourceSettings({ showFailure, saveStored }: Marks) {
  const [form, setForm] = useState<Draft<ResourceForm, keyof ResourceForm>>(() =>
    toDraft(readSettingsOverDefaults(RESOURCE_SETTINGS_KEY, DEFAULT_RESOURCE_FORM), RESOURCE_RULES),
  );
  return {
    form,
    setForm,
    reset: () => setForm(toDraft(DEFAULT_RESOURCE_FORM, RESOURCE_RULES)),
    save() {
      const read = readDraft(form, RESOURCE_RULES);
      if ('error' in read) showFailure('resource', read.error);
      else saveStored('resource', RESOURCE_SETTINGS_KEY, read.value);
    },
  };
}

// A form the core holds: read once at opening over its defaults, saved through the core, which answers the
// record it stored; a failed read leaves the defaults and says so.
interface CoreForm<T, F, V> {
  section: Section;
  defaults: T;
  toForm: (record: T) => F;
  load: () => Promise<unknown>;
  // What is sent of the form, or why it cannot be sent.
  read: (form: F) => { value: V } | { error: string };
  store: (value: V) => Promise<unknown>;
}

function useCoreForm<T extends object, F, V>(marks: Marks, { section, defaults, toForm, load, read, store }: CoreForm<T, F, V>) {
  const [form, setForm] = useState<F>(() => toForm(defaults));
  const showStored = (stored: unknown) => setForm(toForm(overDefaults(defaults, stored)));
  useEffect(() => {
    load().then((stored) => marks.timers.mounted() && showStored(stored), (error) => marks.markLoadFailed(section, error));
  }, []);
  return {
    form,
    setForm,
    reset: () => setForm(toForm(defaults)),
    save() {
      if (marks.status(section).loadError) return;
      const reading = read(form);
      if ('error' in reading) return marks.showFailure(section, reading.error);
      store(reading.value).then((stored) => {
        if (!marks.timers.mounted()) return;
        showStored(stored);
        marks.markSaved(section);
      }, (error) => marks.markFailed(section, error));
    },
  };
}

const usePersistenceSettings = (marks: Marks) =>
  useCoreForm(marks, {
    section: 'persistence',
    defaults: DEFAULT_PERSISTENCE,
    toForm: (record) => toDraft(record, PERSISTENCE_RULES),
    load: () => invoke('get_data_persistence_settings', {}),
    read: (form) => readDraft<DataPersistenceSettings, 'resourceWriteIntervalSec'>(form, PERSISTENCE_RULES),
    store: (settings) => invoke('set_data_persistence_settings', { settings }),
  });

const useRouteSettings = (marks: Marks) =>
  useCoreForm(marks, {
    section: 'route',
    defaults: DEFAULT_ROUTE_PROBE,
    toForm: (record) => toDraft(record, ROUTE_RULES),
    load: () => invoke('get_route_probe_settings', {}),
    read: (form) => readDraft<RouteProbeSettings, keyof typeof ROUTE_RULES>(form, ROUTE_RULES),
    store: (settings) => invoke('set_route_probe_settings', { settings: routeProbeToSave(settings) }),
  });

function storedExpiry(): number | undefined {
  const text = readText(AI_TOKEN_KEYS.expires);
  const value = text === null ? NaN : Number(text);
  return Number.isFinite(value) ? value : undefined;
}

function useAiSettings(marks: Marks) {
  const { timers, status, showFailure, markSaved, markFailed, markLoadFailed } = marks;
  const [form, setForm] = useState<AiDraft>(() => toDraft(DEFAULT_AI, AI_RULES));
  const [adjusted, setAdjusted] = useState<string | undefined>();
  const [expiry, setExpiry] = useState<number | undefined>();
  const testMark = useTimedState<TestState>(timers, 'idle');
  // Why the last test failed, as staff read it.
  const [testFailure, setTestFailure] = useState<string | undefined>();
  const refreshMark = useTimedState<RefreshState>(timers, 'idle');

  useEffect(() => {
    // The core holds the key in memory only: the current one goes to it again first, so that the form shows
    // what the core holds after the hand-over.
    getValidAiToken()
      .then(async (credentials) => {
        if (!credentials) return;
        const stored = storedExpiry();
        if (stored !== undefined && timers.mounted()) setExpiry(stored);
        await handOverAiCredentials(credentials).catch(() => undefined);
      })
      .then(() => invoke('ai_load_settings', {}))
      .then((stored) => timers.mounted() && setForm(toDraft(overDefaults(DEFAULT_AI, stored), AI_RULES)),
        (error) => markLoadFailed('ai', error));
  }, []);

  const showTestState = (state: TestState) => testMark.show(state, AI_STATE_MS);
  const showRefreshState = (state: RefreshState) => refreshMark.show(state, AI_STATE_MS);

  return {
    form,
    setForm,
    adjusted,
    expiry,
    testState: testMark.state,
    testFailure,
    refreshState: refreshMark.state,
    reset: () => setForm({ ...toDraft(DEFAULT_AI, AI_RULES), apiUrl: form.apiUrl, apiKey: form.apiKey }),
    save() {
      if (status('ai').loadError) return;
      const read = aiSettingsToSave(form);
      setAdjusted(undefined);
      if ('error' in read) return showFailure('ai', read.error);
      invoke('ai_save_settings', { settings: JSON.stringify(read.value) }).then(() => {
        if (!timers.mounted()) return;
        setForm(toDraft(read.value, AI_RULES));
        setAdjusted(read.adjusted.length > 0 ? `已按允许范围保存：${read.adjusted.join('；')}` : undefined);
        markSaved('ai');
      }, (error) => markFailed('ai', error));
    },
    test() {
      if (!form.apiUrl.trim() || !form.apiKey.trim()) {
        showTestState('missing');
        return;
      }
      testMark.show('testing');
      setTestFailure(undefined);
      const keyRefused = watchKeyRefusal();
      invoke('ai_test_connection', {}).then(
        () => timers.mounted() && showTestState('ok'),
        (error) => {
          keyRefused(error);
          if (!timers.mounted()) return;
          setTestFailure(connectionFailureText(error));
          showTestState('fail');
        },
      );
    },
    async refresh() {
      if (await getValidAiToken()) {
        showRefreshState('not_expired');
        return;
      }
      const username = getLoggedInUsername();
      if (!username) {
        showRefreshState('error');
        return;
      }
      refreshMark.show('refreshing');
      try {
        const { token, apiUrl } = await fetchNewAiKey(username, (expiresAt) => timers.mounted() && setExpiry(expiresAt));
        // The form shows what the core holds after the hand-over, which keeps the saved model.
        const held = await invoke('ai_load_settings', {}).catch(() => ({ apiUrl, apiKey: token, model: form.model }));
        if (!timers.mounted()) return;
        setForm((shown) => ({ ...shown, apiUrl: held.apiUrl, apiKey: held.apiKey, model: held.model }));
        showRefreshState('success');
      } catch (error) {
        console.error('刷新 Token 失败:', errorText(error));
        if (timers.mounted()) showRefreshState('error');
      }
    },
  };
}

function usePresetSettings({ timers, status, markSaved, markFailed, markLoadFailed }: Marks) {
  const [presets, setPresets] = useState<PlatformPreset[]>([]);
  const [customNames, setCustomNames] = useState<Record<string, string[]>>({});
  const [typedNames, setTypedNames] = useState<Record<string, string>>({});

  useEffect(() => {
    invoke('list_platform_presets', {}).then(
      (list) => timers.mounted() && setPresets(list),
      (error) => markLoadFailed('presets', error),
    );
    invoke('get_live_preset_overrides', {}).then(
      (overrides) => timers.mounted() && setCustomNames(overrides?.customProcessNames ?? {}),
      (error) => markLoadFailed('presets', error),
    );
  }, []);

  return {
    processPresets: presets.filter((preset) => preset.kind === 'process'),
    customNames,
    typedNames,
    removeName: (id: string, name: string) =>
      setCustomNames((all) => ({ ...all, [id]: (all[id] ?? []).filter((n) => n !== name) })),
    type: (id: string, text: string) => setTypedNames((all) => ({ ...all, [id]: text })),
    append(id: string) {
      setCustomNames((all) => ({ ...all, [id]: appendCustomProcessName(all[id] ?? [], typedNames[id] ?? '') }));
      setTypedNames((all) => ({ ...all, [id]: '' }));
    },
    save() {
      if (status('presets').loadError) return;
      invoke('set_live_preset_overrides', { overrides: { customProcessNames: customNames } }).then((stored) => {
        if (!timers.mounted()) return;
        setCustomNames(stored?.customProcessNames ?? {});
        markSaved('presets');
      }, (error) => markFailed('presets', error));
    },
  };
}

function useDataClearing({ timers }: Marks) {
  const [clearing, setClearing] = useState<string | undefined>();
  const cleared = useTimedState<string | undefined>(timers, undefined);
  const [clearError, setClearError] = useState<{ key: string; text: string } | undefined>();

  const showCleared = (key: string) => cleared.show(key, CLEARED_MARK_MS);
  // Asks first; `work` clears in the core and the browser, and what it throws is said on the row.
  const clear = async (key: string, question: string, work: () => Promise<void>) => {
    if (!(await ask(question))) return;
    setClearing(key);
    setClearError(undefined);
    try {
      await work();
      if (timers.mounted()) showCleared(key);
    } catch (error) {
      if (timers.mounted()) setClearError({ key, text: `清空失败：${errorText(error)}` });
    } finally {
      if (timers.mounted()) setClearing(undefined);
    }
  };

  return {
    clearing,
    cleared: cleared.state,
    clearError,
    clearModule: (key: string, label: string) =>
      clear(key, clearModuleQuestion(label), async () => {
        await invoke('db_clear_module', { module: key });
        clearModuleLocalData(key);
        if (key === 'live') await invoke('clear_live_history', {});
      }),
    clearAll: () =>
      clear('all', CLEAR_ALL_QUESTION, async () => {
        await invoke('db_clear_all', {});
        clearResultCache();
        removeKey(BG_CACHE_KEY);
        clearAiSessionStorage();
        await invoke('clear_live_history', {});
      }),
  };
}

// Everything the page holds; every read of the core starts at opening, none waiting for another.
export function useSettingsController() {
  const { scene } = useScene();
  const marks = useMarks();
  const speed = useSpeedSettings(marks);
  const latency = useLatencySettings(marks, scene);
  const resource = useResourceSettings(marks);
  const persistence = usePersistenceSettings(marks);
  const route = useRouteSettings(marks);
  const ai = useAiSettings(marks);
  return {
    scene,
    status: marks.status,
    speed,
    latency,
    resource,
    persistence,
    ai,
    route,
    presets: usePresetSettings(marks),
    data: useDataClearing(marks),
  };
}

export type SettingsController = ReturnType<typeof useSettingsController>;
