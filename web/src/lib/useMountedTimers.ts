// What a component needs to act on answers that arrive after it may have gone: whether it is still shown,
// and timers that go with it, so that nothing sets its state once it was taken off the page.
import { useEffect, useRef } from 'preact/hooks';

export interface MountedTimers {
  // False from the moment the component is unmounted; what arrives after an await is used only while true.
  mounted(): boolean;
  // Runs the action after `ms`, unless the component was unmounted or the returned call cancelled it.
  later(ms: number, action: () => void): () => void;
  // Runs the action every `ms` until the returned call stops it or the component is unmounted.
  every(ms: number, action: () => void): () => void;
}

interface Owned extends MountedTimers {
  unmount(): void;
}

const NOTHING = () => undefined;

function mountedTimers(): Owned {
  let shown = true;
  // How to clear each timer still running.
  const pending = new Set<() => void>();
  const held = (clear: () => void) => {
    pending.add(clear);
    return () => {
      if (pending.delete(clear)) clear();
    };
  };
  return {
    mounted: () => shown,
    later(ms, action) {
      if (!shown) return NOTHING;
      const timer = window.setTimeout(() => {
        pending.delete(clear);
        if (shown) action();
      }, ms);
      const clear = () => window.clearTimeout(timer);
      return held(clear);
    },
    every(ms, action) {
      if (!shown) return NOTHING;
      const timer = window.setInterval(() => {
        if (shown) action();
      }, ms);
      return held(() => window.clearInterval(timer));
    },
    unmount() {
      shown = false;
      for (const clear of pending) clear();
      pending.clear();
    },
  };
}

// One object for the component's whole life, so that callbacks made in any render may hold it.
export function useMountedTimers(): MountedTimers {
  const owned = useRef<Owned | undefined>(undefined);
  owned.current ??= mountedTimers();
  useEffect(() => {
    const timers = owned.current!;
    return () => timers.unmount();
  }, []);
  return owned.current;
}
