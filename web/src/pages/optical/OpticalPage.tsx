// The customer's fibre line as the provider's quality service knows it, looked up by the address under
// which the PC reaches the internet. A successful query is filed in the report history.
import { h, Fragment, type ComponentType } from 'preact';
import { useEffect, useRef, useState } from 'preact/hooks';
import { invoke } from '../../commands';
import { PageFrame } from '../../components/PageFrame';
import { NotSavedNote, notSavedText } from '../../components/NotSavedNote';
import { PageHead } from '../../components/PageHead';
import { reportEntryDate, reportEntryName } from '../../lib/reportDocument';
import { useMountedTimers } from '../../lib/useMountedTimers';
import { CheckIcon, CrossIcon, NetworkIcon, SpinnerIcon, WarningIcon, type IconProps } from '../../look/icons';
import {
  finishBackgroundTask,
  notifyBackgroundTaskUpdate,
  onBackgroundTaskUpdate,
  registerBackgroundTask,
} from '../../stores/backgroundTasks';
import { saveReport } from '../../stores/reportStore';
import { loadCachedResult, resultCacheKey, saveCachedResult } from '../../stores/resultCache';
import {
  SECTIONS,
  STATUS_TILES,
  TONE_COLOURS,
  VALUE_CARDS,
  detectOutsideAddress,
  displayValue,
  queryErrorText,
  queryTarget,
  reportSummary,
  rowValue,
  statusTone,
  type OutsideAddress,
  type QualityRecord,
  type StatusTone,
} from './opticalModel';
import { buildOpticalReportHtml } from './opticalReport';
import './optical.css';

const TASK = 'optical';
const CACHE_KEY = resultCacheKey('optical');

type QueryState = 'idle' | 'loading' | 'done' | 'error';
type Detection = 'detecting' | 'done' | 'failed';

interface CachedOptical {
  state: QueryState;
  result: QualityRecord | null;
  errorMsg: string;
}

function cacheQuery(state: 'idle' | 'done', result: QualityRecord | null): void {
  saveCachedResult(CACHE_KEY, { state, result, errorMsg: '' } satisfies CachedOptical);
}

// The cached record as the page starts from it; a record in the state "error" is not used.
function restored(): { state: QueryState; result: QualityRecord | null } | undefined {
  const cached = loadCachedResult<CachedOptical>(CACHE_KEY);
  if (!cached || typeof cached !== 'object' || cached.state === 'error') return undefined;
  return { state: cached.state === 'loading' ? 'done' : cached.state, result: cached.result ?? null };
}

function fileReport(address: string, port: string, record: QualityRecord): void {
  const now = new Date();
  const id = `optical-${now.getTime()}`;
  saveReport(
    {
      id,
      name: reportEntryName('光网诊断', now),
      date: reportEntryDate(now),
      type: '光网诊断',
      status: '已完成',
      summary: reportSummary(address, record),
    },
    buildOpticalReportHtml({ address, port: port || undefined, record, now }),
  );
}

const TONE_ICONS: Record<StatusTone, ComponentType<IconProps> | undefined> = {
  good: CheckIcon,
  bad: CrossIcon,
  warn: WarningIcon,
  neutral: undefined,
};

function StatusTile({ label, value }: { label: string; value: string }) {
  const tone = statusTone(value);
  const colour = TONE_COLOURS[tone].page;
  const Icon = TONE_ICONS[tone];
  return (
    <div class="optical-status" data-tone={tone} style={{ borderColor: `${colour}33` }}>
      <span class="optical-status-label">{label}</span>
      <span class="optical-status-value" style={{ color: colour }}>
        {Icon && <Icon size={16} />}
        {value}
      </span>
    </div>
  );
}

export default function OpticalPage() {
  const initial = useRef(restored());
  const [state, setState] = useState<QueryState>(initial.current?.state ?? 'idle');
  const [result, setResult] = useState<QualityRecord | null>(initial.current?.result ?? null);
  const [error, setError] = useState('');
  const [detection, setDetection] = useState<Detection>('detecting');
  const [detected, setDetected] = useState<OutsideAddress | undefined>();
  const [manualIp, setManualIp] = useState('');
  const [manualPort, setManualPort] = useState('');
  const timers = useMountedTimers();
  const detectRun = useRef(0);

  const detect = () => {
    const run = ++detectRun.current;
    setDetection('detecting');
    setDetected(undefined);
    detectOutsideAddress().then(
      (address) => {
        if (!timers.mounted() || run !== detectRun.current) return;
        setDetected(address);
        setManualIp(address.ip);
        setManualPort(address.port);
        setDetection('done');
      },
      () => {
        if (timers.mounted() && run === detectRun.current) setDetection('failed');
      },
    );
  };

  useEffect(() => {
    detect();
    const stopListening = onBackgroundTaskUpdate(TASK, () => {
      const again = restored();
      if (!again || !timers.mounted()) return;
      setState(again.state);
      setResult(again.result);
      setError('');
    });
    return stopListening;
  }, []);

  const query = () => {
    if (state === 'loading') return;
    const target = queryTarget(detected, manualIp, manualPort, detection === 'failed');
    if (!target.ip) {
      setState('error');
      setError('请先探测或手动填写私网 IP');
      cacheQuery('idle', null);
      return;
    }
    setState('loading');
    setError('');
    setResult(null);
    registerBackgroundTask(TASK);
    invoke('get_optical_quality_result', { publicIp: target.ip, port: target.port })
      .then(
        (answer) => {
          const record: QualityRecord = typeof answer === 'object' && !Array.isArray(answer) ? answer : {};
          cacheQuery('done', record);
          if (timers.mounted()) {
            setResult(record);
            setState('done');
          }
          notifyBackgroundTaskUpdate(TASK);
          fileReport(target.ip, target.port, record);
        },
        (failure) => {
          cacheQuery('idle', null);
          if (!timers.mounted()) return;
          setError(queryErrorText(failure));
          setState('error');
        },
      )
      .finally(() => finishBackgroundTask(TASK));
  };

  return (
    <PageFrame title="光网诊断">
      <PageHead icon={NetworkIcon} accent="optical" title="光口诊断" subtitle="根据私网 IP 查询光口质态、链路和流量信息">
        <button type="button" class="page-action" disabled={state === 'loading'} onClick={query}>
          {state === 'loading' ? '诊断中...' : '开始诊断'}
        </button>
      </PageHead>

      <div class="optical-address">
        <section class="card optical-address-card">
          <div class="optical-address-head">
            <span>私网 IP</span>
            <button type="button" class="optical-link" disabled={detection === 'detecting'} onClick={detect}>
              重新探测
            </button>
          </div>
          <div class="optical-address-value">
            {detection === 'detecting' ? (
              <SpinnerIcon size={18} class="spin optical-spinner" />
            ) : detection === 'done' ? (
              detected?.ip
            ) : (
              <span class="optical-failed">探测失败</span>
            )}
          </div>
        </section>
        <section class="card optical-address-card">
          <div class="optical-address-head">
            <span>端口</span>
          </div>
          <div class="optical-address-value">{detection === 'done' && detected?.port ? detected.port : '-'}</div>
        </section>
      </div>

      {detection === 'failed' && (
        <section class="card optical-manual">
          <div class="optical-manual-text">
            <strong>出口地址探测失败</strong>
            <span>可手动填写私网 IP，端口可留空。</span>
          </div>
          <label>
            <span>私网 IP</span>
            <input name="manualIp" placeholder="请输入私网 IP" value={manualIp}
              onInput={(e) => setManualIp(e.currentTarget.value)} />
          </label>
          <label>
            <span>端口</span>
            <input name="manualPort" placeholder="可留空" value={manualPort}
              onInput={(e) => setManualPort(e.currentTarget.value)} />
          </label>
        </section>
      )}

      {error && <div class="optical-error">{error}</div>}

      {result ? (
        <>
          <NotSavedNote text={notSavedText(result.notSaved)} />
          <div class="optical-tiles">
            {STATUS_TILES.map(([label, field]) => (
              <StatusTile key={field} label={label} value={displayValue(result[field])} />
            ))}
          </div>
          <div class="optical-tiles">
            {VALUE_CARDS.map(([label, field]) => (
              <div key={field} class="optical-value-card">
                <span class="optical-value-label">{label}</span>
                <span class="optical-value">{displayValue(result[field])}</span>
                <span class="optical-value-key">{field}</span>
              </div>
            ))}
          </div>
          {SECTIONS.map((section) => (
            <section key={section.title} class="card optical-section">
              <h3>
                <i style={{ background: section.colour }} />
                {section.title}
              </h3>
              <dl>
                {section.rows.map((row) => {
                  const value = rowValue(result, row);
                  return (
                    <div key={row[0]} class="optical-row">
                      <dt>{row[0]}</dt>
                      <dd title={value}>{value}</dd>
                    </div>
                  );
                })}
              </dl>
            </section>
          ))}
        </>
      ) : (
        <section class="card optical-empty">点击“开始诊断”后，将拉取用户光口及宽带质态信息。</section>
      )}
    </PageFrame>
  );
}
