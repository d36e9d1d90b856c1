// Watching a live-stream uplink: what to watch (platform presets, a port preset, custom hosts), on which
// capture device, then the polled snapshot of the streams with totals, trend lines and a table. With
// "后台运行" the polling goes on while other pages are shown; without it, leaving the page ends the capture.
import { h } from 'preact';
import { PageFrame } from '../../components/PageFrame';
import { PageHead } from '../../components/PageHead';
import { RunControls } from '../../components/RunControls';
import { RadioIcon } from '../../look/icons';
import { useLiveController } from './liveController';
import { REFRESH_INTERVALS, shownStreams } from './liveModel';
import { CaptureBanners } from './sections/CaptureBanners';
import { FiguresSection } from './sections/FiguresSection';
import { SetupSection } from './sections/SetupSection';
import { StreamsSection } from './sections/StreamsSection';
import { TrendSection } from './sections/TrendSection';
import './live.css';

export default function LivePage() {
  const { capture, targets, devices, run, view } = useLiveController();
  const { shown, hidden } = shownStreams(view.snapshot, view.showAll);

  return (
    <PageFrame title="直播诊断">
      <PageHead icon={RadioIcon} accent="live-head" title="直播流量监控" subtitle="实时抓包，分析码率、丢包、RTT 与抖动">
        <label class="live-interval">
          刷新间隔:
          <select value={String(run.interval)} disabled={run.capturing}
            onChange={(e) => run.setInterval(Number(e.currentTarget.value))}>
            {REFRESH_INTERVALS.map((s) => <option key={s} value={String(s)}>{`${s}s`}</option>)}
          </select>
        </label>
        <RunControls running={run.capturing} background={run.background} onBackgroundChange={run.setBackground}
          onStart={() => void run.start()} onStop={run.stop} startLabel="开始监控" stopLabel="停止监控" blocked={run.hint}
          buttonClass="live-start" />
      </PageHead>

      <CaptureBanners capture={capture} captureError={run.captureError} snapshot={view.snapshot}
        capturing={run.capturing} />

      <SetupSection targets={targets} devices={devices} capturing={run.capturing} callError={run.callError} />

      <FiguresSection snapshot={view.snapshot} shown={shown} history={view.history} />

      <TrendSection shown={shown} history={view.history} metric={view.metric} onMetric={view.setMetric} />

      <StreamsSection shown={shown} hidden={hidden} showAll={view.showAll} onShowAll={view.setShowAll}
        capturing={run.capturing} />
    </PageFrame>
  );
}
