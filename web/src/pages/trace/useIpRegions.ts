// Region texts of addresses, asked of the core one after the other and again every 2 s for those it does
// not know yet, while the view shows them.
import { useEffect, useRef, useState } from 'preact/hooks';
import { invoke } from '../../commands';
import { useMountedTimers } from '../../lib/useMountedTimers';

export const REGION_RETRY_MS = 2000;

export function regionKey(addresses: readonly string[]): string {
  return [...new Set(addresses.filter((a) => a && a !== '*'))].sort().join('|');
}

export function useIpRegions(addresses: readonly string[]): Map<string, string> {
  const [regions, setRegions] = useState<Map<string, string>>(() => new Map());
  const key = regionKey(addresses);
  const timers = useMountedTimers();
  // A pass that started for other addresses stops where it is.
  const passes = useRef(0);

  useEffect(() => {
    const mine = ++passes.current;
    if (!key) return;
    const still = () => timers.mounted() && passes.current === mine;
    let known = new Map<string, string>();
    setRegions((current) => {
      known = current;
      return current;
    });
    const pass = async () => {
      for (const address of key.split('|')) {
        if (!still()) return;
        if (known.has(address)) continue;
        let answer: unknown;
        try {
          answer = await invoke('get_ip_region', { ip: address });
        } catch {
          answer = undefined;
        }
        if (!still()) return;
        if (typeof answer === 'string' && answer) {
          known = new Map(known).set(address, answer);
          setRegions(known);
        }
      }
    };
    void pass();
    return timers.every(REGION_RETRY_MS, () => void pass());
  }, [key]);

  return regions;
}
