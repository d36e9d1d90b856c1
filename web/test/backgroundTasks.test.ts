import { afterEach, describe, expect, it, vi } from 'vitest';
import {
  finishBackgroundTask,
  isBackgroundTaskRunning,
  notifyBackgroundTaskUpdate,
  onBackgroundTaskUpdate,
  registerBackgroundTask,
} from '../src/stores/backgroundTasks';

afterEach(() => {
  for (const id of ['speed', 'latency', 'trace'] as const) finishBackgroundTask(id);
  vi.restoreAllMocks();
});

describe('background task registry', () => {
  it('runs the previous cleanup of an id before holding the new one', () => {
    const calls: string[] = [];
    registerBackgroundTask('speed', () => calls.push('first'));
    registerBackgroundTask('latency', () => calls.push('latency'));
    registerBackgroundTask('speed', () => calls.push('second'));
    expect(calls).toEqual(['first']);
    finishBackgroundTask('speed');
    expect(calls).toEqual(['first', 'second']);
    expect(isBackgroundTaskRunning('speed')).toBe(false);
    expect(isBackgroundTaskRunning('latency')).toBe(true);
  });

  it('marks a task running without a cleanup and finishes it', () => {
    registerBackgroundTask('trace');
    expect(isBackgroundTaskRunning('trace')).toBe(true);
    finishBackgroundTask('trace');
    expect(isBackgroundTaskRunning('trace')).toBe(false);
  });

  it('runs a cleanup once even when it finishes its own task again', () => {
    const cleanup = vi.fn(() => finishBackgroundTask('speed'));
    registerBackgroundTask('speed', cleanup);
    finishBackgroundTask('speed');
    finishBackgroundTask('speed');
    expect(cleanup).toHaveBeenCalledTimes(1);
  });

  it('holds the new cleanup when the previous one throws', () => {
    vi.spyOn(console, 'error').mockImplementation(() => {});
    registerBackgroundTask('speed', () => {
      throw new Error('already unsubscribed');
    });
    const next = vi.fn();
    registerBackgroundTask('speed', next);
    expect(isBackgroundTaskRunning('speed')).toBe(true);
    finishBackgroundTask('speed');
    expect(next).toHaveBeenCalledTimes(1);
  });

  it('tells only the listeners of the updated id, until they stop listening', () => {
    const speed = vi.fn();
    const latency = vi.fn();
    const stop = onBackgroundTaskUpdate('speed', speed);
    onBackgroundTaskUpdate('latency', latency);
    notifyBackgroundTaskUpdate('speed');
    stop();
    notifyBackgroundTaskUpdate('speed');
    expect(speed).toHaveBeenCalledTimes(1);
    expect(latency).not.toHaveBeenCalled();
  });

  it('sends the window event "bg-task-update" with the task id', () => {
    const seen: unknown[] = [];
    const listener = (event: Event) => seen.push((event as CustomEvent).detail);
    window.addEventListener('bg-task-update', listener);
    notifyBackgroundTaskUpdate('latency');
    window.removeEventListener('bg-task-update', listener);
    expect(seen).toEqual([{ taskId: 'latency' }]);
  });
});
