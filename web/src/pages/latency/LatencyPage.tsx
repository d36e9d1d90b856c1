import { h, Fragment, type FunctionComponent } from 'preact';
import { useEffect, useRef, useState } from 'preact/hooks';
import { NotSavedNote } from '../../components/NotSavedNote';
import { PageFrame } from '../../components/PageFrame';
import { TestPageHead } from '../../components/TestPageHead';
import { RttChart } from '../../components/charts/RttChart';
import { formatPositive2 } from '../../lib/format';
import { BoltIcon, GlobeIcon, PulseIcon, TimerIcon, WifiOffIcon, type IconProps } from '../../look/icons';
import { onBackgroundTaskUpdate } from '../../stores/backgroundTasks';
import { useScene } from '../../stores/scene';
import {
  LATENCY_TASK, attachLatencyView, cachedLatencyRecord, idleLatencyRecord, leaveLatencyPage, sitesFailureText,
  startLatencyTest, stopLatencyTest, type LatencyRunState, type LatencySiteState, type LatencyView,
} from './latencyRun';
import './latency.css';

const CHIPS: Record<string, [string, string]> = {
  done: ['完成', 'done'],
  testing: ['检测中', 'testing'],
  error: ['失败', 'error'],
  unmeasured: ['无法检测', 'unmeasured'],
};

function SummaryCard(props: { icon: FunctionComponent<IconProps>; label: string; value: string; color: string; unit?: string }) {
  const Icon = props.icon;
  return (
    <div class="value-card">
      <div class="value-card-icon" style={{ color: props.color, background: `${props.color}1A` }}>
        <Icon size={20} />
      </div>
      <div>
        <div class="value-card-label">{props.label}</div>
        <div class="value-card-value">
          {props.value}
          {props.unit && <span class="value-card-unit">{props.unit}</span>}
        </div>
      </div>
    </div>
  );
}

// Means over the finished sites that answered; "--" and 0 without any.
export function summaryValues(sites: readonly LatencySiteState[]) {
  const answered = sites.filter((s) => s.status === 'done' && s.avg_ms > 0);
  const mean = (pick: (s: LatencySiteState) => number) =>
    answered.length ? (answered.reduce((sum, s) => sum + pick(s), 0) / answered.length).toFixed(2) : '--';
  return { avg: mean((s) => s.avg_ms), jitter: mean((s) => s.jitter_ms), loss: mean((s) => s.packet_loss_pct), count: answered.length };
}

function SiteRow({ site, selected, onSelect }: { site: LatencySiteState; selected: boolean; onSelect: () => void }) {
  const [chip, tone] = CHIPS[site.status] ?? ['待检测', 'pending'];
  return (
    <button type="button" class={`site-row${selected ? ' selected' : ''}`} data-status={site.status} onClick={onSelect}>
      <div class="site-row-top">
        <span class="site-name" title={site.name}>{site.name}</span>
        <span class="site-url" title={site.url}>{site.url}</span>
        <span class={`site-chip ${tone}`}>{chip}</span>
      </div>
      {site.status === 'unmeasured' ? (
        <div class="site-row-values site-row-reason" title={site.error}>{site.error}</div>
      ) : (
        <div class="site-row-values">
          <span>{`平均 ${formatPositive2(site.avg_ms)} ms`}</span>
          <span>{`丢包 ${formatPositive2(site.packet_loss_pct)} %`}</span>
        </div>
      )}
    </button>
  );
}

const EMPTY: LatencyRunState = { testState: 'idle', siteStates: [], selectedSiteIdx: 0, requestCount: 1, timeoutSecs: 1 };

export default function LatencyPage() {
  const { scene } = useScene();
  const [record, setRecord] = useState<LatencyRunState>(() => cachedLatencyRecord(scene) ?? EMPTY);
  const [message, setMessage] = useState('');
  const [background, setBackground] = useState(true);
  const backgroundRef = useRef(background);
  backgroundRef.current = background;

  useEffect(() => {
    let open = true;
    setMessage('');
    const cached = cachedLatencyRecord(scene);
    if (cached) setRecord(cached);
    else {
      setRecord(EMPTY);
      void idleLatencyRecord(scene).then((idle) => open && setRecord((current) => (current === EMPTY ? idle : current)),
        (error: unknown) => open && setMessage(sitesFailureText(error)));
    }
    attachLatencyView((next: LatencyView) => {
      setRecord(next.record);
      if (next.message !== undefined) setMessage(next.message);
    });
    const stopListening = onBackgroundTaskUpdate(LATENCY_TASK, () => {
      const latest = cachedLatencyRecord(scene);
      if (latest) setRecord(latest);
    });
    return () => {
      open = false;
      stopListening();
      leaveLatencyPage(backgroundRef.current);
    };
  }, [scene]);

  const testing = record.testState === 'testing';
  const sites = record.siteStates;
  const selected = sites[record.selectedSiteIdx];
  const summary = summaryValues(sites);
  return (
    <PageFrame title="时延检测">
      <TestPageHead
        icon={TimerIcon}
        accent="var(--accent-latency)"
        title="时延检测"
        subtitle="网络时延测试，分析往返时间与抖动"
        testing={testing}
        stopLabel="停止显示"
        background={background}
        onBackgroundChange={setBackground}
        onStart={() => void startLatencyTest(scene)}
        onStop={() => void stopLatencyTest(scene)}
      />
      <div class="value-cards latency-summary">
        <SummaryCard icon={PulseIcon} label="平均时延" value={summary.avg} unit="ms" color="#2563EB" />
        <SummaryCard icon={BoltIcon} label="平均抖动" value={summary.jitter} unit="ms" color="#D97706" />
        <SummaryCard icon={WifiOffIcon} label="平均丢包" value={summary.loss} unit="%" color="#DC2626" />
        <SummaryCard icon={GlobeIcon} label="已完成站点" value={String(summary.count)} color="#059669" />
      </div>
      {message && <div class="test-message">{message}</div>}
      <NotSavedNote text={record.notSaved} />
      <div class="latency-grid">
        <section class="chart-card site-list-card">
          <div class="chart-card-head">
            <h2>站点列表</h2>
            <span>{`${sites.length} 个站点`}</span>
          </div>
          {sites.length === 0 ? (
            <div class="site-empty">暂无站点配置，请先到设置页配置。</div>
          ) : (
            <div class="site-list">
              {sites.map((site, i) => (
                <SiteRow key={i} site={site} selected={i === record.selectedSiteIdx}
                  onSelect={() => setRecord((current) => ({ ...current, selectedSiteIdx: i }))} />
              ))}
            </div>
          )}
        </section>
        <section class="chart-card rtt-card">
          <div class="chart-card-head">
            <h2>{selected ? `${selected.name} 时延曲线` : '时延曲线'}</h2>
          </div>
          {selected ? (
            <>
              <RttChart rtts={selected.rtts} requestCount={record.requestCount} live={testing}
                unmeasured={selected.status === 'unmeasured' ? selected.error : undefined} />
              <div class="rtt-tiles">
                {([
                  ['平均', selected.avg_ms, ' ms'],
                  ['最小', selected.min_ms, ' ms'],
                  ['最大', selected.max_ms, ' ms'],
                  ['抖动', selected.jitter_ms, ' ms'],
                  ['丢包', selected.packet_loss_pct, ' %'],
                ] as const).map(([label, value, unit]) => (
                  <div class="rtt-tile" key={label}>
                    <div class="rtt-tile-label">{label}</div>
                    {/* A site that could not be measured has no values, only the core's placeholders. */}
                    <div class="rtt-tile-value">{`${formatPositive2(selected.status === 'unmeasured' ? 0 : value)}${unit}`}</div>
                  </div>
                ))}
              </div>
            </>
          ) : (
            <div class="site-empty">未选择站点。</div>
          )}
        </section>
      </div>
    </PageFrame>
  );
}
