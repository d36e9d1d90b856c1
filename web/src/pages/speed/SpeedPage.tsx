import { h, Fragment } from 'preact';
import { useEffect, useRef, useState } from 'preact/hooks';
import { PageFrame } from '../../components/PageFrame';
import { TestPageHead } from '../../components/TestPageHead';
import { NotSavedNote } from '../../components/NotSavedNote';
import { SpeedCurveChart, type SpeedPoint } from '../../components/charts/SpeedCurveChart';
import { ArrowDownIcon, ArrowUpIcon, UpDownIcon } from '../../look/icons';
import { onBackgroundTaskUpdate } from '../../stores/backgroundTasks';
import { useScene } from '../../stores/scene';
import {
  SPEED_TASK, attachSpeedView, leaveSpeedPage, openingSpeedRecord, speedCacheKey, startSpeedTest, stopSpeedTest,
  toSpeedRecord, type SpeedRunState,
} from './speedRun';
import { loadCachedResult } from '../../stores/resultCache';

const PHASE_TEXTS: Record<string, string> = { warmup: '预热中...', download: '下行测速中...', upload: '上行测速中...' };

const rateText = (mbps: number) => (mbps > 0 ? mbps.toFixed(1) : '--');

function RateCard({ label, value, color, down }: { label: string; value: number; color: string; down: boolean }) {
  const Icon = down ? ArrowDownIcon : ArrowUpIcon;
  return (
    <div class="value-card">
      <div class="value-card-icon" style={{ color, background: `${color}1A` }}>
        <Icon size={20} />
      </div>
      <div>
        <div class="value-card-label">{label}</div>
        <div class="value-card-value">
          {rateText(value)}
          <span class="value-card-unit">Mbps</span>
        </div>
      </div>
    </div>
  );
}

function CurveCard(props: { title: string; legend: string; rate: number; data: SpeedPoint[]; color: string; live: boolean; id: string }) {
  return (
    <section class="chart-card" data-chart={props.id}>
      <div class="chart-card-head">
        <h2>{props.title}</h2>
        <span>{`当前: ${rateText(props.rate)} Mbps`}</span>
      </div>
      <SpeedCurveChart data={props.data} color={props.color} live={props.live} />
      <div class="chart-legend">
        <i style={{ background: props.color }} />
        {props.legend}
      </div>
    </section>
  );
}

export default function SpeedPage() {
  const { scene } = useScene();
  const [record, setRecord] = useState<SpeedRunState>(() => openingSpeedRecord(scene));
  const [background, setBackground] = useState(true);
  const backgroundRef = useRef(background);
  backgroundRef.current = background;

  useEffect(() => {
    setRecord(openingSpeedRecord(scene));
    attachSpeedView(setRecord);
    const stopListening = onBackgroundTaskUpdate(SPEED_TASK, () => {
      const cached = toSpeedRecord(loadCachedResult(speedCacheKey(scene)));
      if (cached) setRecord(cached);
    });
    return () => {
      stopListening();
      leaveSpeedPage(backgroundRef.current);
    };
  }, [scene]);

  const testing = record.state === 'testing';
  const phaseText = testing ? PHASE_TEXTS[record.phase] : undefined;
  const percent = Math.round(Math.min(Math.max(record.progress, 0), 1) * 100);
  return (
    <PageFrame title="速率检测">
      <TestPageHead
        icon={UpDownIcon}
        accent="var(--accent-speed)"
        title="速率检测"
        subtitle={<>下行上行速率测试，实时显示速率波动{phaseText && ` · ${phaseText}`}</>}
        testing={testing}
        stopLabel="停止"
        background={background}
        onBackgroundChange={setBackground}
        onStart={() => void startSpeedTest(scene)}
        onStop={() => stopSpeedTest(scene)}
      >
        {testing && (
          <div class="test-progress">
            <div class="test-progress-track">
              <div class="test-progress-fill" style={{ width: `${percent}%` }} />
            </div>
            <span>{`${percent}%`}</span>
          </div>
        )}
      </TestPageHead>
      <div class="value-cards" style={{ gridTemplateColumns: 'repeat(2, minmax(0, 1fr))' }}>
        <RateCard label="下行速率" value={record.result.download_mbps} color="#22C55E" down />
        <RateCard label="上行速率" value={record.result.upload_mbps} color="#3B82F6" down={false} />
      </div>
      {record.error && <div class="test-message">{record.error}</div>}
      <NotSavedNote text={record.notSaved} />
      <CurveCard id="download" title="下行速率曲线" legend="下行速率" rate={record.result.download_mbps}
        data={record.downloadData} color="#2563EB" live={testing && record.phase === 'download'} />
      <CurveCard id="upload" title="上行速率曲线" legend="上行速率" rate={record.result.upload_mbps}
        data={testing && record.phase === 'download' ? [] : record.uploadData} color="#10B981"
        live={testing && record.phase === 'upload'} />
    </PageFrame>
  );
}
