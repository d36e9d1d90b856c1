// What a component needs to act on answers that arrive after it may have gone: whether it is still shown,
// and timers that go with it, so that nothing sets its state once it was taken off the page.
import { useEffect, useRef } from 'preact/hooks';

export interface MountedTimers {
  // False from the moment the component is unmounted; what arrives after an await is used only while true.
  mounted(): boolean;
  // Runs the action after `ms`, unless the component was unmounted meanwhile.
  later(ms: number, action: () => void): void;
}

interface Owned extends MountedTimers {
  unmount(): void;
}

function mountedTimers(): Owned {
  let shown = true;
  const pending = new Set<number>();
  return {
    mounted: () => shown,
    later(ms, action) {
      if (!shown) return;
      const timer = window.setTimeout(() => {
        pending.delete(timer);
        if (shown) action();
      }, ms);
      pending.add(timer);
    },
    unmount() {
      shown = false;
      for (const timer of pending) window.clearTimeout(timer);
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
