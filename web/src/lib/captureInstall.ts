// The capture driver's "一键安装", shared by the pages that capture: asks the core to install it and says
// how that went. An empty message means capture is ready (installed now or already).
import { invoke } from '../commands';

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
