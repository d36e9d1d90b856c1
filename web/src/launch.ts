// What every launch does before the interface is shown.
import { sweepResultCache } from './stores/resultCache';
import { forgetScene } from './stores/scene';

export function prepareLaunch(now = Date.now()): void {
  forgetScene();
  sweepResultCache(now);
}
