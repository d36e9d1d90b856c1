// One AI diagnosis as the page drives it: credential checks, session, data summary, plan and analysis,
// each awaited in turn. The run lives here rather than in the page, so that it goes on while other pages
// are shown and the page finds it again when it comes back; a run counter fences every answer of a run
// that "新建诊断" abandoned.
import { invoke, type AiSession, type AiSessionDetail } from '../../commands';
import { createRunController, type Fence } from '../../lib/runController';
import { getValidAiToken, watchKeyRefusal } from '../../stores/aiCredentials';
import type { Scene } from '../../stores/scene';
import { readText, removeKey, writeText } from '../../stores/storage';
import { type SessionStatus, type StageKey, type StoredReport, type StoredSummary, type TimeWindow } from './aiModel';
import { CREDENTIAL_EXPIRED_TEXT, serviceFailureText } from './aiFailure';
import { saveAiReportToHistory } from './aiReport';

export { CREDENTIAL_EXPIRED_TEXT };
export const CURRENT_SESSION_KEY = 'ai_current_session_id';

export interface DiagnosisState {
  currentSession: AiSession | null;
  status: SessionStatus | null;
  summary: StoredSummary | null;
  report: StoredReport | null;
  isChatOpen: boolean;
  isChatEnabled: boolean;
  error: string | null;
  // The stage a failed run had reached, drawn in red.
  failedStage?: StageKey;
  // The credential checks and `ai_create_session` are under way: "开始诊断" is not taken again.
  starting: boolean;
}

export const initialDiagnosis = (): DiagnosisState => ({
  currentSession: null, status: null, summary: null, report: null, isChatOpen: false, isChatEnabled: false,
  error: null, starting: false,
});

// A stored JSON text as an object: an empty one is null, one that does not parse (or is no object) throws.
function parseStored<T>(value: unknown): T | null {
  if (value === null || value === undefined || value === '') return null;
  const parsed: unknown = JSON.parse(String(value));
  if (parsed === null) return null;
  if (typeof parsed !== 'object' || Array.isArray(parsed)) throw new Error('not an object');
  return parsed as T;
}

// A diagnosis is never a background task of its own: the page follows its run whenever it is open. A new
// run, "新建诊断" and a page left with no run to follow stop the core's diagnosis, which would otherwise
// go on asking the model for an answer nobody reads.
const runs = createRunController<DiagnosisState>({ task: 'ai', stopCore: () => invoke('ai_stop_diagnosis', {}) });
let state = initialDiagnosis();
// The run that is still sending its commands, with the session it created.
let active: { run: Fence; sessionId?: string } | undefined;
let pageOpen = false;

export const diagnosisState = () => state;

function publish(next: DiagnosisState) {
  state = next;
  runs.show(state);
}

function fail(run: Fence, error: unknown, stage: StageKey, keyRefused: (error: unknown) => boolean) {
  if (!run.current) return;
  keyRefused(error);
  publish({ ...state, status: 'failed', error: serviceFailureText(error), failedStage: stage, starting: false });
}

function completed(session: AiSession, summary: StoredSummary | null, report: StoredReport) {
  publish({
    ...initialDiagnosis(), currentSession: { ...session, status: 'completed' }, status: 'completed', summary, report,
    isChatEnabled: true,
  });
  // While the page is away nothing is filed: its restore files the report when it comes back.
  if (pageOpen) saveAiReportToHistory(state.currentSession!, report, summary);
}

export async function createSession(scene: Scene, range: TimeWindow): Promise<void> {
  if (state.starting) return;
  publish({ ...state, error: null, starting: true });
  const run = await runs.begin();
  active = { run };
  let stage: StageKey = 'summarizing';
  // Watched anew before each step that asks the service.
  let keyRefused = watchKeyRefusal();
  try {
    const credential = await getValidAiToken();
    if (!run.current) return;
    if (!credential) throw CREDENTIAL_EXPIRED_TEXT;
    const configured = await invoke('ai_is_configured', {});
    if (!run.current) return;
    if (!configured) throw CREDENTIAL_EXPIRED_TEXT;
    const created = await invoke('ai_create_session', {
      request: { probePolicy: 'none', scene, timeRangeStartMs: range.startMs, timeRangeEndMs: range.endMs },
    });
    if (!run.current) return;
    active = { run, sessionId: created.sessionId };
    const session: AiSession = {
      id: created.sessionId, probePolicy: 'none', status: created.status, scene, timeRangeStartMs: null,
      timeRangeEndMs: null, summaryJson: null, planJson: null, reportJson: null, errorMessage: null,
      totalTokensUsed: 0, createdAt: Date.now(), completedAt: null,
    };
    publish({ ...initialDiagnosis(), status: created.status, currentSession: session });
    writeText(CURRENT_SESSION_KEY, session.id, 'session');

    const summary = await invoke('ai_build_summary', { sessionId: session.id, startMs: range.startMs, endMs: range.endMs });
    if (!run.current) return;
    stage = 'analyzing';
    publish({ ...state, summary, status: 'planning' });

    // The page always asks for observation only, so the plan has no tasks; were there any, the analysis
    // still reads the history alone, as the page never runs skills.
    keyRefused = watchKeyRefusal();
    await invoke('ai_generate_plan', { sessionId: session.id });
    if (!run.current) return;
    publish({ ...state, status: 'analyzing' });
    keyRefused = watchKeyRefusal();
    const report = await invoke('ai_analyze', { sessionId: session.id });
    if (!run.current) return;
    completed(session, summary, report);
  } catch (error) {
    fail(run, error, stage, keyRefused);
  } finally {
    if (active?.run === run) active = undefined;
    run.end();
  }
}

export function toggleChat(): void {
  publish({ ...state, isChatOpen: !state.isChatOpen });
}

export function reset(): void {
  runs.stop();
  active = undefined;
  removeKey(CURRENT_SESSION_KEY, 'session');
  publish(initialDiagnosis());
}

// The remembered session on opening the page: a run still under way for it is shown as it goes; a
// completed one is shown and filed again; anything else is forgotten.
export async function restoreSession(): Promise<void> {
  const id = readText(CURRENT_SESSION_KEY, 'session');
  if (active && (active.sessionId === undefined || active.sessionId === id)) {
    runs.show(state);
    return;
  }
  const forget = () => {
    removeKey(CURRENT_SESSION_KEY, 'session');
    publish(initialDiagnosis());
  };
  if (!id) {
    publish(initialDiagnosis());
    return;
  }
  // A restore is fenced like a run: "开始诊断" or "新建诊断" meanwhile outdates its answer.
  const run = await runs.begin();
  let answer: AiSessionDetail;
  try {
    answer = await invoke('ai_get_session', { sessionId: id });
  } catch {
    if (run.current) forget();
    return;
  }
  if (!run.current) return;
  const session = answer?.session;
  if (!session || session.status !== 'completed') return forget();
  let summary: StoredSummary | null;
  let report: StoredReport | null;
  try {
    summary = parseStored<StoredSummary>(session.summaryJson);
    parseStored(session.planJson);
    report = parseStored<StoredReport>(session.reportJson);
  } catch {
    return forget();
  }
  publish({ ...initialDiagnosis(), currentSession: session, status: 'completed', summary, report, isChatEnabled: true });
  if (report) saveAiReportToHistory(session, report, summary);
}

// The open page's display; undefined when the page goes.
export function attachDiagnosisView(show: ((next: DiagnosisState) => void) | undefined): void {
  pageOpen = show !== undefined;
  runs.attach(show);
  if (!show && !active) runs.stop();
}
