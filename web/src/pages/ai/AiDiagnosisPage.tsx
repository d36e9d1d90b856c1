// The AI diagnosis page: the time window and "开始诊断", the progress line with its stage cards, the
// report, and the chat with the assistant about it. Model text is always placed as text.
import { h, type ComponentChildren, type ComponentType } from 'preact';
import { useEffect, useRef, useState } from 'preact/hooks';
import { PageFrame } from '../../components/PageFrame';
import { PageHead } from '../../components/PageHead';
import {
  AlertCircleIcon, BrainIcon, ChatIcon, CheckIcon, ChevronDownIcon, CircleCheckIcon, CrossIcon, DatabaseIcon,
  FileSearchIcon, PlayIcon, SpinnerIcon, WarningIcon, type IconProps,
} from '../../look/icons';
import { useScene } from '../../stores/scene';
import {
  HOUR_MS, PRESETS, STAGES, connectorState, customWindow, difficultyLabel, isLongWindow, lastWindow, list,
  matchingPreset, priorityKey, severityKey, stageState, summaryDigest, summaryTiles, toFieldText, windowText,
  PRIORITY_LABELS, SEVERITY_LABELS, type StoredFinding, type StoredRecommendation, type StoredReport, type StoredSummary,
  type StageKey, type StageState, type TimeWindow,
} from './aiModel';
import {
  CREDENTIAL_EXPIRED_TEXT, attachDiagnosisView, createSession, diagnosisState, reset, restoreSession, toggleChat,
  type DiagnosisState,
} from './aiDiagnosis';
import { ChatPanel } from './ChatPanel';
import { KeyRefresh } from './KeyRefresh';
import { useAiChat } from './useAiChat';
import './ai.css';

const STAGE_ICONS: Record<StageKey, ComponentType<IconProps>> = {
  summarizing: DatabaseIcon,
  analyzing: FileSearchIcon,
  completed: CircleCheckIcon,
};

function useAiDiagnosis(): DiagnosisState {
  const [state, setState] = useState(diagnosisState);
  useEffect(() => {
    attachDiagnosisView(setState);
    void restoreSession();
    return () => attachDiagnosisView(undefined);
  }, []);
  return state;
}

export function TimeRangePicker({ value, onChange }: { value: TimeWindow; onChange: (next: TimeWindow) => void }) {
  const [editing, setEditing] = useState(false);
  const [start, setStart] = useState('');
  const [end, setEnd] = useState('');
  const [limit, setLimit] = useState('');
  const preset = matchingPreset(value);
  const openEditor = () => {
    if (editing) {
      setEditing(false);
      return;
    }
    const shown = value ?? lastWindow(HOUR_MS);
    setStart(toFieldText(shown.startMs));
    setEnd(toFieldText(shown.endMs));
    setLimit(toFieldText(Date.now()));
    setEditing(true);
  };
  const confirmed = customWindow(start, end);
  return (
    <div class="ai-range">
      <div class="ai-range-buttons">
        {PRESETS.map((p) => (
          <button type="button" key={p.span} class={!editing && preset === p.span ? 'selected' : ''}
            onClick={() => {
              setEditing(false);
              onChange(lastWindow(p.span));
            }}>
            {p.label}
          </button>
        ))}
        <button type="button" class={editing || preset === undefined ? 'selected' : ''} onClick={openEditor}>
          自定义
        </button>
      </div>
      {editing && (
        <div class="ai-range-editor">
          <input type="datetime-local" aria-label="开始时间" value={start} max={limit} onInput={(e) => setStart(e.currentTarget.value)} />
          <span>至</span>
          <input type="datetime-local" aria-label="结束时间" value={end} max={limit} onInput={(e) => setEnd(e.currentTarget.value)} />
          <button type="button" class="ai-range-confirm" disabled={!confirmed}
            onClick={() => {
              if (!confirmed) return;
              onChange(confirmed);
              setEditing(false);
            }}>
            确定
          </button>
        </div>
      )}
      {!editing && preset === undefined && <div class="ai-range-text">{windowText(value)}</div>}
      {isLongWindow(value) && (
        <div class="ai-range-warning">
          <WarningIcon size={14} />
          超过72小时的数据精度较低，将使用聚合数据
        </div>
      )}
    </div>
  );
}

export function DiagnosisStepper({ states }: { states: StageState[] }) {
  return (
    <div class="ai-stepper">
      {STAGES.map((stage, i) => {
        const Icon = STAGE_ICONS[stage.key];
        const s = states[i];
        return [
          <div class={`ai-step ${s}`} key={stage.key} data-stage={stage.key}>
            <span class="ai-step-disc">
              {s === 'done' && <CheckIcon size={14} />}
              {s === 'active' && <SpinnerIcon size={14} class="spin" />}
              {s === 'failed' && <CrossIcon size={14} />}
              {s === 'pending' && <Icon size={13} />}
            </span>
            <span class="ai-step-label">{stage.label}</span>
          </div>,
          i < STAGES.length - 1 && <div class={`ai-step-connector ${connectorState(states, i)}`} key={`${stage.key}-line`} />,
        ];
      })}
    </div>
  );
}

function StageCard({ title, icon: Icon, state, children }: {
  title: string;
  icon: ComponentType<IconProps>;
  state: StageState;
  children?: ComponentChildren;
}) {
  return (
    <section class={`ai-stage-card ${state}`} data-card={title}>
      <div class="ai-stage-title">
        <Icon size={16} />
        <span>{title}</span>
        {state === 'done' && <CheckIcon size={14} class="ai-stage-check" />}
        {state === 'failed' && <CrossIcon size={14} class="ai-stage-check" />}
      </div>
      {children}
    </section>
  );
}

function Working({ text }: { text: string }) {
  return (
    <div class="ai-working">
      <SpinnerIcon size={14} class="spin" />
      {text}
    </div>
  );
}

function SummaryCard({ state, summary }: { state: StageState; summary: StoredSummary | null }) {
  const [open, setOpen] = useState(false);
  return (
    <StageCard title="数据汇总" icon={DatabaseIcon} state={state}>
      {state === 'active' && <Working text="正在汇总系统和网络数据…" />}
      {state === 'done' && summary && (
        <div class="ai-digest-row">
          <span class="ai-digest">{summaryDigest(summary)}</span>
          <button type="button" class={`ai-unfold${open ? ' open' : ''}`} aria-label="展开" onClick={() => setOpen(!open)}>
            <ChevronDownIcon size={16} />
          </button>
        </div>
      )}
      {state === 'done' && summary && open && (
        <div class="ai-tiles">
          {summaryTiles(summary).map(([label, value]) => (
            <div class="ai-tile" key={label}>
              <span>{label}</span>
              <b>{value}</b>
            </div>
          ))}
        </div>
      )}
    </StageCard>
  );
}

function ReportCard({ title, children }: { title: string; children?: ComponentChildren }) {
  return (
    <section class="card ai-report-card">
      <h3>{title}</h3>
      {children}
    </section>
  );
}

export function DiagnosisReportView({ report }: { report: StoredReport }) {
  const highlights = list<string>(report.highlights);
  const findings = list<StoredFinding>(report.findings);
  const recommendations = list<StoredRecommendation>(report.recommendations);
  return (
    <div class="ai-report">
      <ReportCard title="诊断摘要">
        <p class="ai-report-summary">{String(report.summary ?? '')}</p>
        {highlights.length > 0 && (
          <div class="ai-chips">
            {highlights.map((item, i) => <span class="ai-chip" key={i}>{String(item)}</span>)}
          </div>
        )}
      </ReportCard>
      {findings.length > 0 && (
        <ReportCard title="发现的问题">
          {findings.map((f, i) => {
            const severity = severityKey(f.severity);
            const evidence = list<string>(f.evidence);
            return (
              <div class="ai-finding" key={i}>
                <div class="ai-item-head">
                  <i class={`ai-dot ${severity}`} />
                  <b>{String(f.title ?? '')}</b>
                  <span class={`ai-badge severity-${severity}`}>{SEVERITY_LABELS[severity]}</span>
                </div>
                <p>{String(f.description ?? '')}</p>
                {evidence.length > 0 && <ul>{evidence.map((e, j) => <li key={j}>{String(e)}</li>)}</ul>}
                {f.impact && <p class="ai-impact">{`影响：${f.impact}`}</p>}
              </div>
            );
          })}
        </ReportCard>
      )}
      {recommendations.length > 0 && (
        <ReportCard title="修复建议">
          {recommendations.map((r, i) => {
            const priority = priorityKey(r.priority);
            return (
              <div class="ai-recommendation" key={i}>
                <div class="ai-item-head">
                  <span class={`ai-badge priority-${priority}`}>{PRIORITY_LABELS[priority]}</span>
                  <b>{String(r.title ?? '')}</b>
                  <span class="ai-difficulty">{`难度：${difficultyLabel(r.difficulty)}`}</span>
                </div>
                <p>{String(r.description ?? '')}</p>
              </div>
            );
          })}
        </ReportCard>
      )}
    </div>
  );
}

function ChatEntry({ enabled }: { enabled: boolean }) {
  const [hint, setHint] = useState(false);
  const timer = useRef<ReturnType<typeof setTimeout> | undefined>(undefined);
  useEffect(() => () => clearTimeout(timer.current), []);
  return (
    <div class="ai-chat-entry">
      {hint && <div class="ai-chat-hint">请先完成一次诊断</div>}
      <button type="button" class={enabled ? 'enabled' : ''} aria-label="AI 对话"
        onClick={() => {
          if (enabled) {
            toggleChat();
            return;
          }
          clearTimeout(timer.current);
          setHint(true);
          timer.current = setTimeout(() => setHint(false), 2500);
        }}>
        <ChatIcon size={22} />
      </button>
    </div>
  );
}

function ProgressView({ state }: { state: DiagnosisState }) {
  const states = STAGES.map((s) => stageState(s.key, state.status, state.failedStage));
  const [summaryState, analysisState] = states;
  const reportRef = useRef<HTMLDivElement>(null);
  const showReport = state.status === 'completed' && state.report !== null;
  useEffect(() => {
    if (!showReport) return;
    const timer = setTimeout(() => reportRef.current?.scrollIntoView?.({ behavior: 'smooth', block: 'start' }), 300);
    return () => clearTimeout(timer);
  }, [showReport]);
  return (
    <div class="ai-progress">
      <section class="card ai-progress-card">
        <div class="ai-progress-head">
          <h3>AI 智能诊断</h3>
          <button type="button" class="ai-link" onClick={reset}>新建诊断</button>
        </div>
        <DiagnosisStepper states={states} />
      </section>
      {summaryState !== 'pending' && <SummaryCard state={summaryState} summary={state.summary} />}
      {analysisState !== 'pending' && (
        <StageCard title="AI 分析" icon={FileSearchIcon} state={analysisState}>
          {analysisState === 'active' && <Working text="AI 正在分析数据,生成诊断报告…" />}
          {analysisState === 'done' && <div class="ai-stage-text">分析完成</div>}
        </StageCard>
      )}
      {showReport && (
        <div ref={reportRef}>
          <DiagnosisReportView report={state.report!} />
        </div>
      )}
      {state.status === 'failed' && (
        <section class="ai-failure" role="alert">
          <AlertCircleIcon size={20} />
          <div>
            <b>诊断失败</b>
            {state.error && <p>{state.error}</p>}
            {state.error === CREDENTIAL_EXPIRED_TEXT && <KeyRefresh />}
          </div>
          <button type="button" onClick={reset}>重新开始</button>
        </section>
      )}
    </div>
  );
}

export default function AiDiagnosisPage() {
  const { scene } = useScene();
  const state = useAiDiagnosis();
  const [range, setRange] = useState<TimeWindow>(() => lastWindow(HOUR_MS));
  const chat = useAiChat(state.currentSession?.id ?? null);
  return (
    <PageFrame title="AI 智能诊断">
      <PageHead icon={ChatIcon} accent="ai" title="AI 智能诊断" subtitle="基于大模型的网络智能分析，自动识别问题并给出优化建议" />
      {state.status === null ? (
        <section class="card ai-start">
          <div class="ai-start-title">
            <BrainIcon size={18} />
            <h3>配置诊断</h3>
          </div>
          <div class="ai-caption">数据时间范围</div>
          <TimeRangePicker value={range} onChange={setRange} />
          <button type="button" class="ai-start-button" disabled={state.starting} onClick={() => void createSession(scene, range)}>
            <PlayIcon size={16} />
            开始诊断
          </button>
        </section>
      ) : (
        <ProgressView state={state} />
      )}
      {state.isChatOpen ? (
        <ChatPanel messages={chat.messages} isStreaming={chat.isStreaming} isEnabled={state.isChatEnabled}
          onSend={chat.sendMessage} onClose={toggleChat} />
      ) : (
        <ChatEntry enabled={state.isChatEnabled} />
      )}
    </PageFrame>
  );
}
