// A path-based router small enough to read at a glance: the address path is the route.
import { useEffect, useState } from 'preact/hooks';

const listeners = new Set<() => void>();

function notify() {
  for (const listener of [...listeners]) listener();
}

globalThis.addEventListener?.('popstate', notify);

export function currentPath(): string {
  return globalThis.location?.pathname || '/';
}

export function navigate(path: string, options: { replace?: boolean } = {}): void {
  if (options.replace) history.replaceState(null, '', path);
  else if (path !== currentPath()) history.pushState(null, '', path);
  notify();
}

export function usePath(): string {
  const [path, setPath] = useState(currentPath);
  useEffect(() => {
    const listener = () => setPath(currentPath());
    listeners.add(listener);
    listener();
    return () => {
      listeners.delete(listener);
    };
  }, []);
  return path;
}
