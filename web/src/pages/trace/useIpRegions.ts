// Region texts of addresses, asked of the core one after the other and again every 2 s for those it does
// not know yet, while the view shows them.
import { useEffect, useState } from 'preact/hooks';
import { invoke } from '../../commands';

export const REGION_RETRY_MS = 2000;

export function regionKey(addresses: readonly string[]): string {
  return [...new Set(addresses.filter((a) => a && a !== '*'))].sort().join('|');
}

export function useIpRegions(addresses: readonly string[]): Map<string, string> {
  const [regions, setRegions] = useState<Map<string, string>>(() => new Map());
  const key = regionKey(addresses);

  useEffect(() => {
    if (!key) return;
    let alive = true;
    let known = new Map<string, string>();
    setRegions((current) => {
      known = current;
      return current;
    });
    const pass = async () => {
      for (const address of key.split('|')) {
        if (!alive) return;
        if (known.has(address)) continue;
        let answer: unknown;
        try {
          answer = await invoke('get_ip_region', { ip: address });
        } catch {
          answer = undefined;
        }
        if (!alive) return;
        if (typeof answer === 'string' && answer) {
          known = new Map(known).set(address, answer);
          setRegions(known);
        }
      }
    };
    void pass();
    const timer = setInterval(() => void pass(), REGION_RETRY_MS);
    return () => {
      alive = false;
      clearInterval(timer);
    };
  }, [key]);

  return regions;
}
