// The streams shown, as a table, with the choice of showing every stream and what waits when there are none.
import { h } from 'preact';
import type { LiveStreamRow } from '../../../commands';
import { formatBitrateKbps, formatBytes, formatDurationShort, formatMs1, formatPercent2 } from '../../../lib/format';
import { streamKey } from '../liveModel';

function StreamTable({ rows }: { rows: LiveStreamRow[] }) {
  return (
    <div class="live-table-wrap">
      <table class="live-table">
        <thead>
          <tr>
            {['域名', 'IP:端口', 'IP归属区域', '进程名', '协议', '码率', '下行速率', '重传/丢包', '稳定性', 'RTT', '抖动', '时长', '包数',
              '累计上行', '累计下行'].map((head) => <th key={head}>{head}</th>)}
          </tr>
        </thead>
        <tbody>
          {rows.map((row) => {
            const loss = row.tcpRetransPct ?? row.udpLossPct;
            return (
              <tr key={streamKey(row)}>
                <td class="live-domain" title={row.domain ?? undefined}>{row.domain || '--'}</td>
                <td class="live-mono">{`${row.ip}:${row.port}`}</td>
                <td>{row.region ?? '查询中…'}</td>
                <td title={row.processName ?? undefined}>{row.processName || '--'}</td>
                <td><span class="live-protocol">{row.protocol}</span></td>
                <td class="live-num live-strong">{formatBitrateKbps(row.bitrateKbps)}</td>
                <td class="live-num">{formatBitrateKbps(row.downloadKbps)}</td>
                <td class={loss != null && loss > 1 ? 'live-num live-red' : 'live-num'}>{formatPercent2(loss)}</td>
                <td class={row.stabilityPct < 90 ? 'live-num live-orange' : 'live-num live-green'}>
                  {`${row.stabilityPct.toFixed(1)}%`}
                </td>
                <td class="live-num">{formatMs1(row.rttMs)}</td>
                <td class="live-num">{formatMs1(row.jitterMs)}</td>
                <td class="live-num">{formatDurationShort(row.durationSecs)}</td>
                <td class="live-num">{row.totalPackets.toLocaleString()}</td>
                <td class="live-num">{formatBytes(row.uploadBytes ?? row.totalBytes)}</td>
                <td class="live-num">{formatBytes(row.downloadBytes ?? 0)}</td>
              </tr>
            );
          })}
        </tbody>
      </table>
    </div>
  );
}

export function StreamsSection({ shown, hidden, showAll, onShowAll, capturing }: {
  shown: LiveStreamRow[];
  hidden: number;
  showAll: boolean;
  onShowAll(on: boolean): void;
  capturing: boolean;
}) {
  return (
    <section class="card live-streams">
      <div class="live-card-head">
        <h3>流详情</h3>
        <label class="live-show-all">
          <input type="checkbox" checked={showAll} onChange={(e) => onShowAll(e.currentTarget.checked)} />
          {hidden > 0 ? `显示所有流量 (${hidden})` : '显示所有流量'}
        </label>
      </div>
      {shown.length === 0 ? (
        <div class="live-empty">{capturing ? '暂无流量数据，等待抓取…' : '点击「开始监控」即可抓取 RTMP 流量。'}</div>
      ) : (
        <StreamTable rows={shown} />
      )}
    </section>
  );
}
