// The overview after the scene choice: the health check, the PC's device information, one card per
// module page and a status line of the network connection.
import { h, Fragment, type ComponentType } from 'preact';
import { useEffect, useRef, useState } from 'preact/hooks';
import { invoke, type ActiveNetworkInfo, type HealthCheckResult } from '../../commands';
import { SideNav } from '../../components/SideNav';
import { shownFailure } from '../../lib/failureText';
import { navigate } from '../../lib/router';
import { useMountedTimers } from '../../lib/useMountedTimers';
import {
  ChevronRightIcon,
  CpuIcon,
  DocumentIcon,
  MonitorIcon,
  NetworkIcon,
  RadioIcon,
  RefreshIcon,
  RouteIcon,
  ShieldIcon,
  SparklesIcon,
  SpinnerIcon,
  TimerIcon,
  UpDownIcon,
  type IconProps,
} from '../../look/icons';
import { useScene } from '../../stores/scene';
import { readJson, removeKey, writeJson } from '../../stores/storage';
import {
  HEALTH_CHECK_KEY,
  HEALTH_FAILED_TEXT,
  NETWORK_POLL_MS,
  NOT_AVAILABLE,
  SCORE_STEPS,
  SCORE_STEP_MS,
  UNKNOWN_INTERFACE,
  animatedScore,
  healthGrade,
  interfaceLabel,
  isComplete,
  keepPcInfo,
  readLatencySiteHosts,
  readPcInfo,
  signalBarsQuality,
  signalLevel,
  statusText,
  type PcInfoSnapshot,
} from './homeModel';
import '../../components/frame.css';
import './home.css';

interface ModuleCard {
  title: string;
  description: string;
  path: string;
  icon: ComponentType<IconProps>;
  accent: string;
  liveOnly?: boolean;
}

const MODULE_CARDS: ModuleCard[] = [
  { title: '速率测试', description: '上下行带宽测速', path: '/speed', icon: UpDownIcon, accent: 'speed' },
  { title: '时延抖动', description: '延迟与抖动分析', path: '/latency', icon: TimerIcon, accent: 'latency' },
  { title: '资源监控', description: 'CPU、内存、磁盘、网络', path: '/resource', icon: CpuIcon, accent: 'resource' },
  { title: '光网诊断', description: 'PON口、光衰、光猫状态', path: '/optical', icon: NetworkIcon, accent: 'optical' },
  { title: '路由追踪', description: '五元组路由跟踪', path: '/trace', icon: RouteIcon, accent: 'trace' },
  { title: '直播诊断', description: '码率、DNS、IPv6、信号', path: '/live', icon: RadioIcon, accent: 'live', liveOnly: true },
  { title: 'AI 故障分析', description: '大模型与规则协同诊断', path: '/ai', icon: SparklesIcon, accent: 'ai' },
  { title: '生成报告', description: '一键导出诊断报告', path: '/report', icon: DocumentIcon, accent: 'report' },
];

type CheckState = 'idle' | 'checking' | 'done' | 'failed';

function readHealthResult(): HealthCheckResult | undefined {
  const stored = readJson(HEALTH_CHECK_KEY, 'session') as Partial<HealthCheckResult> | undefined;
  return stored && typeof stored === 'object' && typeof stored.totalScore === 'number'
    ? (stored as HealthCheckResult)
    : undefined;
}

// The device information: asked once per session until every value arrived.
function usePcInfo(): [PcInfoSnapshot, (part: Partial<PcInfoSnapshot>) => void] {
  const current = useRef<PcInfoSnapshot>(readPcInfo());
  const [snapshot, setSnapshot] = useState(current.current);
  const timers = useMountedTimers();
  const merge = (part: Partial<PcInfoSnapshot>) => {
    current.current = { ...current.current, ...part };
    keepPcInfo(current.current);
    if (timers.mounted()) setSnapshot(current.current);
  };
  useEffect(() => {
    if (!isComplete(current.current)) {
      invoke('get_pc_os', {}).then((os) => merge({ os }), () => merge({ os: NOT_AVAILABLE }));
      invoke('get_pc_cpu_memory', {}).then(
        ([cpu, memory]) => merge({ cpu, memory }),
        () => merge({ cpu: NOT_AVAILABLE, memory: NOT_AVAILABLE }),
      );
      invoke('get_pc_public_ip', {}).then((ip) => merge({ ip_address: ip }), () => merge({ ip_address: NOT_AVAILABLE }));
      invoke('get_pc_dns', {}).then((dns) => merge({ dns_server: dns }), () => merge({ dns_server: NOT_AVAILABLE }));
    }
  }, []);
  return [snapshot, merge];
}

// Asks for the active network now and every 3 s while the page is shown. A tick that finds the previous
// question unanswered is skipped, so a slow core never has more than one of them to answer.
function useNetworkPoll(onInterface: (label: string) => void): ActiveNetworkInfo | null {
  const [network, setNetwork] = useState<ActiveNetworkInfo | null>(null);
  const timers = useMountedTimers();
  useEffect(() => {
    let asking = false;
    const poll = () => {
      if (asking) return;
      asking = true;
      invoke('get_active_network_info', {}).then(
        (info) => {
          asking = false;
          if (!timers.mounted()) return;
          setNetwork(info);
          onInterface(interfaceLabel(info));
        },
        () => {
          asking = false;
          if (!timers.mounted()) return;
          setNetwork(null);
          onInterface(UNKNOWN_INTERFACE);
        },
      );
    };
    poll();
    timers.every(NETWORK_POLL_MS, poll);
  }, []);
  return network;
}

function useHealthCheck() {
  const restored = useRef(readHealthResult());
  const [state, setState] = useState<CheckState>(restored.current ? 'done' : 'idle');
  const [result, setResult] = useState<HealthCheckResult | undefined>(restored.current);
  const [shown, setShown] = useState(restored.current?.totalScore ?? 0);
  const [failure, setFailure] = useState('');
  const checking = useRef(false);
  const timers = useMountedTimers();
  const stopAnimation = useRef<() => void>(() => undefined);
  const animate = (total: number) => {
    let step = 0;
    stopAnimation.current();
    stopAnimation.current = timers.every(SCORE_STEP_MS, () => {
      step += 1;
      setShown(animatedScore(total, step));
      if (step >= SCORE_STEPS) stopAnimation.current();
    });
  };
  // The sites are read once the check is marked as running, so a second click meanwhile starts nothing.
  const start = (readSites: () => Promise<string[]>) => {
    if (checking.current) return;
    checking.current = true;
    stopAnimation.current();
    setState('checking');
    setResult(undefined);
    setShown(0);
    readSites().then((sites) => invoke('run_health_check', { sites })).then(
      (answer) => {
        checking.current = false;
        writeJson(HEALTH_CHECK_KEY, answer, 'session');
        if (!timers.mounted()) return;
        setResult(answer);
        setState('done');
        animate(answer.totalScore);
      },
      (error) => {
        checking.current = false;
        // An earlier score would read as this check's.
        removeKey(HEALTH_CHECK_KEY, 'session');
        if (!timers.mounted()) return;
        setFailure(shownFailure(error, HEALTH_FAILED_TEXT));
        setState('failed');
      },
    );
  };
  return { state, result, shown, failure, start };
}

function SignalBars({ quality }: { quality: number }) {
  const level = signalLevel(quality);
  return (
    <span class="signal-bars" title={`信号质量 ${quality}%`} aria-label={`Wi-Fi signal quality ${quality}%`} role="img">
      {[1, 2, 3, 4].map((i) => (
        <span key={i} class={i <= level ? 'lit' : ''} style={{ height: `${3 * i + 2}px` }} />
      ))}
    </span>
  );
}

function InfoValue({ label, value }: { label: string; value: string }) {
  return (
    <div class="home-info-item">
      <span class="home-info-label">{label}</span>
      <span class="home-info-value" title={value}>
        {value}
      </span>
    </div>
  );
}

const PART_SCORES: [string, keyof HealthCheckResult, number][] = [
  ['连接得分', 'networkScore', 10],
  ['网络质量得分', 'qualityScore', 60],
  ['系统负载得分', 'resourceScore', 30],
];

export default function HomePage() {
  const { scene } = useScene();
  const [info, mergeInfo] = usePcInfo();
  const network = useNetworkPoll((label) => mergeInfo({ interface_name: label }));
  const health = useHealthCheck();
  const grade = health.result ? healthGrade(health.result.totalScore) : undefined;
  const done = health.state === 'done' && grade;
  const label = health.state === 'checking' ? '检测中...' : done ? grade.label : health.state === 'failed' ? '检测失败' : '等待检测';
  const bars = signalBarsQuality(network);

  return (
    <div class="page-frame">
      <SideNav />
      <div class="home-content">
        <section class="home-banner">
          <div class="home-score">
            <div class="home-score-status">
              <span class="home-dot" style={{ background: done ? grade.dot : '#94A3B8' }} />
              <span>{label}</span>
            </div>
            {health.state === 'failed' ? (
              <p class="home-score-error" title={health.failure}>{health.failure}</p>
            ) : (
            <div class="home-score-line">
              {health.state === 'checking' ? (
                <span class="home-score-number waiting">--</span>
              ) : done ? (
                <span class="home-score-number" style={{ color: grade.number }}>
                  {health.shown}
                </span>
              ) : (
                <span class="home-score-number">--</span>
              )}
              <span class="home-score-unit">分</span>
            </div>
            )}
            {health.result && (
              <div class="home-score-parts">
                {PART_SCORES.map(([name, key, max]) => (
                  <div key={key} class="home-score-part">
                    <span class="home-part-label">{name}</span>
                    <span class="home-part-value">
                      {health.result![key] as number}
                      <small>/{max}</small>
                    </span>
                  </div>
                ))}
              </div>
            )}
            <button
              type="button"
              class="home-check-button"
              disabled={health.state === 'checking'}
              onClick={() => health.start(() => readLatencySiteHosts(scene))}
            >
              {health.state === 'checking' ? (
                <>
                  <SpinnerIcon size={16} class="spin" />
                  检测中...
                </>
              ) : health.state === 'done' || health.state === 'failed' ? (
                <>
                  <RefreshIcon size={16} />
                  重新检测
                </>
              ) : (
                <>
                  <ShieldIcon size={16} />
                  全面体检
                </>
              )}
            </button>
          </div>
          <div class="home-device">
            <div class="home-device-head">
              <MonitorIcon size={16} />
              <span>设备信息</span>
            </div>
            <div class="home-device-grid">
              <InfoValue label="操作系统" value={info.os} />
              <InfoValue label="处理器" value={info.cpu} />
              <InfoValue label="内存" value={info.memory} />
              <InfoValue label="网络接口" value={info.interface_name} />
              <InfoValue label="IP 地址" value={info.ip_address} />
              <InfoValue label="DNS 服务器" value={info.dns_server} />
            </div>
          </div>
        </section>
        <section class="home-modules">
          {MODULE_CARDS.filter((card) => !card.liveOnly || scene === 'live').map((card) => {
            const Icon = card.icon;
            return (
              <button key={card.path} type="button" class="home-module" onClick={() => navigate(card.path)}>
                <span class="icon-tile home-module-icon" style={{ background: `var(--accent-${card.accent})` }}>
                  <Icon size={24} />
                </span>
                <span class="home-module-title">{card.title}</span>
                <span class="home-module-description">{card.description}</span>
                <span class="home-module-chevron">
                  <ChevronRightIcon size={16} />
                </span>
              </button>
            );
          })}
        </section>
        <footer class="home-status">
          <span class="home-status-text">
            <span class="home-dot" style={{ background: '#22C55E' }} />
            {statusText(scene, network)}
          </span>
          {bars !== undefined && <SignalBars quality={bars} />}
        </footer>
      </div>
    </div>
  );
}
