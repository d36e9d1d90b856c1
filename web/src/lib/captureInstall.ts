// The capture driver's check and "一键安装", shared by the pages that capture.
import { invoke } from '../commands';

// The core's code for a capture started where capture is not possible.
export const CAPTURE_NOT_INSTALLED = 'npcap_not_installed';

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
    if (answer && typeof answer === 'object' && 'failed' in answer)
      return `安装失败：${String((answer as { failed: unknown }).failed)}`;
    return '';
  } catch (error) {
    return `安装出错：${String(error)}`;
  }
}
