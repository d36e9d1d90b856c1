// Tests that keep running after their page is left: one cleanup per task id, so that at most one
// subscription of a kind stays alive, and a window event that tells an open page to reload its record.

export type TaskId = 'speed' | 'latency' | 'resource' | 'live' | 'trace' | 'probe' | 'optical' | 'ai';
export type Cleanup = (() => void) | undefined;

export const BACKGROUND_TASK_EVENT = 'bg-task-update';

const tasks = new Map<string, Cleanup>();

function runCleanup(id: string, cleanup: Cleanup) {
  try {
    cleanup?.();
  } catch (error) {
    console.error(`cleanup of background task ${id} failed`, error);
  }
}

export function registerBackgroundTask(id: TaskId, cleanup?: Cleanup): void {
  if (tasks.has(id)) {
    const previous = tasks.get(id);
    tasks.delete(id);
    runCleanup(id, previous);
  }
  tasks.set(id, cleanup);
}

export function isBackgroundTaskRunning(id: TaskId): boolean {
  return tasks.has(id);
}

// Forgets the id before its cleanup runs, so a cleanup that finishes the task again does nothing twice.
export function finishBackgroundTask(id: TaskId): void {
  if (!tasks.has(id)) return;
  const cleanup = tasks.get(id);
  tasks.delete(id);
  runCleanup(id, cleanup);
}

export function notifyBackgroundTaskUpdate(id: TaskId): void {
  window.dispatchEvent(new CustomEvent(BACKGROUND_TASK_EVENT, { detail: { taskId: id } }));
}

export function onBackgroundTaskUpdate(id: TaskId, handler: () => void): () => void {
  const listener = (event: Event) => {
    if ((event as CustomEvent<{ taskId?: unknown }>).detail?.taskId === id) handler();
  };
  window.addEventListener(BACKGROUND_TASK_EVENT, listener);
  return () => window.removeEventListener(BACKGROUND_TASK_EVENT, listener);
}
