// What stands above the cards: capture missing with its installer, the capture's error, its own losses and,
// while it runs, the core's line when the history does not keep its snapshots.
import { Fragment, h } from 'preact';
import type { LiveSnapshot } from '../../../commands';
import { NotSavedNote } from '../../../components/NotSavedNote';
import type { CaptureInstall } from '../../../lib/captureInstall';
import { captureDropLine } from '../liveModel';

export function CaptureBanners({ capture, captureError, snapshot, capturing }: {
  capture: CaptureInstall;
  captureError: string;
  snapshot: LiveSnapshot | undefined;
  capturing: boolean;
}) {
  const drops = captureDropLine(snapshot);
  return (
    <>
      {capture.missing && (
        <section class="live-banner live-npcap">
          <div>
            <strong>未检测到 Npcap</strong>
            <p>pcap 抓包需要 Npcap 驱动支持，请先安装。</p>
            {capture.cause && <p class="capture-cause">{capture.cause}</p>}
            {capture.message && <p class="live-red">{capture.message}</p>}
          </div>
          <button type="button" class="page-action" disabled={capture.installing} onClick={() => void capture.install()}>
            {capture.installing ? '安装中…' : '一键安装'}
          </button>
        </section>
      )}

      {captureError && <section class="live-banner live-error">{`捕获异常：${captureError}`}</section>}
      {drops && <section class="live-banner live-drops">{drops}</section>}
      {capturing && <NotSavedNote text={snapshot?.notSaved} />}
    </>
  );
}
