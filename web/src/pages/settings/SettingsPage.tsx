// Every setting the staff member may change, in sections that each save by themselves: three kept in the
// web view's storage for the test pages, the rest held by the core, and the clearing of stored data.
import { h, Fragment, type ComponentChildren } from 'preact';
import { useEffect, useRef, useState } from 'preact/hooks';
import { errorText } from '../../bridge';
import { errorKind, invoke, type DataPersistenceSettings, type PlatformPreset, type RouteProbeSettings } from '../../commands';
import { PageFrame } from '../../components/PageFrame';
import { PageHead } from '../../components/PageHead';
import { ask } from '../../lib/dialogs';
import { CheckIcon, PlusIcon, RefreshIcon, SlidersIcon, TrashIcon, CrossIcon } from '../../look/icons';
import { fetchNewAiKey, forgetRefusedAiKey, getValidAiToken, handOverAiCredentials } from '../../stores/aiCredentials';
import { AI_TOKEN_KEYS, getLoggedInUsername } from '../../stores/login';
import { clearResultCache } from '../../stores/resultCache';
import { SCENE_LABELS, useScene } from '../../stores/scene';
import { readJson, readText, removeKey, writeJson } from '../../stores/storage';
import {
  LATENCY_SETTINGS_KEY,
  SPEED_SETTINGS_KEY,
  defaultLatencySettings,
  type LatencySettings,
  type LatencySettingsSite,
} from '../../stores/testSettings';
import { CONNECTION_FAILED_TEXT, connectionFailureText } from '../ai/aiFailure';
import { BG_CACHE_KEY } from '../live/liveModel';
import {
  AI_RULES,
  CLEAR_ALL_QUESTION,
  DATA_CLEAR_MODULES,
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
  overDefaults,
  readDraft,
  readSettingsOverDefaults,
  routeProbeToSave,
  saveFailureText,
  toDraft,
  weightsFor,
  type AiDraft,
  type Draft,
  type NewSite,
  type NumberRule,
  type NumberText,
  type ResourceForm,
  type SpeedForm,
} from './settingsModel';
import './settings.css';

type Section = 'speed' | 'latency' | 'resource' | 'persistence' | 'ai' | 'route' | 'presets';
type TestState = 'idle' | 'missing' | 'testing' | 'ok' | 'fail';
type RefreshState = 'idle' | 'not_expired' | 'error' | 'refreshing' | 'success';

const SAVED_MARK_MS = 1500;
const AI_STATE_MS = 3000;
const CLEARED_MARK_MS = 1800;
const STORAGE_FAILED = '浏览器存储不可写';

function Card({ title, aside, children }: { title: string; aside?: ComponentChildren; children?: ComponentChildren }) {
  return (
    <section class="settings-card">
      <div class="settings-card-head">
        <h3>{title}</h3>
        {aside}
      </div>
      {children}
    </section>
  );
}

function SavedMark() {
  return (
    <span class="settings-status ok">
      <CheckIcon size={14} /> 已保存
    </span>
  );
}

function Footer({ saved, error, onReset, onSave, children }: {
  saved: boolean;
  error?: string;
  onReset?: () => void;
  onSave: () => void;
  children?: ComponentChildren;
}) {
  return (
    <div class="settings-footer">
      {error && <span class="settings-status fail" role="alert">{error}</span>}
      {children}
      {saved && <SavedMark />}
      {onReset && (
        <button type="button" class="settings-button outline" onClick={onReset}>
          恢复默认
        </button>
      )}
      <button type="button" class="settings-button primary" onClick={onSave}>
        保存
      </button>
    </div>
  );
}

// Keeps what is typed: while the browser cannot read the text as a number (a lone minus sign, "1e") the
// page holds null and gives the field back an empty value, which leaves the typed text alone.
function NumberField({ rule, text, onText, bounded, step }: {
  rule: NumberRule;
  text: NumberText;
  onText: (text: NumberText) => void;
  bounded?: boolean;
  step?: number;
}) {
  const [min, max] = bounded && rule.range ? rule.range : [undefined, undefined];
  return (
    <label class="settings-field">
      <span>{rule.label}</span>
      <input
        type="number"
        value={text ?? ''}
        min={min}
        max={max}
        step={step}
        onInput={(event) => {
          const input = event.currentTarget as HTMLInputElement;
          onText(input.validity.badInput ? null : input.value);
        }}
      />
    </label>
  );
}

function TextField({ label, value, onValue, placeholder, masked }: {
  label: string;
  value: string;
  onValue: (value: string) => void;
  placeholder?: string;
  masked?: boolean;
}) {
  return (
    <label class="settings-field">
      <span>{label}</span>
      {masked ? (
        <input type="password" autocomplete="off" value={value} placeholder={placeholder}
          onInput={(event) => onValue(event.currentTarget.value)} />
      ) : (
        <input type="text" autocomplete="off" value={value} placeholder={placeholder}
          onInput={(event) => onValue(event.currentTarget.value)} />
      )}
    </label>
  );
}

function expiryText(seconds: number): string {
  return new Date(seconds * 1000).toLocaleString('zh-CN');
}

function storedExpiry(): number | undefined {
  const text = readText(AI_TOKEN_KEYS.expires);
  const value = text === null ? NaN : Number(text);
  return Number.isFinite(value) ? value : undefined;
}

export default function SettingsPage() {
  const { scene } = useScene();
  const live = useRef(true);
  const timers = useRef<number[]>([]);
  const later = (ms: number, action: () => void) => {
    timers.current.push(window.setTimeout(() => live.current && action(), ms));
  };

  const [speed, setSpeed] = useState<SpeedForm>(() => readSettingsOverDefaults(SPEED_SETTINGS_KEY, DEFAULT_SPEED_FORM));
  const [latency, setLatency] = useState<LatencySettings | undefined>();
  const latencyDefaults = useRef<LatencySettings | undefined>(undefined);
  const [newSite, setNewSite] = useState<NewSite>({ name: '', url: '', category: '' });
  const [latencyParams, setLatencyParams] = useState<Draft<LatencySettings['params'], 'requestCount' | 'timeout'>>(
    { requestCount: '', timeout: '' },
  );
  const [resource, setResource] = useState<Draft<ResourceForm, keyof ResourceForm>>(() =>
    toDraft(readSettingsOverDefaults(RESOURCE_SETTINGS_KEY, DEFAULT_RESOURCE_FORM), RESOURCE_RULES),
  );
  const [persistence, setPersistence] = useState(() => toDraft(DEFAULT_PERSISTENCE, PERSISTENCE_RULES));
  const [route, setRoute] = useState(() => toDraft(DEFAULT_ROUTE_PROBE, ROUTE_RULES));
  const [ai, setAi] = useState<AiDraft>(() => toDraft(DEFAULT_AI, AI_RULES));
  const [aiAdjusted, setAiAdjusted] = useState<string | undefined>();
  const [expiry, setExpiry] = useState<number | undefined>();
  const [testState, setTestState] = useState<TestState>('idle');
  // Why the last test failed, as staff read it.
  const [testFailure, setTestFailure] = useState<string | undefined>();
  const [refreshState, setRefreshState] = useState<RefreshState>('idle');
  const [presets, setPresets] = useState<PlatformPreset[]>([]);
  const [customNames, setCustomNames] = useState<Record<string, string[]>>({});
  const [typedNames, setTypedNames] = useState<Record<string, string>>({});
  const [saved, setSaved] = useState<Section | undefined>();
  const [errors, setErrors] = useState<Partial<Record<Section, string>>>({});
  const [clearing, setClearing] = useState<string | undefined>();
  const [cleared, setCleared] = useState<string | undefined>();
  const [clearError, setClearError] = useState<{ key: string; text: string } | undefined>();

  const showLatency = (settings: LatencySettings) => {
    setLatency(settings);
    setLatencyParams(toDraft(settings.params, LATENCY_PARAM_RULES));
  };
  const showAi = (stored: unknown) => setAi(toDraft(overDefaults(DEFAULT_AI, stored), AI_RULES));

  useEffect(() => {
    defaultLatencySettings().then((defaults) => {
      latencyDefaults.current = defaults;
      if (live.current) showLatency(overDefaults(defaults, readJson(LATENCY_SETTINGS_KEY)));
    });
    invoke('get_data_persistence_settings', {}).then(
      (stored) => live.current && setPersistence(toDraft(overDefaults(DEFAULT_PERSISTENCE, stored), PERSISTENCE_RULES)),
      () => undefined,
    );
    invoke('get_route_probe_settings', {}).then(
      (stored) => live.current && setRoute(toDraft(overDefaults(DEFAULT_ROUTE_PROBE, stored), ROUTE_RULES)),
      () => undefined,
    );
    // The core holds the key in memory only: the current one goes to it again first, so that the form shows
    // what the core holds after the hand-over.
    getValidAiToken()
      .then(async (credentials) => {
        if (!credentials) return;
        const stored = storedExpiry();
        if (stored !== undefined && live.current) setExpiry(stored);
        await handOverAiCredentials(credentials).catch(() => undefined);
      })
      .then(() => invoke('ai_load_settings', {}))
      .then((stored) => live.current && showAi(stored), () => undefined);
    invoke('list_platform_presets', {}).then(
      (list) => live.current && setPresets(list),
      () => undefined,
    );
    invoke('get_live_preset_overrides', {}).then(
      (overrides) => live.current && setCustomNames(overrides?.customProcessNames ?? {}),
      () => undefined,
    );
    return () => {
      live.current = false;
      for (const timer of timers.current) window.clearTimeout(timer);
    };
  }, []);

  const markSaved = (section: Section) => {
    setErrors((all) => ({ ...all, [section]: undefined }));
    setSaved(section);
    later(SAVED_MARK_MS, () => setSaved((current) => (current === section ? undefined : current)));
  };
  const showFailure = (section: Section, text: string) => {
    if (!live.current) return;
    setSaved((current) => (current === section ? undefined : current));
    setErrors((all) => ({ ...all, [section]: `保存失败：${text}` }));
  };
  const markFailed = (section: Section, error: unknown) => {
    const text = errorText(error);
    const shown = saveFailureText(text, errorKind(error) === 'badArguments');
    if (shown !== text) console.error('保存设置失败:', text);
    showFailure(section, shown);
  };
  const saveStored = (section: Section, key: string, value: unknown) => {
    if (writeJson(key, value)) markSaved(section);
    else showFailure(section, STORAGE_FAILED);
  };
  const saveLatencySettings = () => {
    if (!latency) return;
    const params = readDraft(latencyParams, LATENCY_PARAM_RULES);
    if ('error' in params) showFailure('latency', params.error);
    else saveStored('latency', LATENCY_SETTINGS_KEY, { ...latency, params: params.value });
  };
  const saveResourceSettings = () => {
    const form = readDraft(resource, RESOURCE_RULES);
    if ('error' in form) showFailure('resource', form.error);
    else saveStored('resource', RESOURCE_SETTINGS_KEY, form.value);
  };

  const saveSpeedSettings = () => {
    const trimmed = { download_url: speed.download_url.trim(), upload_url: speed.upload_url.trim() };
    setSpeed(trimmed);
    saveStored('speed', SPEED_SETTINGS_KEY, trimmed);
  };

  const sites = latency?.sites[scene] ?? [];
  const editSite = (index: number, change: Partial<LatencySettingsSite> | null) => {
    if (!latency) return;
    const list = [...sites];
    if (change === null) list.splice(index, 1);
    else list[index] = { ...list[index], ...change };
    setLatency({ ...latency, sites: { ...latency.sites, [scene]: list } });
  };
  const addTypedSite = () => {
    if (!latency) return;
    const next = addSite(latency, scene, newSite);
    if (!next) return;
    setLatency(next);
    setNewSite({ name: '', url: '', category: '' });
  };

  const savePersistenceSettings = () => {
    const form = readDraft<DataPersistenceSettings, 'resourceWriteIntervalSec'>(persistence, PERSISTENCE_RULES);
    if ('error' in form) return showFailure('persistence', form.error);
    invoke('set_data_persistence_settings', { settings: form.value }).then((stored) => {
      if (!live.current) return;
      setPersistence(toDraft(overDefaults(DEFAULT_PERSISTENCE, stored), PERSISTENCE_RULES));
      markSaved('persistence');
    }, (error) => markFailed('persistence', error));
  };

  const saveAiSettings = () => {
    const form = aiSettingsToSave(ai);
    setAiAdjusted(undefined);
    if ('error' in form) return showFailure('ai', form.error);
    invoke('ai_save_settings', { settings: JSON.stringify(form.value) }).then(() => {
      if (!live.current) return;
      setAi(toDraft(form.value, AI_RULES));
      setAiAdjusted(form.adjusted.length > 0 ? `已按允许范围保存：${form.adjusted.join('；')}` : undefined);
      markSaved('ai');
    }, (error) => markFailed('ai', error));
  };

  const showTestState = (state: TestState) => {
    setTestState(state);
    later(AI_STATE_MS, () => setTestState('idle'));
  };
  const testAiConnection = () => {
    if (!ai.apiUrl.trim() || !ai.apiKey.trim()) {
      showTestState('missing');
      return;
    }
    setTestState('testing');
    setTestFailure(undefined);
    invoke('ai_test_connection', {}).then(
      () => live.current && showTestState('ok'),
      (error) => {
        forgetRefusedAiKey(error);
        if (!live.current) return;
        setTestFailure(connectionFailureText(error));
        showTestState('fail');
      },
    );
  };

  const showRefreshState = (state: RefreshState) => {
    setRefreshState(state);
    later(AI_STATE_MS, () => setRefreshState('idle'));
  };
  const refreshAiToken = async () => {
    if (await getValidAiToken()) {
      showRefreshState('not_expired');
      return;
    }
    const username = getLoggedInUsername();
    if (!username) {
      showRefreshState('error');
      return;
    }
    setRefreshState('refreshing');
    try {
      const { token, apiUrl } = await fetchNewAiKey(username, (expiresAt) => live.current && setExpiry(expiresAt));
      // The form shows what the core holds after the hand-over, which keeps the saved model.
      const held = await invoke('ai_load_settings', {}).catch(() => ({ apiUrl, apiKey: token, model: ai.model }));
      if (!live.current) return;
      setAi((form) => ({ ...form, apiUrl: held.apiUrl, apiKey: held.apiKey, model: held.model }));
      showRefreshState('success');
    } catch (error) {
      console.error('刷新 Token 失败:', errorText(error));
      if (live.current) showRefreshState('error');
    }
  };

  const saveRouteProbeSettings = () => {
    const form = readDraft<RouteProbeSettings, keyof typeof ROUTE_RULES>(route, ROUTE_RULES);
    if ('error' in form) return showFailure('route', form.error);
    invoke('set_route_probe_settings', { settings: routeProbeToSave(form.value) }).then((stored) => {
      if (!live.current) return;
      setRoute(toDraft(overDefaults(DEFAULT_ROUTE_PROBE, stored), ROUTE_RULES));
      markSaved('route');
    }, (error) => markFailed('route', error));
  };

  const saveCustomProcessNames = () => {
    invoke('set_live_preset_overrides', { overrides: { customProcessNames: customNames } }).then((stored) => {
      if (!live.current) return;
      setCustomNames(stored?.customProcessNames ?? {});
      markSaved('presets');
    }, (error) => markFailed('presets', error));
  };
  const appendTyped = (id: string) => {
    setCustomNames((all) => ({ ...all, [id]: appendCustomProcessName(all[id] ?? [], typedNames[id] ?? '') }));
    setTypedNames((all) => ({ ...all, [id]: '' }));
  };

  const showCleared = (key: string) => {
    setCleared(key);
    later(CLEARED_MARK_MS, () => setCleared((current) => (current === key ? undefined : current)));
  };
  const clearModuleData = async (key: string, label: string) => {
    if (!(await ask(clearModuleQuestion(label)))) return;
    setClearing(key);
    setClearError(undefined);
    try {
      await invoke('db_clear_module', { module: key });
      clearModuleLocalData(key);
      if (key === 'live') await invoke('clear_live_history', {});
      if (live.current) showCleared(key);
    } catch (error) {
      if (live.current) setClearError({ key, text: `清空失败：${errorText(error)}` });
    } finally {
      if (live.current) setClearing(undefined);
    }
  };
  const clearAllData = async () => {
    if (!(await ask(CLEAR_ALL_QUESTION))) return;
    setClearing('all');
    setClearError(undefined);
    try {
      await invoke('db_clear_all', {});
      clearResultCache();
      removeKey(BG_CACHE_KEY);
      clearAiSessionStorage();
      await invoke('clear_live_history', {});
      if (live.current) showCleared('all');
    } catch (error) {
      if (live.current) setClearError({ key: 'all', text: `清空失败：${errorText(error)}` });
    } finally {
      if (live.current) setClearing(undefined);
    }
  };

  const processPresets = presets.filter((preset) => preset.kind === 'process');

  return (
    <PageFrame title="设置">
      <div class="settings-page">
        <PageHead icon={SlidersIcon} accent="settings" title="系统设置" subtitle="测速、时延、资源监控与数据入库策略">
          <span class="settings-scene">{SCENE_LABELS[scene]}</span>
        </PageHead>

        <Card title="测速节点">
          <div class="settings-grid two">
            <TextField label="下载地址" placeholder="留空使用内置下载地址" value={speed.download_url}
              onValue={(download_url) => setSpeed({ ...speed, download_url })} />
            <TextField label="上传地址" placeholder="留空使用内置上传地址" value={speed.upload_url}
              onValue={(upload_url) => setSpeed({ ...speed, upload_url })} />
          </div>
          <Footer saved={saved === 'speed'} error={errors.speed} onReset={() => setSpeed({ ...DEFAULT_SPEED_FORM })}
            onSave={saveSpeedSettings} />
        </Card>

        <Card title="时延站点">
          <table class="settings-sites">
            <thead>
              <tr>
                <th class="narrow" />
                <th>名称</th>
                <th>域名</th>
                <th>分类</th>
                <th class="narrow" />
              </tr>
            </thead>
            <tbody>
              {sites.map((site, index) => (
                <tr key={index}>
                  <td class="narrow">
                    <input type="checkbox" checked={site.enabled}
                      onChange={(event) => editSite(index, { enabled: (event.currentTarget as HTMLInputElement).checked })} />
                  </td>
                  {(['name', 'url', 'category'] as const).map((field) => (
                    <td key={field}>
                      <input type="text" value={site[field] ?? ''}
                        onInput={(event) => editSite(index, { [field]: (event.currentTarget as HTMLInputElement).value })} />
                    </td>
                  ))}
                  <td class="narrow">
                    <button type="button" class="settings-icon-button" aria-label="删除" onClick={() => editSite(index, null)}>
                      <TrashIcon size={15} />
                    </button>
                  </td>
                </tr>
              ))}
              <tr class="settings-new-site">
                <td class="narrow">
                  <PlusIcon size={15} />
                </td>
                {(['name', 'url', 'category'] as const).map((field) => (
                  <td key={field}>
                    <input type="text" placeholder={{ name: '名称', url: '域名', category: '分类' }[field]} value={newSite[field]}
                      onInput={(event) => setNewSite({ ...newSite, [field]: (event.currentTarget as HTMLInputElement).value })} />
                  </td>
                ))}
                <td class="narrow">
                  <button type="button" class="settings-icon-button add" aria-label="添加" onClick={addTypedSite}>
                    <PlusIcon size={15} />
                  </button>
                </td>
              </tr>
            </tbody>
          </table>
          <div class="settings-grid two">
            <NumberField rule={LATENCY_PARAM_RULES.requestCount} text={latencyParams.requestCount}
              onText={(requestCount) => setLatencyParams({ ...latencyParams, requestCount })} />
            <NumberField rule={LATENCY_PARAM_RULES.timeout} text={latencyParams.timeout}
              onText={(timeout) => setLatencyParams({ ...latencyParams, timeout })} />
          </div>
          <Footer saved={saved === 'latency'} error={errors.latency}
            onReset={() => latencyDefaults.current && showLatency(structuredClone(latencyDefaults.current))}
            onSave={saveLatencySettings} />
        </Card>

        <Card title="资源监控">
          <div class="settings-grid three">
            {(['cpuTopCount', 'memoryTopCount', 'refreshInterval'] as const).map((key) => (
              <NumberField key={key} rule={RESOURCE_RULES[key]} text={resource[key]}
                onText={(text) => setResource({ ...resource, [key]: text })} />
            ))}
          </div>
          <Footer saved={saved === 'resource'} error={errors.resource}
            onReset={() => setResource(toDraft(DEFAULT_RESOURCE_FORM, RESOURCE_RULES))}
            onSave={saveResourceSettings} />
        </Card>

        <Card title="数据入库策略">
          <div class="settings-grid two">
            <label class="settings-field">
              <span>直播(秒)</span>
              <select value={String(persistence.liveWriteIntervalSec)}
                onChange={(event) => setPersistence({ ...persistence,
                  liveWriteIntervalSec: Number((event.currentTarget as HTMLSelectElement).value) })}>
                <option value="2">2</option>
                <option value="10">10</option>
              </select>
            </label>
            <NumberField rule={PERSISTENCE_RULES.resourceWriteIntervalSec} bounded text={persistence.resourceWriteIntervalSec}
              onText={(resourceWriteIntervalSec) => setPersistence({ ...persistence, resourceWriteIntervalSec })} />
          </div>
          <Footer saved={saved === 'persistence'} error={errors.persistence}
            onReset={() => setPersistence(toDraft(DEFAULT_PERSISTENCE, PERSISTENCE_RULES))} onSave={savePersistenceSettings} />
        </Card>

        <Card title="AI 诊断配置"
          aside={expiry !== undefined && <span class="settings-expiry">Token 过期时间：{expiryText(expiry)}</span>}>
          <div class="settings-ai">
            <TextField label="API 地址" masked placeholder="留空使用自动配置" value={ai.apiUrl}
              onValue={(apiUrl) => setAi({ ...ai, apiUrl })} />
            <TextField label="API Key" masked placeholder="留空使用自动配置" value={ai.apiKey}
              onValue={(apiKey) => setAi({ ...ai, apiKey })} />
            <TextField label="模型" placeholder="可选，默认 Qwen3-235B-A22B" value={ai.model}
              onValue={(model) => setAi({ ...ai, model })} />
            <label class="settings-field">
              <span>温度 ({ai.temperature.toFixed(1)})</span>
              <input type="range" min={0} max={1} step={0.1} value={String(ai.temperature)}
                onInput={(event) => setAi({ ...ai, temperature: Number((event.currentTarget as HTMLInputElement).value) })} />
            </label>
            <NumberField rule={AI_RULES.maxTokens} bounded step={512} text={ai.maxTokens}
              onText={(maxTokens) => setAi({ ...ai, maxTokens })} />
            <NumberField rule={AI_RULES.maxToolRounds} bounded text={ai.maxToolRounds}
              onText={(maxToolRounds) => setAi({ ...ai, maxToolRounds })} />
            <NumberField rule={AI_RULES.maxChatMessages} bounded text={ai.maxChatMessages}
              onText={(maxChatMessages) => setAi({ ...ai, maxChatMessages })} />
          </div>
          {aiAdjusted && <p class="settings-adjusted">{aiAdjusted}</p>}
          <div class="settings-footer">
            {errors.ai && <span class="settings-status fail" role="alert">{errors.ai}</span>}
            {testState === 'ok' && <span class="settings-status ok"><CheckIcon size={14} /> 连接成功</span>}
            {testState === 'fail' && <span class="settings-status fail">{testFailure ?? CONNECTION_FAILED_TEXT}</span>}
            {testState === 'missing' && <span class="settings-status fail">请先填写 API 地址和 API Key</span>}
            {refreshState === 'success' && <span class="settings-status ok"><CheckIcon size={14} /> Token 刷新成功</span>}
            {refreshState === 'error' && <span class="settings-status fail">Token 刷新失败</span>}
            {refreshState === 'not_expired' && <span class="settings-status warn">Token 仍在有效期内，无需刷新</span>}
            {saved === 'ai' && <SavedMark />}
            <button type="button" class="settings-button refresh" disabled={refreshState === 'refreshing'} onClick={refreshAiToken}>
              <RefreshIcon size={14} class={refreshState === 'refreshing' ? 'spin' : undefined} />
              {refreshState === 'refreshing' ? '刷新中…' : '刷新 Token'}
            </button>
            <button type="button" class="settings-button outline" disabled={testState === 'testing'} onClick={testAiConnection}>
              {testState === 'testing' ? '测试中…' : '测试连接'}
            </button>
            <button type="button" class="settings-button outline"
              onClick={() => setAi({ ...toDraft(DEFAULT_AI, AI_RULES), apiUrl: ai.apiUrl, apiKey: ai.apiKey })}>
              恢复默认
            </button>
            <button type="button" class="settings-button primary" onClick={saveAiSettings}>
              保存
            </button>
          </div>
        </Card>

        <Card title="路由追踪">
          <h4 class="settings-subhead">快速模式</h4>
          <div class="settings-grid two">
            <NumberField rule={ROUTE_RULES.maxHops} bounded text={route.maxHops} onText={(maxHops) => setRoute({ ...route, maxHops })} />
            <NumberField rule={ROUTE_RULES.fastTimeoutMs} bounded step={100} text={route.fastTimeoutMs}
              onText={(fastTimeoutMs) => setRoute({ ...route, fastTimeoutMs })} />
          </div>
          <h4 class="settings-subhead">精准模式</h4>
          <div class="settings-grid three">
            <NumberField rule={ROUTE_RULES.srcPortCount} bounded text={route.srcPortCount}
              onText={(srcPortCount) => setRoute({ ...route, srcPortCount })} />
            <NumberField rule={ROUTE_RULES.probesPerHop} bounded text={route.probesPerHop}
              onText={(probesPerHop) => setRoute({ ...route, probesPerHop })} />
            <NumberField rule={ROUTE_RULES.lossThresholdPct} bounded step={1} text={route.lossThresholdPct}
              onText={(lossThresholdPct) => setRoute({ ...route, lossThresholdPct })} />
            <NumberField rule={ROUTE_RULES.perHopLatencyThresholdMs} bounded step={10} text={route.perHopLatencyThresholdMs}
              onText={(perHopLatencyThresholdMs) => setRoute({ ...route, perHopLatencyThresholdMs })} />
            <NumberField rule={ROUTE_RULES.latencyRefMs} bounded step={50} text={route.latencyRefMs}
              onText={(latencyRefMs) => setRoute({ ...route, latencyRefMs })} />
            <label class="settings-field">
              <span>丢包权重 α ({route.alpha.toFixed(2)})</span>
              <input type="range" min={0} max={1} step={0.05} value={String(route.alpha)}
                onInput={(event) => setRoute({ ...route, ...weightsFor(Number((event.currentTarget as HTMLInputElement).value)) })} />
              <small class="settings-beta">时延权重 β = {route.beta.toFixed(2)}</small>
            </label>
          </div>
          <Footer saved={saved === 'route'} error={errors.route} onReset={() => setRoute(toDraft(DEFAULT_ROUTE_PROBE, ROUTE_RULES))}
            onSave={saveRouteProbeSettings} />
        </Card>

        <Card title="直播预设进程名">
          <p class="settings-description">
            内置进程名匹配不够时,可为每个平台预设追加自定义可执行名(子串匹配,大小写不敏感)。改动在采集中也会即时生效。
          </p>
          {processPresets.length === 0 ? (
            <p class="settings-loading">加载预设中…</p>
          ) : (
            <div class="settings-presets">
              {processPresets.map((preset) => (
                <div class="settings-preset" key={preset.id}>
                  <div class="settings-preset-title">
                    <strong>{preset.displayName}</strong>
                    <span>id: {preset.id}</span>
                  </div>
                  <div class="settings-chip-row">
                    <span class="settings-chip-label">内置</span>
                    {preset.processNames.map((name) => (
                      <span class="settings-chip builtin" title="内置名称,不可删除" key={name}>{name}</span>
                    ))}
                  </div>
                  <div class="settings-chip-row">
                    <span class="settings-chip-label">自定义</span>
                    {(customNames[preset.id] ?? []).map((name) => (
                      <span class="settings-chip custom" key={name}>
                        {name}
                        <button type="button" title="删除" aria-label="删除"
                          onClick={() => setCustomNames((all) => ({ ...all, [preset.id]: (all[preset.id] ?? []).filter((n) => n !== name) }))}>
                          <CrossIcon size={11} />
                        </button>
                      </span>
                    ))}
                    <input type="text" class="settings-chip-input" placeholder="如 MyDouyin.exe" value={typedNames[preset.id] ?? ''}
                      onInput={(event) => setTypedNames((all) => ({ ...all, [preset.id]: (event.currentTarget as HTMLInputElement).value }))}
                      onKeyDown={(event) => event.key === 'Enter' && appendTyped(preset.id)} />
                    <button type="button" class="settings-button outline small" disabled={!(typedNames[preset.id] ?? '').trim()}
                      onClick={() => appendTyped(preset.id)}>
                      <PlusIcon size={13} /> 追加
                    </button>
                  </div>
                </div>
              ))}
            </div>
          )}
          <Footer saved={saved === 'presets'} error={errors.presets} onSave={saveCustomProcessNames} />
        </Card>

        <Card title="数据管理">
          <p class="settings-description">清空各模块的历史数据与结果缓存，操作不可恢复</p>
          <div class="settings-modules">
            {DATA_CLEAR_MODULES.map((module) => (
              <div class="settings-module" key={module.key} data-module={module.key}>
                <div>
                  <strong>{module.label}</strong>
                  <span>{module.description}</span>
                </div>
                {clearError?.key === module.key && <span class="settings-status fail">{clearError.text}</span>}
                <button type="button" class="settings-button outline danger" disabled={clearing !== undefined}
                  onClick={() => clearModuleData(module.key, module.label)}>
                  {clearing === module.key ? '清空中…' : cleared === module.key
                    ? <><CheckIcon size={14} /> 已清空</>
                    : <><TrashIcon size={14} /> 清空数据</>}
                </button>
              </div>
            ))}
          </div>
          <div class="settings-clear-all">
            <span>
              {cleared === 'all' && <span class="settings-status ok"><CheckIcon size={14} /> 所有数据已清空</span>}
              {clearError?.key === 'all' && <span class="settings-status fail">{clearError.text}</span>}
            </span>
            <button type="button" class="settings-button danger-fill" disabled={clearing !== undefined} onClick={clearAllData}>
              {clearing === 'all' ? '清空中…' : <><TrashIcon size={14} /> 清空所有模块数据</>}
            </button>
          </div>
        </Card>
      </div>
    </PageFrame>
  );
}
