// The steps every page shares that starts a run in the core and follows its events: a run lives outside
// the page, so that one left running in the background keeps its listener, its cached record and files its
// report, and a generation number fences the events and the answers of a run that was replaced or stopped.
//
//   const runs = createRunController<Shown>({ task: 'speed', stopCore: () => invoke('stop_speed_test', {}) });
//
//   start:  const run = await runs.begin();     // the core's last run stopped, its listener and task ended
//           if (!run.current) return;                // another start or a stop came while the core stopped
//           if (!(await run.listen('speed_progress', onPayload))) return;  // a newer run or a stop came
//           ...invoke the start command; use its answer only while `run.current`; `run.end()` when over.
//           Inside a handler: runs.show(value) to the open page, runs.publish(key, record) to the cache.
//   stop:   runs.stop();       leave: runs.leave(background);       attach the page: runs.attach(show)
//   open:   runs.restore(key, read, isRunning, isFailed)   // a running record only while its task is
//           registered; a failed one never: its text was shown when it failed, not on every later visit
//   report: fileRunReport({ kind, label, summary, scene, html })
//
// The handler given to `listen` hears events only while its run is current. Listening registers the run
// as the page's background task; ending that task (leaving without "后台运行", a newer run) unfollows the
// run: its listener goes, unless `hearEndUnfollowed`, which keeps it until the run ends itself.
import { onEvent, type EventName, type Events } from '../commands';
import type { Unlisten } from '../bridge';
import {
  finishBackgroundTask,
  isBackgroundTaskRunning,
  notifyBackgroundTaskUpdate,
  registerBackgroundTask,
  type TaskId,
} from '../stores/backgroundTasks';
import { saveReport } from '../stores/reportStore';
import { loadCachedResult, removeCachedResult, saveCachedResult } from '../stores/resultCache';
import type { Scene } from '../stores/scene';
import { reportEntryDate, reportEntryName } from './reportDocument';

export interface RunOptions {
  task: TaskId;
  // Tells the core to end its run of this kind; a refusal is ignored. Left out where the core has none.
  stopCore?: () => Promise<unknown>;
  // Keep listening after the page stops following, so that the cached record still says how the run ended.
  hearEndUnfollowed?: boolean;
}

// Whether nothing newer (a run or a stop) came since: what is learnt after an await is used only then.
export interface Fence {
  readonly current: boolean;
}

export interface Run extends Fence {
  // False once the page was left without "后台运行": such a run shows nothing and files no report.
  readonly followed: boolean;
  // Listens to the event for this run and registers its task. False when the run was replaced meanwhile;
  // a failed subscription is logged and the run goes on without events.
  listen<E extends EventName>(event: E, handler: (payload: Events[E]) => void): Promise<boolean>;
  // The run is over: its listener goes and, while it is current, its task is finished.
  end(): void;
}

export interface RunController<V> {
  begin(): Promise<Run>;
  stop(): Fence;
  leave(background?: boolean): void;
  attach(show: ((value: V) => void) | undefined): void;
  show(value: V): void;
  publish(key: string, record: unknown): void;
  restore<T>(key: string, read: (value: unknown) => T | undefined, isRunning: (record: T) => boolean,
    isFailed?: (record: T) => boolean): T | undefined;
}

export function createRunController<V = never>({ task, stopCore, hearEndUnfollowed }: RunOptions): RunController<V> {
  let generation = 0;
  let releaseNewest: (() => void) | undefined;
  let view: ((value: V) => void) | undefined;

  const dropNewest = () => {
    releaseNewest?.();
    releaseNewest = undefined;
  };

  return {
    async begin() {
      // The run before is over from here on: what its command answers while the core stops it (its own
      // "cancelled") is no longer its to show.
      const mine = ++generation;
      finishBackgroundTask(task);
      dropNewest();
      await stopCore?.().catch(() => undefined);
      let unlisten: Unlisten | undefined;
      let followed = true;
      const release = () => {
        unlisten?.();
        unlisten = undefined;
      };
      if (mine === generation) releaseNewest = release;
      return {
        get current() {
          return mine === generation;
        },
        get followed() {
          return followed;
        },
        async listen<E extends EventName>(event: E, handler: (payload: Events[E]) => void) {
          let listening: Unlisten | undefined;
          try {
            listening = await onEvent(event, ({ payload }) => {
              if (mine === generation) handler(payload);
              else release();
            });
          } catch (error) {
            console.error(`${event} subscription failed`, error);
          }
          if (mine !== generation) {
            listening?.();
            return false;
          }
          unlisten = listening;
          registerBackgroundTask(task, () => {
            followed = false;
            if (!hearEndUnfollowed) release();
          });
          return true;
        },
        end() {
          release();
          if (mine === generation) finishBackgroundTask(task);
        },
      };
    },

    stop() {
      const mine = ++generation;
      dropNewest();
      finishBackgroundTask(task);
      void stopCore?.().catch(() => undefined);
      return {
        get current() {
          return mine === generation;
        },
      };
    },

    // A page left with "后台运行" leaves its run registered; otherwise the run is no longer followed.
    leave(background = false) {
      view = undefined;
      if (!background) finishBackgroundTask(task);
    },

    attach(show) {
      view = show;
    },

    show(value) {
      view?.(value);
    },

    // The record into the cache, and the word to an open page that follows it through the task.
    publish(key, record) {
      saveCachedResult(key, record);
      notifyBackgroundTaskUpdate(task);
    },

    restore(key, read, isRunning, isFailed) {
      const record = read(loadCachedResult(key));
      if (record !== undefined && ((isRunning(record) && !isBackgroundTaskRunning(task)) || isFailed?.(record))) {
        removeCachedResult(key);
        return undefined;
      }
      return record;
    },
  };
}

export interface RunReport {
  // The entry id's prefix.
  kind: string;
  // The report type the history lists, also the start of the entry's name.
  label: string;
  summary: string;
  scene?: Scene;
  html: (time: Date) => string;
}

// Files a finished run's document and its history entry, both stamped with one moment.
export function fileRunReport({ kind, label, summary, scene, html }: RunReport, time = new Date()): void {
  saveReport(
    {
      id: `${kind}-${time.getTime()}`,
      name: reportEntryName(label, time),
      date: reportEntryDate(time),
      type: label,
      status: '已完成',
      summary,
      ...(scene ? { scene } : {}),
    },
    html(time),
  );
}
