// The four figures above the trend: total bitrate and active streams of those shown, status, history points.
import { h } from 'preact';
import type { LiveSnapshot, LiveStreamRow } from '../../../commands';
import { formatBitrateKbps } from '../../../lib/format';
import { captureStatusView, historyPointCount, totalBitrate, type HistoryMap } from '../liveModel';

export function FiguresSection({ snapshot, shown, history }: {
  snapshot: LiveSnapshot | undefined;
  shown: LiveStreamRow[];
  history: HistoryMap;
}) {
  const status = snapshot && captureStatusView(snapshot.captureStatus);
  return (
    <div class="live-figures">
      <div class="live-figure">
        <span>总码率</span>
        <strong>{snapshot ? formatBitrateKbps(totalBitrate(shown)) : '--'}</strong>
      </div>
      <div class="live-figure">
        <span>活跃流数</span>
        <strong>{snapshot ? String(shown.length) : '--'}</strong>
      </div>
      <div class="live-figure">
        <span>采集状态</span>
        <strong class={status ? `live-status ${status.tone}` : 'live-status'}>{status ? status.text : '--'}</strong>
      </div>
      <div class="live-figure">
        <span>历史点数</span>
        <strong>{historyPointCount(history)}</strong>
      </div>
    </div>
  );
}
