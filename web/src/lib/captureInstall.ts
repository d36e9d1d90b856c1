// The capture driver's check and "一键安装", shared by the pages that capture.
import { useEffect, useState } from 'preact/hooks';
import { invoke } from '../commands';
import { useMountedTimers } from './useMountedTimers';

export interface CaptureCheck {
  present: boolean;
  // Why capture is not possible and what to run, as the core says it; empty when present or unknown.
  cause: string;
}

// Whether capture is possible here and, when it is not, the cause, so that the banner names it without an
// installer click. A failed check counts as missing.
export async function checkCapture(): Promise<CaptureCheck> {
  const present = await invoke('check_npcap_installed', {}).catch(() => false);
  if (present) return { present: true, cause: '' };
  const cause = await invoke('get_capture_problem', {}).catch(() => null);
  return { present: false, cause: cause ?? '' };
}

// Asks the core to install the driver and says how that went. An empty message means capture is ready
// (installed now or already).
export async function installCaptureDriver(): Promise<string> {
  try {
    const answer = await invoke('install_npcap', {});
    if (answer === 'userCancelled') return '安装已取消。';
    if (typeof answer === 'object') return `安装失败：${answer.failed}`;
    return '';
  } catch (error) {
    return `安装出错：${String(error)}`;
  }
}

export interface CaptureInstall {
  // Checked and not possible: the page shows its banner with the cause and "一键安装".
  missing: boolean;
  // Why not and what to run, as the core says it (the banner's `.capture-cause` line); empty when unknown.
  cause: string;
  installing: boolean;
  // How the last install went; empty before one and when it made capture ready.
  message: string;
  install(): Promise<void>;
  // Checks again, as after a start the core refused for want of capture.
  recheck(): Promise<void>;
}

// The check when the page opens and the install button's handler; nothing is set once the page is gone.
export function useCaptureInstall(): CaptureInstall {
  const [check, setCheck] = useState<CaptureCheck | undefined>(undefined);
  const [installing, setInstalling] = useState(false);
  const [message, setMessage] = useState('');
  const timers = useMountedTimers();

  const recheck = () =>
    checkCapture().then((found) => {
      if (timers.mounted()) setCheck(found);
    });

  useEffect(() => {
    void recheck();
  }, []);

  const install = async () => {
    setInstalling(true);
    setMessage('');
    const said = await installCaptureDriver();
    if (!timers.mounted()) return;
    setMessage(said);
    setInstalling(false);
    await recheck();
  };

  return { missing: check?.present === false, cause: check?.cause ?? '', installing, message, install, recheck };
}
